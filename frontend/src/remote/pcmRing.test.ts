import { PcmRing } from "./pcmRing";

const RATE = 1000; // target 150 frames, maximum 300, capacity 1100
const mono = (frames: number, value = 16384) => new Int16Array(frames).fill(value).buffer;
const pull = (ring: PcmRing, n: number) => {
  const out = [new Float32Array(n), new Float32Array(n), new Float32Array(n)];
  ring.pull(out);
  return out;
};

describe("sound ring", () => {
  it("stays silent until 150 ms are buffered, then plays both channels from mono", () => {
    const ring = new PcmRing(RATE);
    ring.push(mono(149), 1, RATE);
    expect(pull(ring, 10)[0]!.every((v) => v === 0)).toBe(true);
    ring.push(mono(1), 1, RATE);
    const [l, r, third] = pull(ring, 10);
    expect([l![0], r![9], third![0]]).toEqual([0.5, 0.5, 0]);
    expect(ring.stats()).toMatchObject({ buffered: 140, primed: true });
  });

  it("counts an underrun, fills with silence and waits to be primed again", () => {
    const ring = new PcmRing(RATE);
    ring.push(mono(160), 1, RATE);
    const [l] = pull(ring, 200);
    expect([l![159], l![160]]).toEqual([0.5, 0]);
    expect(ring.stats()).toMatchObject({ underruns: 1, primed: false, buffered: 0 });
  });

  it("drops back to 150 ms when more than 300 ms pile up", () => {
    const ring = new PcmRing(RATE);
    ring.push(mono(301), 1, RATE);
    expect(ring.stats()).toMatchObject({ buffered: 150, dropped: 151 });
  });

  it("resamples linearly across pushes", () => {
    const ring = new PcmRing(RATE);
    const ramp = (from: number, n: number) => Int16Array.from({ length: n }, (_, i) => (from + i) * 64).buffer;
    ring.push(ramp(0, 50), 1, RATE / 2);
    ring.push(ramp(50, 50), 1, RATE / 2);
    // 100 frames at half the rate give 200, with no seam where the pushes meet
    expect(ring.buffered).toBe(200);
    const [l] = pull(ring, 200);
    const steps = Array.from(l!.subarray(2, 199)).map((v, i, a) => (i ? v - a[i - 1]! : 0)).slice(1);
    for (const s of steps) expect(s).toBeCloseTo(32 / 32768, 6);
  });

  it("empties on a flush", () => {
    const ring = new PcmRing(RATE);
    ring.push(mono(200), 1, RATE);
    ring.flush();
    expect(ring.stats()).toMatchObject({ buffered: 0, primed: false });
  });
});
