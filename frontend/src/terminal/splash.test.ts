import { setLanguage } from "../i18n";
import { splashText } from "./splash";

const plain = (text: string) => text.replace(/\x1b\[[0-9;]*m/g, "");
const input = {
  name: "web", environment: "prod", user: "ops", host: "web.example", port: 2222, via: "bastion",
  facts: {
    os: { sys: "linux", name: "Debian", version: "12", kernel: "6.1", arch: "x86_64" },
    auth: { kind: "key", keyPath: "~/.ssh/id_ed25519" },
    hostKey: { fingerprint: "SHA256:abcdefghijkl", algorithm: "ssh-ed25519", result: "changed" },
    recording: false, audit: true,
  },
};

beforeAll(() => setLanguage("en"));

describe("splash", () => {
  it("writes a block of lines on the first connect of a wide tab", () => {
    const text = plain(splashText(input, { splash: "full" }, 80, true));
    expect(text.split("\r\n").filter(Boolean)).toEqual([
      "\u25c6 web [Production]", "  ops@web.example:2222", "  via bastion", "  Debian 12 (6.1, x86_64)",
      "  Private key (~/.ssh/id_ed25519)", "  abcdefgh ed25519 Accepted a changed key", "  Recording off · Audit on",
    ]);
  });

  it("uses one line, cut to the width, for later connects, narrow tabs and the oneLine setting", () => {
    const expected = "\u25b8 web [Production] | ops@web.example:2222 | via bastion | Debian 12 (6.1, x86_64)";
    expect(plain(splashText(input, { splash: "full", splashHostKey: false, splashRecording: false }, 200, false)))
      .toBe(`${expected} | Private key (~/.ssh/id_ed25519)\r\n`);
    expect(plain(splashText(input, { splash: "full" }, 63, true))).toHaveLength(63 + 2);
    expect(plain(splashText(input, { splash: "oneLine", splashOs: false }, 200, true))).not.toContain("Debian");
    expect(splashText(input, { splash: "off" }, 80, true)).toBe("");
  });
});
