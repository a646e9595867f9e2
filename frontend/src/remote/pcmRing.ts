/*
 * The sound worklet's ring of two float channels at the audio context's
 * rate. Playing starts once 150 ms are buffered; more than 300 ms is cut
 * back to 150 ms, so the delay stays bounded when the page falls behind.
 */

export interface RingStats {
  readonly buffered: number;
  readonly underruns: number;
  readonly dropped: number;
  readonly primed: boolean;
}

export class PcmRing {
  readonly target: number;
  readonly maximum: number;
  readonly capacity: number;
  private readonly left: Float32Array;
  private readonly right: Float32Array;
  private read = 0;
  private size = 0;
  private primed = false;
  private underruns = 0;
  private dropped = 0;
  // Resampler carry: position inside the next input frame, and the last frame.
  private pos = 0;
  private lastL = 0;
  private lastR = 0;

  constructor(readonly rate: number) {
    this.target = Math.round(rate * 0.15);
    this.maximum = Math.round(rate * 0.3);
    this.capacity = 2 * this.maximum + Math.round(rate / 2);
    this.left = new Float32Array(this.capacity);
    this.right = new Float32Array(this.capacity);
  }

  get buffered(): number {
    return this.size;
  }

  stats(): RingStats {
    return { buffered: this.size, underruns: this.underruns, dropped: this.dropped, primed: this.primed };
  }

  flush(): void {
    this.read = 0;
    this.size = 0;
    this.primed = false;
    this.pos = 0;
    this.lastL = 0;
    this.lastR = 0;
  }

  /** Signed 16-bit little-endian samples, mono or interleaved stereo, at `rate`. */
  push(pcm: ArrayBuffer, channels: number, rate: number): void {
    const samples = new Int16Array(pcm, 0, Math.floor(pcm.byteLength / 2));
    const stereo = channels >= 2;
    const step = stereo ? channels : 1;
    const frames = Math.floor(samples.length / step);
    const l = new Float32Array(frames);
    const r = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      l[i] = samples[i * step]! / 32768;
      r[i] = stereo ? samples[i * step + 1]! / 32768 : l[i]!;
    }
    const [outL, outR] = rate === this.rate || rate <= 0 ? [l, r] : this.resample(l, r, rate);
    let start = 0;
    if (outL.length > this.capacity) {
      this.dropped += outL.length - this.capacity;
      start = outL.length - this.capacity;
    }
    for (let i = start; i < outL.length; i++) this.write(outL[i]!, outR[i]!);
    if (this.size > this.maximum) this.drop(this.size - this.target);
  }

  /** Fills one render quantum; channels beyond the second stay silent. */
  pull(outputs: Float32Array[]): void {
    const n = outputs[0]?.length ?? 0;
    for (const out of outputs) out.fill(0);
    if (!this.primed) {
      if (this.size < this.target) return;
      this.primed = true;
    }
    const take = Math.min(n, this.size);
    for (let i = 0; i < take; i++) {
      const at = (this.read + i) % this.capacity;
      if (outputs[0]) outputs[0][i] = this.left[at]!;
      if (outputs[1]) outputs[1][i] = this.right[at]!;
    }
    this.read = (this.read + take) % this.capacity;
    this.size -= take;
    if (take < n) {
      this.underruns++;
      this.primed = false;
    }
  }

  private write(l: number, r: number) {
    if (this.size === this.capacity) this.drop(1);
    const at = (this.read + this.size) % this.capacity;
    this.left[at] = l;
    this.right[at] = r;
    this.size++;
  }

  private drop(n: number) {
    this.read = (this.read + n) % this.capacity;
    this.size -= n;
    this.dropped += n;
  }

  // Linear interpolation over the carried frame followed by this push's frames.
  private resample(l: Float32Array, r: Float32Array, rate: number): [Float32Array, Float32Array] {
    const ratio = rate / this.rate;
    const n = l.length;
    const cl = (i: number) => (i === 0 ? this.lastL : l[i - 1]!);
    const cr = (i: number) => (i === 0 ? this.lastR : r[i - 1]!);
    const outL: number[] = [];
    const outR: number[] = [];
    let pos = this.pos;
    while (Math.floor(pos) + 1 <= n) {
      const i = Math.floor(pos);
      const frac = pos - i;
      outL.push(cl(i) + (cl(i + 1) - cl(i)) * frac);
      outR.push(cr(i) + (cr(i + 1) - cr(i)) * frac);
      pos += ratio;
    }
    if (n > 0) {
      this.pos = pos - n;
      this.lastL = l[n - 1]!;
      this.lastR = r[n - 1]!;
    }
    return [Float32Array.from(outL), Float32Array.from(outR)];
  }
}
