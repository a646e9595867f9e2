import { credentialTypes, keyFingerprint, loadVnc, sizeFlags } from "./vncScreen";

describe("VNC screen rules", () => {
  it("loads the library once, and again after a failed load", async () => {
    const Rfb = class {};
    const load = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue({ default: Rfb });
    await expect(loadVnc(load)).rejects.toThrow("offline");
    expect(await loadVnc(load)).toBe(Rfb);
    expect(await loadVnc(load)).toBe(Rfb);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["fit", { scaleViewport: true, clipViewport: false, resizeSession: false }],
    ["original", { scaleViewport: false, clipViewport: false, resizeSession: false }],
    ["dynamic", { scaleViewport: true, clipViewport: false, resizeSession: true }],
  ] as const)("size mode %s", (mode, want) => {
    expect(sizeFlags(mode)).toEqual(want);
  });

  it.each([
    [[], { username: false, password: true, target: false }],
    [undefined, { username: false, password: true, target: false }],
    [["username", "password"], { username: true, password: true, target: false }],
    [["target"], { username: false, password: false, target: true }],
  ])("credentials asked for %j", (types, want) => {
    expect(credentialTypes(types)).toEqual(want);
  });

  it("fingerprints the modulus then the exponent, and gives null without them", async () => {
    // SHA-256 of the bytes "abc"
    expect(await keyFingerprint({ modulus: Uint8Array.of(0x61, 0x62), exponent: [0x63] })).toBe(
      "ba78 16bf 8f01 cfea 4141 40de 5dae 2223 b003 61a3 9617 7a9c b410 ff61 f200 15ad",
    );
    expect(await keyFingerprint({ modulus: Uint8Array.of(1) })).toBeNull();
  });
});
