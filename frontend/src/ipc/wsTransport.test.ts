import { harnessAddress, wsTransport, type SocketLike } from "./wsTransport";

class FakeSocket implements SocketLike {
  readyState = 0;
  binaryType: BinaryType = "blob";
  readonly sent: Record<string, unknown>[] = [];
  readonly binary: Uint8Array[] = [];
  readonly url: string;
  private readonly handlers = new Map<string, ((event: { data: unknown }) => void)[]>();

  constructor(url: string) {
    this.url = url;
  }

  send(data: string | ArrayBuffer): void {
    if (typeof data === "string") this.sent.push(JSON.parse(data) as Record<string, unknown>);
    else this.binary.push(new Uint8Array(data));
  }

  addEventListener(type: string, listener: (event: { data: unknown }) => void): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }

  fire(type: "open" | "close" | "message", data?: unknown): void {
    if (type === "open") this.readyState = 1;
    if (type === "close") this.readyState = 3;
    for (const listener of this.handlers.get(type) ?? []) listener({ data });
  }

  answer(id: unknown, status: number, body: string): void {
    this.fire("message", JSON.stringify({ id, status, body }));
  }

  /** A binary frame of stream `k`. */
  chunk(k: number, bytes: number[]): void {
    const data = new Uint8Array(4 + bytes.length);
    new DataView(data.buffer).setUint32(0, k);
    data.set(bytes, 4);
    this.fire("message", data.buffer);
  }

  /** The control messages sent for streams, in order. */
  controls(): Record<string, unknown>[] {
    return this.sent.filter((message) => "stream" in message);
  }
}

function open() {
  let socket: FakeSocket | undefined;
  const transport = wsTransport({ port: 4321, token: "a b" }, (url) => (socket = new FakeSocket(url)));
  return { transport, socket: socket! };
}

describe("harness address", () => {
  it.each<[string, string, string, unknown]>([
    ["http:", "127.0.0.1", "?harness=4321&token=abc", { port: 4321, token: "abc" }],
    ["http:", "localhost", "?token=abc&harness=80", { port: 80, token: "abc" }],
    ["varnhelm:", "app", "?harness=4321&token=abc", null],
    ["http:", "example.com", "?harness=4321&token=abc", null],
    ["http:", "127.0.0.1", "?harness=4321", null],
    ["http:", "127.0.0.1", "?harness=0&token=abc", null],
    ["http:", "127.0.0.1", "?harness=70000&token=abc", null],
    ["http:", "127.0.0.1", "?claim=xyz", null],
    ["http:", "127.0.0.1", "?harness=4321&token=abc&window=w-0a1b2c3d", { port: 4321, token: "abc", window: "w-0a1b2c3d" }],
    ["http:", "127.0.0.1", "?harness=4321&token=abc&window=a%20b", null],
    ["http:", "127.0.0.1", "?harness=4321&token=abc&window=", null],
  ])("%s//%s/%s gives %j", (protocol, hostname, search, expected) => {
    expect(harnessAddress({ protocol, hostname, search })).toEqual(expected);
  });
});

describe("harness transport", () => {
  it("names the window of a page that stands for another one", () => {
    let socket: FakeSocket | undefined;
    const transport = wsTransport({ port: 4321, token: "t", window: "w-0a1b2c3d" }, (url) => (socket = new FakeSocket(url)));
    expect(socket!.url).toBe("ws://127.0.0.1:4321/__ipc?token=t&window=w-0a1b2c3d");
    expect(transport.windowLabel()).toBe("w-0a1b2c3d");
  });

  it("connects with the token, holds commands until open and answers them by id", async () => {
    const { transport, socket } = open();
    expect(socket.url).toBe("ws://127.0.0.1:4321/__ipc?token=a%20b");
    expect(transport.windowLabel()).toBeUndefined();
    const first = transport.invoke("ipc", { channel: "servers:load", args: [] });
    const second = transport.invoke("ipc", { channel: "settings:load", args: [] });
    expect(socket.sent).toEqual([]);
    socket.fire("open");
    expect(socket.sent).toEqual([
      { id: 1, command: "ipc", payload: { channel: "servers:load", args: [] } },
      { id: 2, command: "ipc", payload: { channel: "settings:load", args: [] } },
    ]);
    socket.answer(2, 200, '{"ui":{}}');
    socket.answer(1, 200, "");
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toEqual({ ui: {} });
  });

  it.each<[number, string, unknown]>([
    [500, '{"code":"failed","message":"x"}', { code: "failed", message: "x" }],
    [404, '"unknown command"', "unknown command"],
    [502, "not json", "not json"],
    [500, "", "HTTP 500"],
  ])("a status %d with %j rejects with %j", async (status, body, rejection) => {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.invoke("ipc", {});
    socket.answer(1, status, body);
    await expect(pending).rejects.toEqual(rejection);
  });

  it("delivers events with their addressee and stops after unsubscribing", () => {
    const { transport, socket } = open();
    const seen: unknown[] = [];
    const off = transport.listen("servers:changed", (payload, target) => seen.push([payload, target])) as () => void;
    socket.fire("message", JSON.stringify({ event: "servers:changed", args: [{ groups: [] }], target: null }));
    socket.fire("message", JSON.stringify({ event: "ssh:data", args: ["s1"], target: "main" }));
    socket.fire("message", JSON.stringify({ event: "servers:changed", args: [], target: "main" }));
    socket.fire("message", "not json");
    off();
    socket.fire("message", JSON.stringify({ event: "servers:changed", args: [1], target: null }));
    expect(seen).toEqual([
      [[{ groups: [] }], null],
      [[], "main"],
    ]);
  });

  it("rejects what is waiting, and what comes later, once the socket closed", async () => {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.invoke("ipc", {});
    socket.fire("close");
    await expect(pending).rejects.toBe("the harness connection closed");
    await expect(transport.invoke("ipc", {})).rejects.toBe("the harness connection closed");
    socket.answer(1, 200, "null");
  });

  it("carries a raw-byte command as one binary message and resolves with its answer", async () => {
    const { transport, socket } = open();
    const pending = transport.invokeBytes("remote_send", new Uint8Array([0, 255, 7]), { "x-remote-session": "s1" });
    socket.fire("open");
    const [message] = socket.binary;
    const view = new DataView(message!.buffer);
    const headLength = view.getUint32(4);
    expect(view.getUint32(0)).toBe(1);
    expect(JSON.parse(new TextDecoder().decode(message!.subarray(8, 8 + headLength)))).toEqual({
      command: "remote_send", headers: { "x-remote-session": "s1" },
    });
    expect(Array.from(message!.subarray(8 + headLength))).toEqual([0, 255, 7]);
    socket.answer(1, 500, JSON.stringify({ code: "failed", message: "Session not found." }));
    await expect(pending).rejects.toEqual({ code: "failed", message: "Session not found." });
  });
});

describe("harness byte streams", () => {
  async function streamOf(window = 16) {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.openStream("remote_attach", { sessionId: "s1" });
    expect(socket.sent[0]).toEqual({ id: 1, command: "remote_attach", payload: { sessionId: "s1" } });
    socket.fire("message", JSON.stringify({ id: 1, status: 200, stream: 3, type: "application/octet-stream", window }));
    return { socket, transport, reader: await pending };
  }

  it("reads the frames of its stream in order, credits what the reader took and ends with the stream", async () => {
    const { socket, reader } = await streamOf(16);
    expect(socket.binaryType).toBe("arraybuffer");
    socket.chunk(3, [1, 2, 3]);
    socket.chunk(9, [99]); // another stream's frame
    socket.chunk(3, [4]);
    socket.chunk(3, [5, 6, 7, 8, 9]);
    expect(socket.controls()).toEqual([]); // nothing taken yet
    expect(Array.from((await reader.read()).value!)).toEqual([1, 2, 3]);
    expect(socket.controls()).toEqual([]); // under a quarter window
    expect(Array.from((await reader.read()).value!)).toEqual([4]);
    expect(socket.controls()).toEqual([{ stream: 3, credit: 4 }]);
    expect(Array.from((await reader.read()).value!)).toEqual([5, 6, 7, 8, 9]);
    const later = reader.read(); // waits for the next frame
    socket.chunk(3, [10]);
    expect(Array.from((await later).value!)).toEqual([10]);
    socket.fire("message", JSON.stringify({ stream: 3, end: true }));
    expect(await reader.read()).toEqual({ done: true, value: undefined });
    expect(socket.controls()).toEqual([{ stream: 3, credit: 4 }, { stream: 3, credit: 5 }]);
  });

  it("tells the harness when the reader is cancelled and drops what comes after", async () => {
    const { socket, reader } = await streamOf();
    socket.chunk(3, [1]);
    const pending = reader.read();
    await expect(pending).resolves.toEqual({ done: false, value: new Uint8Array([1]) });
    const waiting = reader.read();
    await reader.cancel();
    await expect(waiting).resolves.toEqual({ done: true, value: undefined });
    socket.chunk(3, [2]);
    expect(socket.controls()).toEqual([{ stream: 3, cancel: true }]);
  });

  it("fails the reader after its received chunks when the socket closes, but not a stream that ended", async () => {
    const { socket, transport, reader } = await streamOf();
    const second = transport.openStream("remote_attach", { sessionId: "s2" });
    socket.fire("message", JSON.stringify({ id: 2, status: 200, stream: 4, window: 16 }));
    const ended = await second;
    socket.chunk(3, [1]);
    socket.chunk(4, [2]);
    socket.fire("message", JSON.stringify({ stream: 4, end: true }));
    socket.fire("close");
    expect(Array.from((await reader.read()).value!)).toEqual([1]);
    await expect(reader.read()).rejects.toBe("the harness connection closed");
    expect(Array.from((await ended.read()).value!)).toEqual([2]);
    expect((await ended.read()).done).toBe(true);
  });

  it.each<[string, unknown, unknown]>([
    ["an error status", { status: 500, body: '{"code":"failed","message":"no session"}' }, { code: "failed", message: "no session" }],
    ["a JSON answer", { status: 200, body: "null" }, "no stream in the answer"],
  ])("a stream request answered with %s rejects", async (_, answer, rejection) => {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.openStream("remote_attach", {});
    socket.fire("message", JSON.stringify({ id: 1, ...(answer as object) }));
    await expect(pending).rejects.toEqual(rejection);
  });

  it("cancels a stream that answers a JSON command", async () => {
    const { transport, socket } = open();
    socket.fire("open");
    const pending = transport.invoke("ipc", {});
    socket.fire("message", JSON.stringify({ id: 1, status: 200, stream: 5, window: 16 }));
    await expect(pending).rejects.toMatch(/expects JSON/);
    expect(socket.controls()).toEqual([{ stream: 5, cancel: true }]);
  });
});
