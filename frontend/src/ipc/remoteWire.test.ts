import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { attachRemote, RDP_ACK, toByteBuffer, VNC_ACK } from "./remoteWire";
import { FrameReader } from "./transport";

let backend: FakeBackend;
let controller: ReadableStreamDefaultController<Uint8Array>;

function framed(...sizes: number[]): Uint8Array {
  const total = sizes.reduce((n, s) => n + 4 + s, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const size of sizes) {
    new DataView(out.buffer).setUint32(at, size);
    out.fill(size % 251, at + 4, at + 4 + size);
    at += 4 + size;
  }
  return out;
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

const acks = () => backend.commands.filter((c) => c.command === "remote_ack").map((c) => (c.payload as { n: number }).n);
const sends = () =>
  backend.commands.filter((c) => c.command === "remote_send").map((c) => {
    const { body, headers } = c.payload as { body: Uint8Array; headers: Record<string, string> };
    return [Array.from(body), headers["x-remote-session"]];
  });
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  backend.streams.set("s1", new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) }));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("frame messages", () => {
  it("splits length-prefixed messages across chunk borders", () => {
    const reader = new FrameReader();
    const bytes = framed(3, 0, 5);
    expect(reader.push(bytes.slice(0, 6)).map((m) => m.length)).toEqual([]);
    expect(reader.push(bytes.slice(6, 12)).map((m) => m.length)).toEqual([3, 0]);
    expect(reader.push(bytes.slice(12)).map((m) => m.length)).toEqual([5]);
  });

  it.each([
    [new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
    [new Uint8Array([9, 1, 2, 3]).subarray(1), [1, 2, 3]],
    [[4, 5], [4, 5]],
    ["text", null],
    [{ 0: 1 }, null],
  ])("turns %j into its own byte buffer", (message, bytes) => {
    const out = toByteBuffer(message);
    expect(out === null ? null : Array.from(new Uint8Array(out))).toEqual(bytes);
  });
});

describe("remote wire", () => {
  it("acknowledges three quick 50000-byte VNC messages with one 150000 after the third", async () => {
    const seen: number[] = [];
    const wire = attachRemote({ sessionId: "s1", ack: VNC_ACK, queueEarlyInput: true, onMessage: (b) => seen.push(b.byteLength) });
    controller.enqueue(framed(0));
    await wire.ready;
    controller.enqueue(framed(50000, 50000));
    await settle();
    expect(acks()).toEqual([]);
    controller.enqueue(framed(50000));
    await settle();
    expect(seen).toEqual([50000, 50000, 50000]);
    expect(acks()).toEqual([150000]);
  });

  it("acknowledges a small amount after the delay and flushes the rest when the stream closes", async () => {
    let closed = false;
    const wire = attachRemote({ sessionId: "s1", ack: RDP_ACK, queueEarlyInput: false, onMessage: () => undefined,
      onClosed: () => void (closed = true) });
    controller.enqueue(framed(0, 100));
    await wire.ready;
    await settle();
    vi.advanceTimersByTime(29);
    expect(acks()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(acks()).toEqual([100]);
    controller.enqueue(framed(7));
    controller.close();
    await settle();
    expect(acks()).toEqual([100, 7]);
    expect(closed).toBe(true);
  });

  it("hands over messages split across reads as buffers of their own that later reads leave intact", async () => {
    const seen: ArrayBuffer[] = [];
    const wire = attachRemote({ sessionId: "s1", ack: VNC_ACK, queueEarlyInput: true, onMessage: (b) => seen.push(b) });
    controller.enqueue(framed(0));
    await wire.ready;
    const first = framed(10, 3);
    const second = framed(20);
    controller.enqueue(first.subarray(0, 8));
    controller.enqueue(concat(first.subarray(8), second.subarray(0, 9)));
    controller.enqueue(second.subarray(9));
    await settle();
    expect(seen.map((b) => Array.from(new Uint8Array(b)))).toEqual([new Array(10).fill(10), [3, 3, 3], new Array(20).fill(20)]);
  });

  it("leaves uncounted messages out of the acknowledgements", async () => {
    const wire = attachRemote({ sessionId: "s1", ack: RDP_ACK, queueEarlyInput: false, onMessage: () => undefined,
      counts: (b) => new Uint8Array(b)[0] !== 9 });
    controller.enqueue(framed(0, 9, 10));
    await wire.ready;
    await settle();
    vi.advanceTimersByTime(30);
    expect(acks()).toEqual([10]);
  });

  it("sends VNC input given before the wire is up right after it, in order", async () => {
    const wire = attachRemote({ sessionId: "s1", ack: VNC_ACK, queueEarlyInput: true, onMessage: () => undefined });
    wire.send(new Uint8Array([1]));
    wire.send(new Uint8Array([2]));
    controller.enqueue(framed(0));
    await wire.ready;
    wire.send(new Uint8Array([3]));
    await settle();
    expect(sends()).toEqual([[[1, 2], "s1"], [[3], "s1"]]);
  });

  it("joins input given while a send is under way into the next request, in order, past a failed one", async () => {
    const answers: { resolve: () => void; reject: () => void }[] = [];
    backend.invokeBytes = (command, body, headers) => {
      backend.commands.push({ command, payload: { body, headers } });
      return new Promise((resolve, reject) => answers.push({ resolve: () => resolve(null), reject: () => reject({ code: "failed" }) }));
    };
    const wire = attachRemote({ sessionId: "s1", ack: RDP_ACK, queueEarlyInput: false, onMessage: () => undefined });
    controller.enqueue(framed(0));
    await wire.ready;
    wire.send(new Uint8Array([1]));
    wire.send(new Uint8Array([2, 3]));
    wire.send(new Uint8Array([4]));
    await settle();
    expect(sends()).toEqual([[[1], "s1"]]);
    answers[0].reject();
    await settle();
    expect(sends()).toEqual([[[1], "s1"], [[2, 3, 4], "s1"]]);
    wire.send(new Uint8Array([5]));
    answers[1].resolve();
    await settle();
    expect(sends()).toEqual([[[1], "s1"], [[2, 3, 4], "s1"], [[5], "s1"]]);
  });

  it("drops RDP input given before the wire is up", async () => {
    const wire = attachRemote({ sessionId: "s1", ack: RDP_ACK, queueEarlyInput: false, onMessage: () => undefined });
    wire.send(new Uint8Array([1]));
    controller.enqueue(framed(0));
    await wire.ready;
    wire.send(new Uint8Array([2]));
    await settle();
    expect(sends()).toEqual([[[2], "s1"]]);
  });

  it("does nothing after stop", async () => {
    const seen: number[] = [];
    const wire = attachRemote({ sessionId: "s1", ack: VNC_ACK, queueEarlyInput: true, onMessage: (b) => seen.push(b.byteLength) });
    controller.enqueue(framed(0, 10));
    await wire.ready;
    await settle();
    wire.stop();
    wire.send(new Uint8Array([1]));
    vi.advanceTimersByTime(100);
    expect(seen).toEqual([10]);
    expect(acks()).toEqual([]);
    expect(sends()).toEqual([]);
  });

  it("rejects with the request error when the session cannot be attached", async () => {
    const wire = attachRemote({ sessionId: "gone", ack: VNC_ACK, queueEarlyInput: true, onMessage: () => undefined });
    await expect(wire.ready).rejects.toMatchObject({ code: "failed" });
  });
});
