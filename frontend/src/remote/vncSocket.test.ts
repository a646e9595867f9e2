import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { attachRemote, VNC_ACK } from "../ipc/remoteWire";
import { VncSocket } from "./vncSocket";

let backend: FakeBackend;
let controller: ReadableStreamDefaultController<Uint8Array>;

const framed = (...sizes: number[]) => {
  const out = new Uint8Array(sizes.reduce((n, s) => n + 4 + s, 0));
  let at = 0;
  for (const s of sizes) {
    new DataView(out.buffer).setUint32(at, s);
    at += 4 + s;
  }
  return out;
};
const acks = () => backend.commands.filter((c) => c.command === "remote_ack").map((c) => (c.payload as { n: number }).n);
const sent = () =>
  backend.commands.filter((c) => c.command === "remote_send").map((c) => Array.from((c.payload as { body: Uint8Array }).body));
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  backend.streams.set("s1", new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) }));
});
afterEach(() => vi.useRealTimers());

function wired() {
  const socket = new VncSocket();
  const got: number[] = [];
  socket.onmessage = ({ data }) => got.push(data.byteLength);
  const wire = attachRemote({ sessionId: "s1", ack: VNC_ACK, queueEarlyInput: true, onMessage: (b) => socket.deliver(b) });
  return { socket, got, wire };
}

describe("VNC socket", () => {
  it("sends what the library wrote before the stream was up, in order, once it is", async () => {
    const { socket, wire } = wired();
    socket.send(Uint8Array.of(1, 2));
    socket.send([3]);
    socket.send("not bytes");
    expect(sent()).toEqual([]);
    await wire.ready;
    socket.attach(wire);
    socket.send(new Uint8Array([9, 4, 5]).subarray(1));
    await settle();
    // What waited behind the first request leaves joined in the next.
    expect(sent()).toEqual([[1, 2], [3, 4, 5]]);
    expect(socket.bytesOut).toBe(5);
  });

  it("acknowledges 31 small chunks together after 40 ms, and at once when the 32nd fills 131,072 bytes", async () => {
    const { socket, got, wire } = wired();
    await wire.ready;
    socket.attach(wire);
    controller.enqueue(framed(...new Array(31).fill(4096)));
    await settle();
    expect(got).toHaveLength(31);
    expect(acks()).toEqual([]);
    vi.advanceTimersByTime(39);
    expect(acks()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(acks()).toEqual([126976]);

    controller.enqueue(framed(...new Array(31).fill(4096)));
    await settle();
    controller.enqueue(framed(4096));
    await settle();
    expect(acks()).toEqual([126976, 131072]);
  });

  it("acknowledges what is pending when the library closes it, then reports a clean close", async () => {
    const { socket, wire } = wired();
    await wire.ready;
    socket.attach(wire);
    const closes: unknown[] = [];
    socket.onclose = (e) => closes.push({ ...e, acked: acks() });
    controller.enqueue(framed(100));
    await settle();
    socket.close();
    socket.close();
    expect(closes).toEqual([{ code: 1000, reason: "", wasClean: true, acked: [100] }]);
    expect(socket.readyState).toBe(3);
    socket.send([1]);
    await settle();
    expect(sent()).toEqual([]);
  });
});
