import { describe, expect, it } from "vitest";
import { CastError, inputPieces, parseCast, validSize } from "./cast";
import { Playback, type PlayerScreen, type PlayerTimers, type Speed } from "./playback";

const header = (extra: Record<string, unknown> = {}) => JSON.stringify({ version: 2, width: 100, height: 30, ...extra });
const cast = (...lines: unknown[]) => [header(), ...lines.map((l) => (typeof l === "string" ? l : JSON.stringify(l)))].join("\n");

describe("reading a recording", () => {
  it("refuses a header it cannot read or that is not version 2", () => {
    const key = (text: string) => {
      try {
        parseCast(text);
        return null;
      } catch (e) {
        return e instanceof CastError ? e.key : "other";
      }
    };
    expect(key("not json\n[1,\"o\",\"x\"]")).toBe("common.cast.headerUnreadable");
    expect(key("")).toBe("common.cast.headerUnreadable");
    expect(key('{"version":1}')).toBe("common.cast.unsupportedFormat");
    expect(key("[2]")).toBe("common.cast.unsupportedFormat");
  });

  it.each([
    [0, 80], ["abc", 80], ["120", 120], [99.7, 99], [5000, 1000], [-3, 80], [null, 80],
  ])("width %j gives %d columns", (width, cols) => {
    expect(parseCast(header({ width })).width).toBe(cols);
  });

  it("counts bad event lines, skips blank ones and keeps times from going back", () => {
    const p = parseCast(cast([1, "o", "a"], "", "   ", "garbage", [-1, "o", "x"], [7, "o", "b"], [5, "o", "c"], [2, "o"], ["1", "o", "x"], [8, "i", "ls", "extra"]));
    expect(p.unreadable).toBe(4);
    expect(p.events.map((e) => e.t)).toEqual([1, 7, 7, 8]);
    expect(p.duration).toBe(8);
  });

  it("counts a time too large to be a number as a bad line", () => {
    const huge = "9".repeat(400);
    const p = parseCast(cast([1, "o", "a"], '[1e309,"o","x"]', `[${huge},"o","y"]`, [2, "o", "b"]));
    expect(p.unreadable).toBe(2);
    expect(p.events.map((e) => e.data)).toEqual(["a", "b"]);
    expect(p.duration).toBe(2);
  });

  it("takes the first program block that is an object", () => {
    expect(parseCast(header({ "x-varnhelm": null, "x-quorbel": { serverName: "old" } })).program).toEqual({ serverName: "old" });
    expect(parseCast(header()).program).toBeUndefined();
  });

  it.each([["120x40", { cols: 120, rows: 40 }], ["0x40", null], ["2000x40", null], ["12345x1", null], ["80x", null], [" 80x24", null]])(
    "resize data %j", (data, size) => expect(validSize(data)).toEqual(size),
  );

  it("shows typed keys visibly and hides redacted input", () => {
    expect(inputPieces("ls\r\x7f\t\x1b[A\x03")).toEqual(["ls\u23ce\u232b\u21e5\u2191^C"]);
    expect(inputPieces("sudo x\rPassword[redacted-input]\rok")).toEqual(["sudo x\u23cePassword", "\u23ceok"]);
    // A marker cut in half by the window shows its remaining characters as typed.
    const cut = inputPieces(`${"[redacted-input]"}${"a".repeat(590)}`);
    expect(cut).toEqual([`ted-input]${"a".repeat(590)}`]);
  });
});

class FakeScreen implements PlayerScreen {
  text = "";
  writes = 0;
  size = "";
  write(text: string) {
    this.text += text;
    this.writes++;
  }
  reset() {
    this.text = "";
  }
  resize(cols: number, rows: number) {
    this.size = `${cols}x${rows}`;
  }
}

class FakeTimers implements PlayerTimers {
  time = 0;
  queue: { at: number; run: () => void; id: number }[] = [];
  private ids = 0;
  now = () => this.time;
  set = (run: () => void, ms: number) => {
    const id = ++this.ids;
    this.queue.push({ at: this.time + ms, run, id });
    return id;
  };
  clear = (handle: unknown) => {
    this.queue = this.queue.filter((q) => q.id !== handle);
  };
  /** Runs every timer; returns the simulated time it took. */
  runAll(): number {
    const start = this.time;
    while (this.queue.length > 0) {
      this.queue.sort((a, b) => a.at - b.at);
      const first = this.queue.shift()!;
      this.time = Math.max(this.time, first.at);
      first.run();
    }
    return this.time - start;
  }
}

function player(text: string) {
  const screen = new FakeScreen();
  const timers = new FakeTimers();
  const views: boolean[] = [];
  const texts = { truncated: () => "cut here", sizeLimit: (mb: number) => `limit ${mb}`, cut: () => "write stopped" };
  const playback = new Playback(parseCast(text), screen, texts, (v) => views.push(v.playing), timers);
  return { screen, timers, playback, views };
}

describe("playback", () => {
  it("plays a recording without events as finished at once", () => {
    const { playback, timers } = player(cast());
    playback.play();
    expect(timers.queue).toHaveLength(0);
    expect(playback.view().playing).toBe(false);
  });

  it.each<[Speed, number]>([[1, 2000], [2, 1000], [4, 500]])("plays a 10-minute pause as 2 s divided by the speed (%s)", (speed, ms) => {
    const { playback, timers, screen } = player(cast([0, "o", "a"], [600, "o", "b"]));
    playback.setSpeed(speed);
    playback.play();
    expect(screen.text).toBe("a");
    expect(timers.runAll()).toBeCloseTo(ms);
    expect(screen.text).toBe("ab");
  });

  it("writes a run of close output events in one write and marks markers in yellow", () => {
    const { playback, timers, screen } = player(cast([0, "o", "a"], [0.001, "o", "b"], [0.002, "m", "varnhelm:truncated"], [0.003, "m", "varnhelm:size-limit:256"], [0.004, "m", "note"], [0.005, "m", "varnhelm:cut"]));
    playback.setSpeed("instant");
    playback.play();
    timers.runAll();
    expect(screen.text).toBe("ab\r\n\x1b[33m[cut here]\x1b[0m\r\n\r\n\x1b[33m[limit 256]\x1b[0m\r\n\r\n\x1b[33m[note]\x1b[0m\r\n\r\n\x1b[33m[write stopped]\x1b[0m\r\n");
    expect(screen.writes).toBe(5);
  });

  it("seeks between events to the screen after the earlier one, and to 0 before any", () => {
    const { playback, screen } = player(cast([1, "o", "one "], [2, "r", "120x40"], [3, "o", "three"], [4, "i", "ls"]));
    playback.seek(2.5);
    expect(screen.text).toBe("one ");
    expect(screen.size).toBe("120x40");
    expect(playback.view().position).toBe(2.5);
    playback.seek(4);
    expect(playback.view().input).toBe("ls");
    playback.seek(0);
    expect(screen.text).toBe("");
    expect(screen.size).toBe("100x30");
    expect(playback.view().input).toBe("");
  });

  it("restarts from the beginning when played at the end, and pause stops the timer", () => {
    const { playback, timers, screen } = player(cast([0.5, "o", "a"], [1.5, "o", "b"]));
    playback.seek(1.5);
    playback.play();
    expect(screen.text).toBe("a");
    playback.pause();
    expect(timers.queue).toHaveLength(0);
    playback.play();
    timers.runAll();
    expect(screen.text).toBe("ab");
    expect(playback.view().playing).toBe(false);
  });

  it("runs the next tick at once on a speed change, with never more than one pending", () => {
    const { playback, timers, screen } = player(cast([0, "o", "a"], [1, "o", "b"], [2, "o", "c"], [3, "o", "d"]));
    playback.play();
    playback.setSpeed(2);
    expect(screen.text).toBe("ab");
    expect(timers.queue).toHaveLength(1);
    expect(timers.queue[0]!.at).toBe(500);
  });

  it("takes in what a file still being written adds: playing on from a caught-up end, and from the start after Back to start", () => {
    const first = cast([0, "o", "a"], [1, "o", "b"]);
    const { playback, timers, screen } = player(first);
    playback.play();
    timers.runAll();
    expect(playback.view().playing).toBe(false);
    playback.extend(parseCast(cast([0, "o", "a"], [1, "o", "b"], [2, "o", "c"])));
    expect(playback.view().playing).toBe(true);
    timers.runAll();
    expect(screen.text).toBe("abc");
    // Paused, more output waits for Play; Back to start and Play show all of it.
    playback.seek(0);
    playback.pause();
    playback.extend(parseCast(cast([0, "o", "a"], [1, "o", "b"], [2, "o", "c"], [3, "o", "d"])));
    expect(timers.queue).toHaveLength(0);
    playback.play();
    timers.runAll();
    expect(screen.text).toBe("abcd");
    // A read that adds nothing changes nothing.
    playback.extend(parseCast(first));
    expect(playback.view().position).toBe(3);
  });
});
