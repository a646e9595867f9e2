import { applyLanguage } from "../i18n";
import type { TabRecord } from "../tabs/tab";
import type { AccountSummary } from "../vault/model";
import {
  agentChoices, certSource, certState, checkedSource, firstSteps, forwardLock, missingSteps, moveStep, readSteps, stepSummary,
} from "./authModel";
import { passphraseAnswer, passphrasePromptView } from "./passphrasePrompt";
import { formatLabel, importNotes, keyRows, keyTypeLabel, openSessions, serverChoices, sessionFor, shortFingerprint, sortKeyRows } from "./model";

beforeEach(() => applyLanguage("en"));

const key = (id: string, patch: Partial<AccountSummary> = {}): AccountSummary => ({
  id, serverId: null, username: id, kind: "key", hasPrivateKey: true, hasSecret: false, ...patch,
});

describe("labels", () => {
  it.each([
    [{ type: "ssh-ed25519" }, "Ed25519"],
    [{ type: "ssh-rsa", bits: 3072 }, "RSA 3072"],
    [{ type: "ssh-rsa" }, "RSA"],
    [{ type: "ecdsa-sha2-nistp384", bits: 384 }, "ECDSA P-384"],
    [{ type: "sk-ssh-ed25519@openssh.com" }, "sk-ssh-ed25519@openssh.com"],
  ])("names the key type %j as %s", (meta, label) => {
    expect(keyTypeLabel(meta)).toBe(label);
  });

  it("names the formats and shortens fingerprints longer than 24 characters", () => {
    expect(["openssh", "pem-pkcs1", "pem-sec1", "pkcs8", "ppk2", "ppk3"].map(formatLabel)).toEqual([
      "OpenSSH", "PEM (PKCS#1)", "PEM (SEC1)", "PKCS#8", "PuTTY PPK v2", "PuTTY PPK v3",
    ]);
    expect(shortFingerprint("A".repeat(24))).toBe("A".repeat(24));
    expect(shortFingerprint("A".repeat(25))).toBe(`${"A".repeat(23)}…`);
  });

  it("lists servers after the pick prompt, by name or host", () => {
    const servers = [
      { id: "b", name: "", host: "beta.example", port: 2222 },
      { id: "a", name: "alpha", host: "10.0.0.5", port: 22 },
    ];
    expect(serverChoices(servers).map((c) => c.label)).toEqual(["Select a server…", "alpha (10.0.0.5)", "beta.example (beta.example:2222)"]);
  });
});

describe("import notes", () => {
  it("lists the conversion, encryption, permission and certificate notes in order", () => {
    const all = { format: "ppk3", encrypted: true, meta: null, looseMode: true, certFound: true };
    expect(importNotes(all, "store").map((n) => [n.tone, n.text])).toEqual([
      ["info", "This is a PuTTY PPK v3 key. Importing converts it to the OpenSSH format."],
      ["info", "This key is protected by a passphrase."],
      ["warning", "The key file can be read by other users. Restrict its permissions."],
      ["info", "A certificate for this key (-cert.pub) is next to the file."],
    ]);
    expect(importNotes(all, "reference")[0]!.text).toBe("This is a PuTTY PPK v3 key. The file is left as it is and read when connecting.");
    expect(importNotes({ format: "openssh", encrypted: false, meta: null }, "store")).toEqual([]);
  });
});

describe("key rows", () => {
  const servers = [{ id: "s1", name: "web", host: "w", port: 22 }, { id: "s2", name: "", host: "Api.example", port: 22 }];
  const accounts = [
    key("a", { serverId: "s1" }),
    key("b"),
    key("c", { serverId: "s2" }),
    key("p", { kind: "password", serverId: "s1" }),
    key("d", { serverId: "gone" }),
  ];

  it("keeps key accounts and sorts rows without a server last when ascending", () => {
    const rows = keyRows(accounts, servers);
    expect(rows.map((r) => r.account.id)).toEqual(["a", "b", "c", "d"]);
    expect(sortKeyRows(rows, "server", true).map((r) => r.account.id)).toEqual(["c", "a", "b", "d"]);
    expect(sortKeyRows(rows, "server", false).map((r) => r.account.id).slice(0, 2)).toEqual(["b", "d"]);
  });

  it("finds the first connected SSH terminal of a server in tab order", () => {
    const tab = (id: string, patch: Partial<TabRecord>): TabRecord => ({ id, kind: "terminal", serverId: "s1", title: id, state: "connected", ...patch });
    const sessions = openSessions([
      tab("1", { state: "connecting", sessionId: "x0" }),
      tab("2", { transport: "serial", sessionId: "x1" }),
      tab("3", { kind: "sftp", sessionId: "x2" }),
      tab("4", { serverId: "s2", sessionId: "y1" }),
      tab("5", { sessionId: "x3" }),
      tab("6", { sessionId: "x4" }),
    ]);
    expect(sessions).toEqual([{ serverId: "s2", sessionId: "y1" }, { serverId: "s1", sessionId: "x3" }, { serverId: "s1", sessionId: "x4" }]);
    expect(sessionFor(sessions, "s1")).toBe("x3");
    expect(sessionFor(sessions, "s3")).toBeNull();
    expect(sessionFor(sessions, null)).toBeNull();
  });
});

describe("certificate state", () => {
  const now = 1_700_000_000;
  it.each([
    [{ validAfter: now + 1, validBefore: null }, "notYet"],
    [{ validAfter: 0, validBefore: now }, "expired"],
    [{ validAfter: 0, validBefore: now + 604_800 }, "soon"],
    [{ validAfter: 0, validBefore: now + 604_801 }, "valid"],
    [{ validAfter: 0, validBefore: null }, "valid"],
  ])("%j is %s", (cert, state) => {
    expect(certState(cert, now)).toBe(state);
  });

  it("sends the trimmed path before pasted text, and nothing for blanks", () => {
    expect(certSource(" ~/c.pub ", "ssh-ed25519-cert-v01 AAA")).toEqual({ path: "~/c.pub" });
    expect(certSource("  ", " ssh-ed25519-cert-v01 AAA\n")).toEqual({ text: "ssh-ed25519-cert-v01 AAA" });
    expect(certSource(" ", "\n")).toBeNull();
  });
});

describe("sign-in steps", () => {
  it.each([
    ["key", ["publickey", "password"], "Key → Password"],
    ["agent", ["agent", "password"], "SSH agent → Password"],
    ["password", ["password", "keyboard-interactive"], "Password → Additional authentication (OTP, etc.)"],
  ])("a %s server starts with %j", (method, steps, summary) => {
    expect(firstSteps(method)).toEqual(steps);
    expect(stepSummary(steps)).toBe(summary);
  });

  it("moves, reads and completes step lists", () => {
    expect(moveStep(["a", "b", "c"], 2, -1)).toEqual(["a", "c", "b"]);
    expect(moveStep(["a", "b"], 0, -1)).toEqual(["a", "b"]);
    expect(readSteps(["password"])).toEqual([]);
    expect(readSteps(["agent", 3, "password"])).toEqual(["agent", "password"]);
    expect(missingSteps(["password", "agent"])).toEqual(["publickey", "keyboard-interactive"]);
  });
});

describe("agent location", () => {
  it.each([
    [{ windows: false, customAllowed: true }, ["inherit", "auto", "env", "custom"], "Global setting (Automatic)"],
    [{ windows: true, customAllowed: false, globalSource: "pageant" }, ["inherit", "auto", "env", "pageant", "openssh-win"], "Global setting (Pageant)"],
    [{ windows: false, customAllowed: true, globalSource: { path: "/a" } }, ["inherit", "auto", "env", "custom"], "Global setting (Custom)"],
    [{ windows: false, customAllowed: true, globalSource: "odd" }, ["inherit", "auto", "env", "custom"], "Global setting (odd)"],
  ])("with %j offers %j", (options, values, inherit) => {
    const choices = agentChoices(options);
    expect(choices.map((c) => c.value)).toEqual(values);
    expect(choices[0]!.label).toBe(inherit);
  });

  it("checks the server's source, else the global one, else auto", () => {
    expect(checkedSource({ path: "/s" }, "env")).toEqual({ path: "/s" });
    expect(checkedSource(undefined, "env")).toBe("env");
    expect(checkedSource(undefined, undefined)).toBe("auto");
  });

  it("locks forwarding only on an explicit false, with the admin's message when there is one", () => {
    expect(forwardLock({ auth: { allowAgentForwarding: true } })).toBeNull();
    expect(forwardLock({ auth: {} })).toBeNull();
    expect(forwardLock({ auth: { allowAgentForwarding: false } })).toBe("Turned off by your admin policy");
    expect(forwardLock({ auth: { allowAgentForwarding: false }, message: "Ask IT" })).toBe("Ask IT");
  });
});

describe("key passphrase prompt", () => {
  const base = { username: "root", host: "web", keyLabel: "id_ed25519", attempt: 2, maxAttempts: 3 };

  it.each([
    [{ reason: "storedWrong" }, "The saved passphrase does not fit", "warning", "The passphrase saved in the vault for root@web does not open the key. Enter the new passphrase."],
    [{ reason: "wrong" }, "Incorrect passphrase", "warning", "Try again (2 of 3)."],
    [{ reason: "first" }, "Key passphrase", "plain", "root@web: id_ed25519"],
  ])("for %j shows its title and note", (patch, title, tone, note) => {
    const view = passphrasePromptView({ ...base, ...patch });
    expect([view.title, view.note.tone, view.note.text]).toEqual([title, tone, note]);
  });

  it("offers the remember choices the connection allows", () => {
    const shown = (p: object) => passphrasePromptView({ ...base, ...p });
    expect(shown({}).choices.map((c) => c.value)).toEqual(["none"]);
    expect(shown({ rememberDefault: true }).preselected).toBe("none");
    const noMaster = shown({ canRemember: true, rememberDefault: true });
    expect(noMaster.choices.map((c) => [c.value, c.label, c.disabled])).toEqual([
      ["none", "Use once", false], ["session", "Remember until the app closes", false], ["vault", "Save in the vault (needs a master password)", true],
    ]);
    expect(noMaster.preselected).toBe("session");
    expect(shown({ canRemember: true, canStore: true }).choices[2]).toEqual({ value: "vault", label: "Save in the vault", disabled: false });
    expect(passphraseAnswer("pw", "none")).toEqual({ passphrase: "pw", remember: "once" });
    expect(passphraseAnswer("pw", "vault")).toEqual({ passphrase: "pw", remember: "vault" });
  });
});
