import { p95, snapshot } from "./perf";

it.each([
  [[], null], [[5], 5], [[3, 1, 2], 3], [Array.from({ length: 20 }, (_, i) => 20 - i), 20], [Array.from({ length: 100 }, (_, i) => i), 95],
])("the 95th percentile of %j is %j", (values, want) => {
  expect(p95(values)).toBe(want);
});

it("turns a window and the last statistics into the panel's rows", () => {
  const stats = {
    flags: 1, codec: 2, windowMs: 500, serverUpdates: 30, serverPdus: 0, decodeAvgUs: 1234, decodeP95Us: 5678,
    ackWaitMs: 7, skipped: 1, merged: 2, sentUnixMs: 10_000,
  };
  const rows = snapshot({ chunks: 60, bytes: 3_000_000, paints: [1, 2, 3], inputs: [] }, 2000, { stats, receivedAt: 9_000 },
    { ms: 42, at: 1_000 }, 5_000).rows;
  expect(Object.fromEntries(rows.map((r) => [r.key.slice(15), r.value]))).toEqual({
    Fps: "30.0 / 1.5", ServerUpdates: "60.0", Decode: "1.23 / 5.68", Transfer: "0", Paint: "2.00 / 3.00", AckWait: "7",
    Skipped: "2.0 / 4.0", InputToScreen: "42", Build: "debug", Codec: "remote.perf.codecBitmap",
  });
  const empty = snapshot({ chunks: 0, bytes: 0, paints: [], inputs: [] }, 1000, null, { ms: 42, at: 0 }, 10_001).rows;
  expect(empty.filter((r) => r.value === "-").length).toBe(9);
});
