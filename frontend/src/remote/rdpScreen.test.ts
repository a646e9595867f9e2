import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { RdpScreen, type RdpHooks } from "./rdpScreen";

let backend: FakeBackend;
let controller: ReadableStreamDefaultController<Uint8Array>;
/** Each putImageData: the dirty region and the red channel of the picture's first row then. */
const painted: { at: number[]; row: number[] }[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  backend.streams.set("s1", new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) }));
  painted.length = 0;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () =>
      ({
        // (+ 0 turns a -0 offset into 0)
        putImageData: (i: { data: Uint8ClampedArray; width: number }, ...at: number[]) =>
          painted.push({ at: at.map((v) => v + 0), row: Array.from({ length: i.width }, (_, x) => i.data[x * 4]!) }),
      }) as unknown as CanvasRenderingContext2D,
  );
  vi.stubGlobal("ImageData", class { constructor(readonly data: Uint8ClampedArray, readonly width: number, readonly height: number) {} });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** One stream message holding the given frame messages. */
function message(...parts: number[][]): Uint8Array {
  const body = parts.flat();
  const out = new Uint8Array(4 + body.length);
  new DataView(out.buffer).setUint32(0, body.length);
  out.set(body, 4);
  return out;
}
const u16 = (v: number) => [v >> 8, v & 0xff];
const u32 = (v: number) => [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const SIZE = [1, ...u16(2), ...u16(1)];
/** One rectangle: the pixel at (1, 0) with red `v`. */
const update = (v: number) => [2, ...u16(1), ...u16(1), ...u16(0), ...u16(1), ...u16(1), v, 2, 3, 255];
const UPDATE = update(1);
const audio = (samples: number) => [7, ...u32(0), ...u32(0), ...u32(48000), 1, ...u32(samples), ...new Array(samples).fill(0)];

const acks = () => backend.commands.filter((c) => c.command === "remote_ack").map((c) => (c.payload as { n: number }).n);
const sent = () => backend.commands.filter((c) => c.command === "remote_send").map((c) => Array.from((c.payload as { body: Uint8Array }).body));
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function screenOf(overrides: Partial<RdpHooks> = {}) {
  const stage = document.createElement("div");
  document.body.append(stage);
  const seen: string[] = [];
  const hooks: RdpHooks = {
    sessionId: () => "s1", current: () => true, viewOnly: () => false, local: () => false, mode: () => "fit",
    pixelRatio: () => 1, serverId: "srv", focusWanted: () => false,
    firstFrame: () => seen.push("first"), error: (t) => seen.push(`error:${t}`), errorKey: (k) => seen.push(`error:${k}`),
    parseFailed: (k) => seen.push(`parse:${k}`), clipboard: (t) => seen.push(`clip:${t}`), sendClipboard: () => seen.push("sendClipboard"),
    audio: (s) => seen.push(`audio:${s.length}`), soundState: () => false, changed: () => undefined, preview: () => undefined,
    ...overrides,
  };
  return { screen: new RdpScreen(stage, hooks), seen };
}

describe("RDP screen", () => {
  it("paints, reports the first frame once, plays audio and acknowledges all but the audio bytes 30 ms later", async () => {
    const { screen, seen } = screenOf();
    controller.enqueue(message());
    await screen.attach(1);
    await settle();
    expect(sent()).toEqual([[8], [11, 0]]);
    const chunk = message(SIZE, UPDATE, audio(282));
    expect(chunk.length - 4).toBe(5 + 15 + 300);
    controller.enqueue(chunk);
    controller.enqueue(message(UPDATE));
    await settle();
    // The first chunk paints at once. The canvas took the desktop's size, which cleared it: all of it is painted.
    expect(painted).toEqual([{ at: [0, 0, 0, 0, 2, 1], row: [0, 1] }]);
    expect(seen).toEqual(["first", "sendClipboard", "audio:282"]);
    // The next one, right behind it, waits for the display frame.
    vi.advanceTimersToNextFrame();
    expect(painted).toEqual([
      { at: [0, 0, 0, 0, 2, 1], row: [0, 1] },
      { at: [0, 0, 1, 0, 1, 1], row: [0, 1] },
    ]);
    expect(acks()).toEqual([]);
    vi.advanceTimersByTime(30);
    expect(acks()).toEqual([20 + 15]);
    expect(screen.remote).toEqual({ width: 2, height: 1 });

    // After a quiet spell an update paints at once; those right behind it paint once at the
    // display frame, their region only, with the newest pixels.
    painted.length = 0;
    controller.enqueue(message(update(5)));
    await settle();
    expect(painted).toEqual([{ at: [0, 0, 1, 0, 1, 1], row: [0, 5] }]);
    controller.enqueue(message(update(7)));
    controller.enqueue(message(update(9)));
    await settle();
    expect(painted).toHaveLength(1);
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    expect(painted).toEqual([
      { at: [0, 0, 1, 0, 1, 1], row: [0, 5] },
      { at: [0, 0, 1, 0, 1, 1], row: [0, 9] },
    ]);
    expect(screen.perf.paints).toHaveLength(4);
  });

  it("paints an update over two monitors on each, clipped and offset, and goes back to one canvas after a size", async () => {
    const { screen } = screenOf();
    controller.enqueue(message());
    await screen.attach(1);
    const monitor = (x: number, primary: number) => [...u16(x), ...u16(0), ...u16(2), ...u16(1), primary];
    const wide = [2, ...u16(1), ...u16(1), ...u16(0), ...u16(2), ...u16(1), 5, 0, 0, 255, 6, 0, 0, 255];
    controller.enqueue(message([1, ...u16(4), ...u16(1)], [8, 2, ...monitor(0, 1), ...monitor(2, 0)], wide));
    await settle();
    vi.advanceTimersToNextFrame();
    expect(screen.container.querySelectorAll("canvas")).toHaveLength(2);
    expect(painted).toEqual([
      { at: [0, 0, 1, 0, 1, 1], row: [0, 5, 6, 0] },
      { at: [-2, 0, 2, 0, 1, 1], row: [0, 5, 6, 0] },
    ]);
    painted.length = 0;
    controller.enqueue(message([1, ...u16(4), ...u16(1)], update(8)));
    await settle();
    vi.advanceTimersToNextFrame();
    expect(screen.container.hidden).toBe(true);
    expect(painted).toEqual([{ at: [0, 0, 0, 0, 4, 1], row: [0, 8, 6, 0] }]);
  });

  it("shows a parse failure, keeps what came before it, and still acknowledges the chunk", async () => {
    const { screen, seen } = screenOf();
    controller.enqueue(message());
    await screen.attach(1);
    controller.enqueue(message(SIZE, UPDATE, [1, 0]));
    await settle();
    vi.advanceTimersByTime(30);
    vi.advanceTimersToNextFrame();
    expect(painted).toHaveLength(1);
    expect(seen).toContain("parse:remote.rdpFrames.sizeTruncated");
    expect(acks()).toEqual([22]);
  });

  it("sends nothing and leaves a stream that attached after the view moved on", async () => {
    let current = true;
    const { screen } = screenOf({ current: () => current });
    const attaching = screen.attach(1);
    current = false;
    controller.enqueue(message());
    await attaching;
    expect(screen.streaming).toBe(false);
    expect(sent()).toEqual([]);
  });
});
