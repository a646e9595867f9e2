import { FrameBuffer, parseChunk } from "./frames";

/** A chunk of big-endian fields: [width in bytes, value] pairs, or `raw` byte lists. */
type Part = { readonly raw: readonly number[] } | readonly [1 | 2 | 4 | 8, number];
function bytes(...parts: Part[]): Uint8Array {
  const out: number[] = [];
  for (const p of parts) {
    if ("raw" in p) out.push(...p.raw);
    else for (let i = p[0] - 1; i >= 0; i--) out.push(Math.floor(p[1] / 2 ** (8 * i)) & 0xff);
  }
  return Uint8Array.from(out);
}
const raw = (...b: number[]): Part => ({ raw: b });
const list = (...b: number[]) => b;

const size = (w: number, h: number) => bytes(raw(1), [2, w], [2, h]);
const audio = (n: number, channels = 2) => bytes(raw(7), [4, 1], [4, 2], [4, 48000], [1, channels], [4, n], raw(...new Array(n).fill(0)));
const join = (...chunks: Uint8Array[]) => Uint8Array.from(chunks.flatMap((c) => [...c]));

describe("frame stream reader", () => {
  it("applies every message of a chunk in order and counts only audio bytes as audio", () => {
    const update = bytes(raw(2), [2, 1], [2, 3], [2, 4], [2, 1], [2, 1], raw(9, 8, 7, 6));
    const stats = bytes(raw(6, 1, 2), [2, 0], [4, 30], [4, 31], [4, 1500], [4, 2500], [4, 7], [4, 1], [4, 2], [8, 2 ** 40 + 5]);
    expect(stats.length).toBe(41);
    const chunk = join(size(800, 600), audio(300 - 18, 1), update, stats, bytes(raw(5, 1)));
    const parsed = parseChunk(chunk);
    expect(parsed.error).toBeNull();
    expect(parsed.audioBytes).toBe(300);
    expect(parsed.messages.map((m) => m.type)).toEqual(["size", "audio", "update", "stats", "caps"]);
    const u = parsed.messages[2] as Extract<(typeof parsed.messages)[number], { type: "update" }>;
    expect(u.rects[0]).toMatchObject({ x: 3, y: 4, w: 1, h: 1 });
    expect([...u.rects[0]!.pixels]).toEqual([9, 8, 7, 6]);
    expect(parsed.messages[3]).toMatchObject({ decodeAvgUs: 1500, sentUnixMs: 2 ** 40 + 5 });
    expect(parsed.messages[4]).toEqual({ type: "caps", dynamicResize: true });
  });

  it.each([
    ["hidden", list(3, 0, 0, 0, 0, 0, 0, 0, 0), { cursor: "hidden" }],
    ["default", list(3, 0, 0, 0, 0, 0xff, 0xff, 0, 0), { cursor: "default" }],
    ["bitmap", [...bytes(raw(3), [2, 1], [2, 2], [2, 1], [2, 1]), 1, 2, 3, 4], { cursor: "bitmap", hotX: 1, hotY: 2, width: 1, height: 1 }],
  ])("reads the %s cursor", (_name, chunk, want) => {
    expect(parseChunk(Uint8Array.from(chunk)).messages[0]).toMatchObject(want);
  });

  it("reads clipboard text as UTF-8 by its byte length, NUL included", () => {
    const text = new TextEncoder().encode("한\0a");
    const parsed = parseChunk(join(bytes(raw(4), [4, text.length]), text));
    expect(parsed.messages[0]).toEqual({ type: "clipboard", text: "한\0a" });
  });

  it.each([
    ["cut-off size", list(1, 0, 5), "sizeTruncated"],
    ["zero size", [...size(0, 5)], "sizeZero"],
    ["too many rectangles", [...bytes(raw(2), [2, 4097])], "updateTooMany"],
    ["cut-off rectangle head", [...bytes(raw(2), [2, 1], [2, 0])], "updateRectHeadTruncated"],
    ["too wide rectangle", [...bytes(raw(2), [2, 1], [2, 0], [2, 0], [2, 8193], [2, 1])], "updateRectTooLarge"],
    ["cut-off pixels", [...bytes(raw(2), [2, 1], [2, 0], [2, 0], [2, 1], [2, 1], raw(1, 2, 3))], "updatePixelsTruncated"],
    ["cursor of height 0", [...bytes(raw(3), [2, 0], [2, 0], [2, 4], [2, 0])], "cursorSizeInvalid"],
    ["cursor over 256", [...bytes(raw(3), [2, 0], [2, 0], [2, 257], [2, 1])], "cursorSizeInvalid"],
    ["cut-off clipboard text", [...bytes(raw(4), [4, 5], raw(1, 2))], "clipboardTextTruncated"],
    ["caps without flags", list(5), "capsTruncated"],
    ["short stats", [...bytes(raw(6), raw(...new Array(39).fill(0)))], "statsTruncated"],
    ["audio rate", [...bytes(raw(7), [4, 0], [4, 0], [4, 7999], [1, 1], [4, 0])], "audioRateInvalid"],
    ["audio channels", [...bytes(raw(7), [4, 0], [4, 0], [4, 8000], [1, 3], [4, 0])], "audioChannelsInvalid"],
    ["odd audio length", [...bytes(raw(7), [4, 0], [4, 0], [4, 8000], [1, 2], [4, 6])], "audioLengthInvalid"],
    ["no monitors", list(8, 0), "monitorsCountInvalid"],
    ["17 monitors", list(8, 17), "monitorsCountInvalid"],
    ["monitor of width 0", [...bytes(raw(8, 1), [2, 0], [2, 0], [2, 0], [2, 10], raw(1))], "monitorsSizeInvalid"],
    ["cut-off monitors", list(8, 2, 0, 0), "monitorsTruncated"],
  ])("stops at a %s and keeps what came before", (_name, bad, key) => {
    const parsed = parseChunk(join(size(10, 10), Uint8Array.from(bad)));
    expect(parsed.messages).toEqual([{ type: "size", width: 10, height: 10 }]);
    expect(parsed.error).toEqual({ key: `remote.rdpFrames.${key}` });
  });

  it("applies nothing after a failed check", () => {
    const parsed = parseChunk(join(size(0, 5), size(20, 20)));
    expect(parsed.messages).toEqual([]);
    expect(parsed.error?.key).toBe("remote.rdpFrames.sizeZero");
  });

  it("names an unknown type in hexadecimal", () => {
    expect(parseChunk(Uint8Array.of(0x2a)).error).toEqual({ key: "remote.rdpFrames.unknownKind", args: { kind: "2A" } });
  });
});

describe("frame picture", () => {
  /** A rectangle whose every pixel is [v, v, v, 255]. */
  const rect = (x: number, y: number, w: number, h: number, v: number) => ({
    x, y, w, h, pixels: new Uint8ClampedArray(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : v)),
  });
  /** The red channel of every pixel, row by row. */
  const reds = (f: FrameBuffer) => Array.from({ length: f.height }, (_, y) => Array.from({ length: f.width }, (_, x) => f.pixels[(y * f.width + x) * 4]));

  it("places rows at their offsets, clips to the picture and skips what lies outside", () => {
    const f = new FrameBuffer();
    f.resize(4, 3);
    f.put(rect(0, 0, 4, 1, 1));
    f.put(rect(2, 1, 3, 3, 2));
    f.put(rect(4, 0, 2, 2, 9));
    expect(reds(f)).toEqual([[1, 1, 1, 1], [0, 0, 2, 2], [0, 0, 2, 2]]);
    expect(f.take()).toEqual([{ x: 0, y: 0, w: 4, h: 1 }, { x: 2, y: 1, w: 2, h: 2 }]);
    expect(f.pending).toBe(false);
  });

  it("paints a region changed twice once, with its newest pixels", () => {
    const f = new FrameBuffer();
    f.resize(3, 3);
    f.put(rect(0, 0, 2, 2, 1));
    f.put(rect(1, 1, 2, 2, 2));
    f.put(rect(0, 0, 1, 1, 3));
    expect(f.take()).toEqual([{ x: 0, y: 0, w: 3, h: 3 }]);
    expect(reds(f)).toEqual([[3, 1, 0], [1, 2, 2], [0, 2, 2]]);
  });

  it.each([
    ["apart", [rect(0, 0, 1, 1, 1), rect(8, 8, 1, 1, 1)], [{ x: 0, y: 0, w: 1, h: 1 }, { x: 8, y: 8, w: 1, h: 1 }]],
    ["side by side", [rect(0, 0, 2, 2, 1), rect(2, 0, 2, 2, 1)], [{ x: 0, y: 0, w: 4, h: 2 }]],
    ["one inside another", [rect(0, 0, 6, 6, 1), rect(2, 2, 1, 1, 1)], [{ x: 0, y: 0, w: 6, h: 6 }]],
    ["corners of a large box", [rect(0, 0, 1, 1, 1), rect(1, 1, 9, 1, 1)], [{ x: 0, y: 0, w: 1, h: 1 }, { x: 1, y: 1, w: 9, h: 1 }]],
  ])("keeps regions %s as the paint wants them", (_name, rects, want) => {
    const f = new FrameBuffer();
    f.resize(10, 10);
    for (const r of rects) f.put(r);
    expect(f.take()).toEqual(want);
  });

  it("joins many separate regions into their bounding box, and forgets them on resize", () => {
    const f = new FrameBuffer();
    f.resize(100, 100);
    for (let i = 0; i < 33; i++) f.put(rect(i * 3, i * 3, 1, 1, 1));
    expect(f.take()).toEqual([{ x: 0, y: 0, w: 97, h: 97 }]);
    f.put(rect(0, 0, 1, 1, 5));
    f.resize(2, 2);
    expect(f.pending).toBe(false);
    expect(reds(f)).toEqual([[0, 0], [0, 0]]);
    f.markAll();
    expect(f.take()).toEqual([{ x: 0, y: 0, w: 2, h: 2 }]);
  });
});
