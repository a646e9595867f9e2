import { fmtBytes, fmtKb, fmtRate, type BytesKind } from "./sizes";

const KiB = 1024;
const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

describe("fmtBytes", () => {
  it.each<[number, BytesKind, string]>([
    [0, "file", "0 B"],
    [1023, "file", "1023 B"],
    [1024, "file", "1.0 KB"],
    [102400, "file", "100 KB"],
    [1.5 * MiB, "file", "1.5 MB"],
    [3 * 1024 * GiB, "file", "3.0 TB"],
    [2048 * 1024 * GiB, "file", "2048 TB"],
    [-1, "serial", "0 B"],
    [NaN, "serial", "0 B"],
    [1023, "serial", "1023 B"],
    [1536, "serial", "2 KB"],
    [1.25 * MiB, "serial", "1.3 MB"],
    [1023, "tunnel", "1023B"],
    [-5, "tunnel", "0B"],
    [Infinity, "tunnel", "0B"],
    [1536, "tunnel", "1.5KB"],
    [2048, "tunnel", "2KB"],
    [150 * KiB + 600, "tunnel", "151KB"],
    [5 * GiB, "tunnel", "5GB"],
    [512, "paste", "512B"],
    [1536, "paste", "1.5KB"],
    [20 * KiB, "paste", "20KB"],
    [3 * MiB, "paste", "3.0MB"],
    [1000, "iec", "1000 B"],
    [1536, "iec", "1.5 KiB"],
    [10240, "iec", "10 KiB"],
    [2 * MiB, "iec", "2.0 MiB"],
    [100, "log", "100 B"],
    [2048, "log", "2.0 KB"],
    [5 * MiB, "log", "5.0 MB"],
    [1.5 * GiB, "log", "1.50 GB"],
    [512 * KiB, "mb", "0.5 MB"],
  ])("%d as %s = %s", (bytes, kind, expected) => {
    expect(fmtBytes(bytes, kind)).toBe(expected);
  });

  it("defaults to the file form", () => {
    expect(fmtBytes(2 * MiB)).toBe("2.0 MB");
  });
});

describe("scaled values", () => {
  it.each([
    [undefined, "-"],
    [null, "-"],
    [NaN, "-"],
    [512.4, "512 KB"],
    [1536, "1.5 MB"],
    [200 * 1024, "200 MB"],
    [1024 ** 4, "1.0 PB"],
    [1024 ** 5, "1024 PB"],
  ])("fmtKb(%s) = %s", (kib, expected) => {
    expect(fmtKb(kib)).toBe(expected);
  });

  it.each([
    [0.5, "0 B/s"],
    [-10, "0 B/s"],
    [Infinity, "0 B/s"],
    [1, "1 B/s"],
    [1023.6, "1024 B/s"],
    [1024, "1.0 KB/s"],
    [150 * KiB, "150 KB/s"],
    [3 * GiB, "3.0 GB/s"],
    [4096 * GiB, "4096 GB/s"],
  ])("fmtRate(%s) = %s", (rate, expected) => {
    expect(fmtRate(rate)).toBe(expected);
  });
});
