import { BackgroundTurns, FLOOD_SLICE_MS, FLOOD_UNITS, HIDDEN_FEED_LIMIT_UNITS, OutputFeed } from "./outputFeed";

/** A clock the test moves. */
function testClock() {
  let now = 1000;
  let timers: { at: number; run: () => void }[] = [];
  return {
    now: () => now,
    later: (run: () => void, ms: number) => void timers.push({ at: now + ms, run }),
    advance(ms: number) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      due.forEach((t) => t.run());
    },
  };
}

/** An emulator that parses a write only when the test says so, on a clock the test moves. */
function feed(limit?: number, clock = testClock(), turns = new BackgroundTurns(clock)) {
  const writes: string[] = [];
  const parsing: (() => void)[] = [];
  const done: string[] = [];
  const out = new OutputFeed((text, parsed) => {
    writes.push(text);
    parsing.push(parsed);
  }, clock, limit, turns);
  const parseOne = () => parsing.shift()?.();
  const mark = (name: string) => () => done.push(name);
  const advance = (ms: number) => clock.advance(ms);
  return { out, writes, done, parseOne, mark, advance };
}

describe("OutputFeed", () => {
  it("hands a lone chunk over at once and gathers what arrives while the emulator parses", () => {
    const f = feed();
    f.out.write("echo", f.mark("echo"));
    expect(f.writes).toEqual(["echo"]);
    f.out.write("a", f.mark("a"));
    f.out.write("b");
    f.out.write("c", f.mark("c"));
    expect(f.writes).toEqual(["echo"]);
    f.parseOne();
    expect(f.done).toEqual(["echo"]);
    expect(f.writes).toEqual(["echo", "abc"]);
    f.parseOne();
    expect(f.done).toEqual(["echo", "a", "c"]);
    f.out.write("d", f.mark("d"));
    expect(f.writes).toEqual(["echo", "abc", "d"]);
  });

  it("hands over at most its limit at a time, but never splits a chunk", () => {
    const f = feed(4);
    f.out.write("x");
    f.out.write("12");
    f.out.write("34");
    f.out.write("5");
    f.out.write("toolong");
    f.out.write("z");
    for (let i = 0; i < 5; ++i) f.parseOne();
    expect(f.writes).toEqual(["x", "1234", "5", "toolong", "z"]);
  });

  it("ends a batch at an exact write, so its callback sees no later output", () => {
    const f = feed();
    f.out.write("first");
    f.out.write("line", f.mark("line"), true);
    f.out.write("\r\n", f.mark("crlf"));
    f.parseOne();
    expect(f.writes).toEqual(["first", "line"]);
    f.parseOne();
    expect(f.done).toEqual(["line"]);
    expect(f.writes).toEqual(["first", "line", "\r\n"]);
    f.parseOne();
    expect(f.done).toEqual(["line", "crlf"]);
  });

  it("after a flood-sized write gathers until the slice is over, then hands over all of it", () => {
    const f = feed();
    const flood = "x".repeat(FLOOD_UNITS);
    f.out.write(flood);
    f.parseOne();
    f.out.write("a");
    f.advance(FLOOD_SLICE_MS / 2);
    f.out.write("b", f.mark("b"));
    expect(f.writes).toEqual([flood]);
    f.advance(FLOOD_SLICE_MS / 2);
    expect(f.writes).toEqual([flood, "ab"]);
    f.parseOne();
    expect(f.done).toEqual(["b"]);
    // A small write ends the flood: the next goes in at once.
    f.out.write("c");
    expect(f.writes).toEqual([flood, "ab", "c"]);
  });

  it("out of view hands a flood over in short writes, back to back, and in view as before", () => {
    const f = feed();
    f.out.setShown(false);
    const chunk = "y".repeat(FLOOD_UNITS);
    const chunks = (2 * HIDDEN_FEED_LIMIT_UNITS) / FLOOD_UNITS;
    for (let i = 0; i < 2 * chunks; ++i) f.out.write(chunk);
    f.parseOne();
    // No pause after a flood-sized write, and no more than the short limit.
    expect(f.writes.map((w) => w.length)).toEqual([FLOOD_UNITS, HIDDEN_FEED_LIMIT_UNITS]);
    f.parseOne();
    f.parseOne();
    expect(f.writes.map((w) => w.length)).toEqual([FLOOD_UNITS, ...Array(3).fill(HIDDEN_FEED_LIMIT_UNITS)]);

    f.out.setShown(true);
    f.parseOne();
    for (let i = 0; i < 2 * chunks; ++i) f.out.write(chunk);
    expect(f.writes.length).toBe(5);
    f.parseOne();
    // In view: the slice's pause, then the gathered flood in one write.
    expect(f.writes.length).toBe(5);
    f.advance(FLOOD_SLICE_MS);
    expect(f.writes.at(-1)?.length).toBe(2 * chunks * FLOOD_UNITS);
  });

  it("out of view, terminals take turns: one write at a time, with the thread left free between", () => {
    const clock = testClock();
    const turns = new BackgroundTurns(clock, 0.75);
    const a = feed(undefined, clock, turns);
    const b = feed(undefined, clock, turns);
    const shown = feed(undefined, clock, turns);
    a.out.setShown(false);
    b.out.setShown(false);
    a.out.write("a1");
    b.out.write("b1");
    shown.out.write("echo");
    // The terminal in view never waits for a turn.
    expect(shown.writes).toEqual(["echo"]);
    expect([a.writes, b.writes]).toEqual([["a1"], []]);
    a.out.write("a2");
    clock.advance(30);
    a.parseOne();
    // a1 took 30 ms: the next write waits a third of that.
    expect(b.writes).toEqual([]);
    clock.advance(9);
    expect(b.writes).toEqual([]);
    clock.advance(1);
    expect(b.writes).toEqual(["b1"]);
    b.parseOne();
    expect(a.writes).toEqual(["a1", "a2"]);

    // A terminal closed with its write unfinished gives up its turn.
    b.out.write("b2");
    a.out.stop();
    expect(b.writes).toEqual(["b1", "b2"]);
  });

  it("hands nothing over once stopped", () => {
    const f = feed();
    f.out.write("a");
    f.out.write("b");
    f.out.stop();
    f.parseOne();
    f.out.write("c");
    expect(f.writes).toEqual(["a"]);
  });
});
