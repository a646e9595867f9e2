/*
 * The RDP screen's frame stream: each stream message holds one or more
 * messages, each a type byte and big-endian fields whose length follows from
 * the type. Pixels are RGBA rows without padding.
 */

export interface Rect {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
  /** w × h × 4 bytes, a view into the chunk. */
  readonly pixels: Uint8ClampedArray;
}

export interface Monitor {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
  readonly primary: boolean;
}

export interface Stats {
  readonly flags: number;
  readonly codec: number;
  readonly windowMs: number;
  readonly serverUpdates: number;
  readonly serverPdus: number;
  readonly decodeAvgUs: number;
  readonly decodeP95Us: number;
  readonly ackWaitMs: number;
  readonly skipped: number;
  readonly merged: number;
  readonly sentUnixMs: number;
}

export type FrameMessage =
  | { readonly type: "size"; readonly width: number; readonly height: number }
  | { readonly type: "update"; readonly rects: readonly Rect[] }
  | { readonly type: "cursor"; readonly cursor: "hidden" | "default" }
  | {
      readonly type: "cursor";
      readonly cursor: "bitmap";
      readonly hotX: number;
      readonly hotY: number;
      readonly width: number;
      readonly height: number;
      readonly pixels: Uint8ClampedArray;
    }
  | { readonly type: "clipboard"; readonly text: string }
  | { readonly type: "caps"; readonly dynamicResize: boolean }
  | ({ readonly type: "stats" } & Stats)
  | {
      readonly type: "audio";
      readonly seq: number;
      readonly serverTs: number;
      readonly rate: number;
      readonly channels: number;
      /** Signed 16-bit little-endian samples, interleaved. */
      readonly samples: Uint8Array;
    }
  | { readonly type: "monitors"; readonly monitors: readonly Monitor[] };

export interface ParsedChunk {
  readonly messages: readonly FrameMessage[];
  /** Bytes of the audio messages, which travel outside the stream credit. */
  readonly audioBytes: number;
  /** Why the parse stopped (a catalogue key and its arguments); the messages before it stand. */
  readonly error: { readonly key: string; readonly args?: Readonly<Record<string, string>> } | null;
}

/** A failed reader check: the key names the check. */
class Bad extends Error {
  constructor(readonly key: string, readonly args?: Record<string, string>) {
    super(key);
  }
}

const k = (name: string) => `remote.rdpFrames.${name}`;

class Reader {
  at = 0;
  constructor(private readonly view: DataView, private readonly bytes: Uint8Array) {}
  has(n: number) {
    return this.at + n <= this.view.byteLength;
  }
  need(n: number, check: string) {
    if (!this.has(n)) throw new Bad(k(check));
  }
  u8() {
    return this.view.getUint8(this.at++);
  }
  u16() {
    const v = this.view.getUint16(this.at);
    this.at += 2;
    return v;
  }
  u32() {
    const v = this.view.getUint32(this.at);
    this.at += 4;
    return v;
  }
  u64() {
    const hi = this.u32();
    return hi * 2 ** 32 + this.u32();
  }
  take(n: number): Uint8Array {
    const out = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return out;
  }
}

const utf8 = new TextDecoder("utf-8");
const clamped = (b: Uint8Array) => new Uint8ClampedArray(b.buffer, b.byteOffset, b.byteLength);

function one(type: number, c: Reader): FrameMessage {
  switch (type) {
    case 1: {
      c.need(4, "sizeTruncated");
      const width = c.u16(), height = c.u16();
      if (width === 0 || height === 0) throw new Bad(k("sizeZero"));
      return { type: "size", width, height };
    }
    case 2: {
      c.need(2, "updateTruncated");
      const count = c.u16();
      if (count > 4096) throw new Bad(k("updateTooMany"));
      const rects: Rect[] = [];
      for (let i = 0; i < count; i++) {
        c.need(8, "updateRectHeadTruncated");
        const x = c.u16(), y = c.u16(), w = c.u16(), h = c.u16();
        if (w > 8192 || h > 8192) throw new Bad(k("updateRectTooLarge"));
        c.need(w * h * 4, "updatePixelsTruncated");
        rects.push({ x, y, w, h, pixels: clamped(c.take(w * h * 4)) });
      }
      return { type: "update", rects };
    }
    case 3: {
      c.need(8, "cursorTruncated");
      const hotX = c.u16(), hotY = c.u16(), width = c.u16(), height = c.u16();
      if (width === 0) return { type: "cursor", cursor: "hidden" };
      if (width === 0xffff) return { type: "cursor", cursor: "default" };
      if (width > 256 || height > 256 || height === 0) throw new Bad(k("cursorSizeInvalid"));
      c.need(width * height * 4, "cursorPixelsTruncated");
      return { type: "cursor", cursor: "bitmap", hotX, hotY, width, height, pixels: clamped(c.take(width * height * 4)) };
    }
    case 4: {
      c.need(4, "clipboardTruncated");
      const n = c.u32();
      c.need(n, "clipboardTextTruncated");
      return { type: "clipboard", text: utf8.decode(c.take(n)) };
    }
    case 5:
      c.need(1, "capsTruncated");
      return { type: "caps", dynamicResize: (c.u8() & 1) !== 0 };
    case 6:
      c.need(40, "statsTruncated");
      return {
        type: "stats",
        flags: c.u8(),
        codec: c.u8(),
        windowMs: c.u16(),
        serverUpdates: c.u32(),
        serverPdus: c.u32(),
        decodeAvgUs: c.u32(),
        decodeP95Us: c.u32(),
        ackWaitMs: c.u32(),
        skipped: c.u32(),
        merged: c.u32(),
        sentUnixMs: c.u64(),
      };
    case 7: {
      c.need(17, "audioTruncated");
      const seq = c.u32(), serverTs = c.u32(), rate = c.u32(), channels = c.u8(), n = c.u32();
      if (rate < 8000 || rate > 192000) throw new Bad(k("audioRateInvalid"));
      if (channels !== 1 && channels !== 2) throw new Bad(k("audioChannelsInvalid"));
      if (n > 1048576 || n % (2 * channels) !== 0) throw new Bad(k("audioLengthInvalid"));
      c.need(n, "audioSamplesTruncated");
      return { type: "audio", seq, serverTs, rate, channels, samples: c.take(n) };
    }
    case 8: {
      c.need(1, "monitorsTruncated");
      const count = c.u8();
      if (count === 0 || count > 16) throw new Bad(k("monitorsCountInvalid"));
      c.need(count * 9, "monitorsTruncated");
      const monitors: Monitor[] = [];
      for (let i = 0; i < count; i++) {
        const x = c.u16(), y = c.u16(), w = c.u16(), h = c.u16(), primary = c.u8() !== 0;
        if (w === 0 || h === 0 || w > 16383 || h > 16383) throw new Bad(k("monitorsSizeInvalid"));
        monitors.push({ x, y, w, h, primary });
      }
      return { type: "monitors", monitors };
    }
    default:
      throw new Bad(k("unknownKind"), { kind: type.toString(16).toUpperCase().padStart(2, "0") });
  }
}

/** Every message of one stream message, up to the first that fails a check. */
export function parseChunk(chunk: ArrayBuffer | Uint8Array): ParsedChunk {
  const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
  const c = new Reader(new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), bytes);
  const messages: FrameMessage[] = [];
  let audioBytes = 0;
  while (c.has(1)) {
    const start = c.at;
    const type = c.u8();
    try {
      const message = one(type, c);
      messages.push(message);
      if (message.type === "audio") audioBytes += c.at - start;
    } catch (e) {
      if (!(e instanceof Bad)) throw e;
      return { messages, audioBytes, error: { key: e.key, ...(e.args ? { args: e.args } : {}) } };
    }
  }
  return { messages, audioBytes, error: null };
}

export interface Region {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

const area = (r: Region) => r.w * r.h;
const unite = (a: Region, b: Region): Region => {
  const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
};
const touches = (a: Region, b: Region) => a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;

/** Beyond this many separate regions a paint takes their bounding box. */
const MAX_REGIONS = 32;

/**
 * The desktop's latest picture and the regions changed since they were last
 * painted. Updates land here as they arrive; the screen paints the changed
 * regions once per display frame, so a region changed twice paints its newest
 * pixels once and an update costs no allocation.
 */
export class FrameBuffer {
  width = 0;
  height = 0;
  /** RGBA rows of `width` pixels; replaced (cleared) by `resize`. */
  pixels = new Uint8ClampedArray(0);
  private changed: Region[] = [];

  /** A cleared picture of the given size; nothing is pending afterwards. */
  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.pixels = new Uint8ClampedArray(width * height * 4);
    this.changed = [];
  }

  /** Copies an update rectangle in, clipped to the picture. */
  put(r: Rect): void {
    const w = Math.min(r.w, this.width - r.x), h = Math.min(r.h, this.height - r.y);
    if (w <= 0 || h <= 0) return;
    const src = r.w * 4, row = w * 4, dst = this.width * 4;
    if (w === r.w && r.x === 0 && w === this.width) {
      this.pixels.set(r.pixels.subarray(0, h * src), r.y * dst);
    } else {
      for (let i = 0; i < h; i++) this.pixels.set(r.pixels.subarray(i * src, i * src + row), (r.y + i) * dst + r.x * 4);
    }
    this.mark({ x: r.x, y: r.y, w, h });
  }

  /** Marks the whole picture as changed (after its canvases were cleared). */
  markAll(): void {
    if (this.width > 0 && this.height > 0) this.changed = [{ x: 0, y: 0, w: this.width, h: this.height }];
  }

  get pending(): boolean {
    return this.changed.length > 0;
  }

  /** The changed regions since the last call, overlapping ones merged. */
  take(): Region[] {
    const out = this.changed;
    this.changed = [];
    return out;
  }

  // Joins a region with those it touches when the join paints little more
  // than the parts would.
  private mark(region: Region): void {
    let r = region;
    for (let i = 0; i < this.changed.length; ) {
      const other = this.changed[i]!;
      const joined = unite(r, other);
      if (touches(r, other) && area(joined) <= 1.25 * (area(r) + area(other))) {
        r = joined;
        this.changed[i] = this.changed[this.changed.length - 1]!;
        this.changed.pop();
        i = 0;
      } else {
        i++;
      }
    }
    this.changed.push(r);
    if (this.changed.length > MAX_REGIONS) this.changed = [this.changed.reduce(unite)];
  }
}
