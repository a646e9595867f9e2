import { EVENTS_CLOSED, EVENTS_OPENED, EventRouter } from "./eventStream";
import { windowTransport, type EventAddressee } from "./transport";

const encoder = new TextEncoder();

function framed(body: string): Uint8Array {
  const bytes = encoder.encode(body);
  const out = new Uint8Array(4 + bytes.length);
  new DataView(out.buffer).setUint32(0, bytes.length);
  out.set(bytes, 4);
  return out;
}

function message(event: string, args: unknown[], target: string | null = "main"): Uint8Array {
  return framed(JSON.stringify({ event, args, target }));
}

function join(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** A page's event stream whose bytes the test hands in; `token` is what the page asked with. */
function fakeStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const stream = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  const opened: { token?: string } = {};
  const openStream = async (command: string, payload: unknown) => {
    expect(command).toBe("event_stream");
    opened.token = (payload as { token: string }).token;
    return stream.getReader();
  };
  return {
    openStream,
    opened,
    push: (bytes: Uint8Array) => controller.enqueue(bytes),
    close: () => controller.close(),
  };
}

/** Lets the stream's reads that are due run. */
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

function routed() {
  const seen: string[] = [];
  const router = new EventRouter((name: string, args: unknown, target: EventAddressee) => {
    seen.push(`${name} ${JSON.stringify(args)} ${target}`);
  });
  return { seen, router };
}

describe("event router", () => {
  it("hands the stream's messages on in order, also when they are split across chunks", async () => {
    const { seen, router } = routed();
    const page = fakeStream();
    const ended = router.open(page.openStream);
    await turn();
    router.script(EVENTS_OPENED, [page.opened.token], "main");
    const bytes = join(framed(""), message("ssh:data", ["s1", "ab", 1]), message("ssh:state", ["s1", "closed"], null),
      message("ssh:data", ["s1", "ü€", 2]));
    // Cuts inside a length prefix, inside a body and inside a character.
    const cuts = [2, 9, 40, bytes.length - 3, bytes.length];
    let from = 0;
    for (const cut of cuts) {
      page.push(bytes.slice(from, cut));
      from = cut;
    }
    page.close();
    await ended;
    expect(seen).toEqual([
      'ssh:data ["s1","ab",1] main',
      'ssh:state ["s1","closed"] null',
      'ssh:data ["s1","ü€",2] main',
    ]);
  });

  it("delivers the scripts from before the switch first and holds the stream until its marker", async () => {
    const { seen, router } = routed();
    const page = fakeStream();
    router.script("ssh:data", ["s1", "a", 1], "main");
    void router.open(page.openStream);
    await turn();
    page.push(join(framed(""), message("ssh:data", ["s1", "c", 3])));
    await turn();
    // Still older than the stream's first message.
    router.script("ssh:data", ["s1", "b", 2], "main");
    // Another page's marker (the harness has several) changes nothing.
    router.script(EVENTS_OPENED, ["not-this-page"], "main");
    await turn();
    expect(seen).toEqual(['ssh:data ["s1","a",1] main', 'ssh:data ["s1","b",2] main']);

    router.script(EVENTS_OPENED, [page.opened.token], "main");
    page.push(message("ssh:state", ["s1", "connected"]));
    await turn();
    expect(seen.slice(2)).toEqual(['ssh:data ["s1","c",3] main', 'ssh:state ["s1","connected"] main']);
  });

  it("after the closing marker, holds the scripts until the stream has been read to its end", async () => {
    const { seen, router } = routed();
    const page = fakeStream();
    const ended = router.open(page.openStream);
    await turn();
    router.script(EVENTS_OPENED, [page.opened.token], "main");
    page.push(join(framed(""), message("ssh:data", ["s1", "x", 1])));
    await turn();
    router.script(EVENTS_CLOSED, [page.opened.token], "main");
    router.script("ssh:state", ["s1", "closed"], "main");
    page.push(message("ssh:data", ["s1", "last", 2]));
    await turn();
    expect(seen).toEqual(['ssh:data ["s1","x",1] main', 'ssh:data ["s1","last",2] main']);

    page.close();
    await ended;
    router.script("ssh:detached", ["s1"], "main");
    expect(seen.slice(2)).toEqual(['ssh:state ["s1","closed"] main', 'ssh:detached ["s1"] main']);
  });

  it("skips a malformed message with a console error and goes on", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const { seen, router } = routed();
      const page = fakeStream();
      const ended = router.open(page.openStream);
      await turn();
      router.script(EVENTS_OPENED, [page.opened.token], "main");
      page.push(
        join(message("a", [1]), framed("{not json"), framed('{"args":[]}'), framed('{"event":"b","args":{}}'),
          framed('{"event":"c","args":[],"target":7}'), new Uint8Array([0, 0, 0, 2, 0xff, 0xfe]), message("d", [2])),
      );
      page.close();
      await ended;
      expect(seen).toEqual(["a [1] main", "d [2] main"]);
      expect(error).toHaveBeenCalledTimes(5);
    } finally {
      error.mockRestore();
    }
  });

  it("leaves the scripts in charge when the stream cannot be opened, and opens only once", async () => {
    const { seen, router } = routed();
    let asked = 0;
    await router.open(async () => {
      asked += 1;
      throw { code: "failed", message: "unknown command" };
    });
    await router.open(async () => {
      asked += 1;
      throw "again";
    });
    router.script("app:quit", undefined, null);
    router.script("ssh:data", ["s1", "a", 1], "main");
    expect(asked).toBe(1);
    expect(seen).toEqual(["app:quit [] null", 'ssh:data ["s1","a",1] main']);
  });
});

describe("window transport events", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("opens the event stream and routes the page's entry point through the hand-over", async () => {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
    const calls: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(body, { status: 200 });
    });
    const transport = windowTransport();
    const heard: unknown[] = [];
    transport.listen("ssh:data", (payload, target) => heard.push([payload, target]));
    transport.openEvents?.();
    await turn();
    expect(calls[0]!.url).toBe("/__cmd/event_stream");
    const { token } = JSON.parse(calls[0]!.init.body as string) as { token: string };
    expect(token).toMatch(/^[0-9a-f]{32}$/);

    controller.enqueue(join(framed(""), message("ssh:data", ["s1", "b", 2])));
    window.__varnhelm_event?.("ssh:data", ["s1", "a", 1], "main");
    await turn();
    window.__varnhelm_event?.(EVENTS_OPENED, [token], "main");
    await turn();
    expect(heard).toEqual([
      [["s1", "a", 1], "main"],
      [["s1", "b", 2], "main"],
    ]);
    controller.close();
  });
});
