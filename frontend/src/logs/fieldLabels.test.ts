import { applyLanguage } from "../i18n";
import { fieldValue, KNOWN_CODES } from "./fieldLabels";

afterEach(() => applyLanguage("en"));

// Codes the back end writes into the fields the summary shows: each has words.
const BACK_END_CODES: Readonly<Record<string, readonly string[]>> = {
  reason: [
    "first-set", "change", "vr30-migration", "v017-migration", "regenerate", "no-master", "locked-out", "recovery-format", "recovery-missing",
    "master-mismatch", "locked", "failed", "server-deleted", "legacy-algorithms", "legacy-path-ignored", "prohibited", "connect", "tabClosed",
    "appQuit", "user", "policy", "export", "truncated", "socket", "disabled", "noEnd", "noProfile", "context", "hashMismatch", "ticket",
    "rejected", "revoked", "runEnded", "used",
  ],
  source: ["orbackup", "undo", "terminal", "paste", "batch", "aiInsert", "agent", "mcp"],
  mode: ["merge", "preferImported", "newOnly", "replace", "sha256", "hmac", "none", "whileConnected", "whileTransferring", "off"],
  by: ["user", "grant", "timeout", "auto", "temp"],
  decision: ["approved", "denied", "deniedWithNote", "expired", "edited", "sessionApproved"],
  direction: ["upload", "download", "relay", "out"],
  via: ["connect-prompt", "dialog", "external", "handoff", "import"],
  state: ["closed", "exited", "running", "waiting", "starting", "listening", "forwarding", "reconnecting", "needsInput", "error", "stopped"],
  kind: ["tls", "rdp-tls", "rename", "rotate", "scope", "shell", "denyNote", "password"],
  format: ["csv", "json", "jsonl"],
  protocol: ["ssh", "rdp", "vnc", "serial", "local"],
  action: ["add", "cli", "muteWriteOffer", "allow", "warn", "confirm", "typeName", "block"],
  method: ["key", "agent", "password", "shared-channel", "silent-nsis", "portable-swap", "appimage-swap", "macapp-swap", "installer", "manual",
    "nsis", "portable", "appimage", "macapp"],
};

describe("words of the audit log's codes", () => {
  it("knows every code the back end writes", () => {
    const unknown = Object.entries(BACK_END_CODES).flatMap(([field, codes]) =>
      codes.filter((code) => !KNOWN_CODES[field]?.includes(code)).map((code) => `${field}: ${code}`));
    expect(unknown).toEqual([]);
  });

  it.each(["en", "ko"])("has words for every known code in %s", (language) => {
    applyLanguage(language);
    const raw = Object.entries(KNOWN_CODES).flatMap(([field, codes]) => codes.flatMap((code) => {
      const shown = fieldValue(field, code);
      return shown === null || shown === code || /^[a-z]+\.[\w.]+$/.test(shown) ? [`${field}: ${code} -> ${shown}`] : [];
    }));
    expect(raw).toEqual([]);
  });

  it("names the other tools an import read by their own names, and leaves a free text as written", () => {
    applyLanguage("ko");
    expect(fieldValue("source", "putty")).toBe("PuTTY / KiTTY");
    expect(fieldValue("source", "orbackup")).toBe("백업 파일");
    expect(fieldValue("source", "constructor")).toBe("constructor");
    expect(fieldValue("reason", "toString")).toBe("toString");
  });
});
