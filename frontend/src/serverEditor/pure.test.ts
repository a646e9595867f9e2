import { isHostAddress, parseAddress } from "./address";
import {
  addTags, buildRecord, changeProtocol, copyText, hasChanges, newServerDraft, sameServer, type Draft,
} from "./draft";
import { checkRule, normalizeRule, readRules, rulesProblem, type ForwardRule } from "./forwards";
import { draftChain, jumpCandidates, resolveChain } from "./jump";
import { buildLocalRecord, parseEnvText } from "./localShell";
import { cleanSerial, effectiveSerial, serialSummary, typePort } from "./serial";
import { validateDraft } from "./validate";
import type { CatalogueServer } from "../frame/catalogue";

const server = (id: string, extra: Record<string, unknown> = {}): CatalogueServer =>
  ({ id, name: id.toUpperCase(), host: `${id}.example`, port: 22, ...extra }) as CatalogueServer;

describe("address field", () => {
  it.each([
    ["root@db.example:2222", { host: "db.example", port: 2222, user: "root" }],
    ["ssh://admin@[::1]:2200/path", { host: "::1", port: 2200, user: "admin" }],
    ["RDP://win.example", { host: "win.example" }],
    ["[fe80::1]:22", { host: "fe80::1", port: 22 }],
    ["@host.example", { host: "host.example" }],
    ["user@fe80::1", { host: "fe80::1", user: "user" }],
    ["host.example:8022", { host: "host.example", port: 8022 }],
  ])("splits %s", (text, parts) => {
    expect(parseAddress(text)).toEqual(parts);
  });

  it.each([
    "fe80::1", "plain.example", "a b@c", "host:0", "host:70000", "host:22x", "[::1", "",
    // What cannot name a machine stays as typed, for the check before saving to refuse.
    "../etc", "ssh://../x", "root@..:22", "[not-v6]:22", "ssh://a@1:2:3", "-bad.example:22", "10.0.0.300:22",
  ])("leaves %j as typed", (text) => {
    expect(parseAddress(text)).toBeNull();
  });

  it.each<[string, boolean]>([
    ["db-01.example", true], ["example.com.", true], ["build_box", true], ["localhost", true], ["10.0.0.1", true],
    ["2001:db8::1", true], ["fe80::1%eth0", true], ["::ffff:10.0.0.1", true], ["한국.kr", true],
    ["..", false], ["a..b", false], ["a/b", false], ["-a", false], ["a-", false], ["10.0.0.256", false], ["1.2.3", false],
    ["[::1]", false], ["h:22", false], ["1:2:3:4:5:6:7:8:9", false], ["fe80::1%", false], ["a@b", false],
    [`${"a".repeat(63)}.example`, true], [`${"a".repeat(64)}.example`, false], [`${"abcdefghi.".repeat(26)}ab`, false],
  ])("host %j is an address: %s", (host, ok) => {
    expect(isHostAddress(host)).toBe(ok);
  });
});

describe("protocol switch", () => {
  it.each([
    [22, "rdp", 3389],
    [2200, "rdp", 2200],
    ["", "vnc", 5900],
    [22, "serial", 0],
  ] as const)("port %j to %s gives %j", (port, protocol, expected) => {
    expect(changeProtocol({ ...newServerDraft(), port }, protocol).port).toBe(expected);
  });

  it("creates a serial section and removes the protocol for SSH", () => {
    const serial = changeProtocol(newServerDraft(), "serial");
    expect(serial).toMatchObject({ protocol: "serial", serial: { port: "" } });
    expect("protocol" in changeProtocol(serial, "ssh")).toBe(false);
    expect(changeProtocol(changeProtocol(newServerDraft(), "rdp"), "ssh").port).toBe(22);
  });
});

describe("tags", () => {
  it("splits, cleans, skips duplicates without case and long tags, and stops at 20", () => {
    expect(addTags(["web"], "WEB, db \t main\nx".replace("x", "a".repeat(33)) + ",b")).toEqual(["web", "db main", "b"]);
    const many = Array.from({ length: 25 }, (_, i) => `t${i}`).join(",");
    expect(addTags([], many)).toHaveLength(20);
    expect(addTags([], "a".repeat(32))).toEqual(["a".repeat(32)]);
  });
});

describe("record built on save", () => {
  const stored: Draft = {
    id: "s1", name: "S", host: "h", port: 22, groupId: null, order: 0, via: { serverId: "j" },
    forwards: [{ id: "r", kind: "local", bindPort: 8080, targetHost: "db", targetPort: 5432 }],
    proxyCommand: { command: "nc %h %p" }, credentialId: "old", lastOs: { id: "debian" }, colour: "red",
  };

  it("clears a removed jump host, proxy command and rules with null and an empty list", () => {
    const record = buildRecord({ ...stored, via: undefined, forwards: [], proxyCommand: { command: "  " } }, stored);
    expect(record).toMatchObject({ via: null, forwards: [], proxyCommand: null, colour: "red", lastOs: { id: "debian" } });
    expect("credentialId" in record).toBe(false);
  });

  it("drops a proxy command while a jump host is chosen, and leaves absent what was never stored", () => {
    const record = buildRecord({ ...newServerDraft(), host: " h ", port: 0, proxyCommand: { command: "nc" }, via: { serverId: "j" } }, null);
    expect(record).toMatchObject({ host: "h", port: 22, authMethod: "password", via: { serverId: "j" } });
    expect("proxyCommand" in record || "forwards" in record).toBe(false);
  });

  it("sends the resources override without empty members and with the interval in range", () => {
    const record = buildRecord({ ...newServerDraft(), host: "h", monitor: { enabled: false, diskPath: "  ", intervalSec: 90 } }, null);
    expect(record.monitor).toEqual({ enabled: false, intervalSec: 60 });
    expect(buildRecord({ ...newServerDraft(), host: "h", monitor: { diskPath: "" } }, null)).not.toHaveProperty("monitor");
  });

  it("cleans the shared members: tags, blank notes, AI notes and the user name", () => {
    const record = buildRecord({ ...newServerDraft(), host: "h", username: "  ", notes: " \n", aiNotes: "  note ", tags: [] }, null);
    expect(record).not.toHaveProperty("username");
    expect(record).not.toHaveProperty("notes");
    expect(record).not.toHaveProperty("tags");
    expect(record.aiNotes).toBe("note");
  });

  it("sends RDP without SSH members and without the section when everything is at its default", () => {
    const draft = {
      ...newServerDraft(), protocol: "rdp", host: "w", port: 3389, authSteps: ["password"], terminal: { fontSize: 12 },
      rdp: { security: "auto", colorDepth: 32, monitors: { mode: "single", layout: [] } }, vnc: { quality: 1 },
    };
    const record = buildRecord(draft, null);
    expect(record).toMatchObject({ protocol: "rdp", port: 3389 });
    for (const key of ["rdp", "vnc", "authMethod", "authSteps", "terminal"]) expect(record).not.toHaveProperty(key);
    expect(buildRecord({ ...draft, rdp: { colorDepth: 16 } }, null).rdp).toEqual({ colorDepth: 16 });
  });

  it("drops host, user name and SSH-only terminal overrides of a serial entry", () => {
    const record = buildRecord({
      ...newServerDraft(), protocol: "serial", host: "x", port: 22, username: "u", via: { serverId: "j" },
      terminal: { termType: "xterm", keepaliveSec: 5, fontSize: 14 },
      serial: { port: " COM3 ", baud: null, match: { vid: 1, serialNumber: " " } },
    }, null);
    expect(record).toMatchObject({ host: "", port: 0, protocol: "serial", terminal: { fontSize: 14 }, serial: { port: "COM3", match: { vid: 1 } } });
    for (const key of ["username", "via", "authMethod"]) expect(record).not.toHaveProperty(key);
    expect(record.serial).not.toHaveProperty("baud");
  });
});

describe("unsaved changes", () => {
  const original: Draft = { id: "a", name: "A", host: "h", port: 22, username: "u", tags: ["x"] };
  it.each([
    [{ ...original, username: " u ", notes: "  " }, {}, false],
    [{ ...original, port: "" }, {}, false],
    [{ ...original, host: "h2" }, {}, true],
    [original, { tagText: "new" }, true],
    [original, { password: "pw" }, true],
  ])("draft %j with %j: %s", (draft, pending, changed) => {
    expect(hasChanges(draft, original, pending)).toBe(changed);
  });
});

describe("same server note and copy texts", () => {
  const servers = [server("a", { host: "DB.example", port: 22, username: "root" }), server("b", { host: "db.example", username: "root", via: { serverId: "a" } })];
  it("matches host without case, an empty port as 22, the user name and the jump host", () => {
    expect(sameServer({ id: "", host: "db.example", port: "", username: "root" }, servers)?.id).toBe("a");
    expect(sameServer({ id: "", host: "db.example", port: 22, username: "root", via: { serverId: "x" } }, servers)).toBeUndefined();
  });

  it.each([
    [{ host: "h", port: 2222, username: "u" }, "ssh -p 2222 u@h"],
    [{ host: "h", port: 22 }, "ssh h"],
    [{ host: "::1", port: 3390, protocol: "rdp" }, "rdp://[::1]:3390"],
    [{ protocol: "serial", serial: { port: " COM4 " } }, "COM4"],
  ])("copies %j as %s", (draft, text) => {
    expect(copyText(draft)).toBe(text);
  });
});

describe("validation", () => {
  it.each([
    [{ host: "" }, ["host"]],
    [{ host: "a b" }, ["host"]],
    [{ host: "h", port: 70000 }, ["port"]],
    [{ host: "h", port: "abc", username: "a@b" }, ["port", "username"]],
    [{ host: "h", port: 0 }, ["port"]],
    [{ host: "..", name: "x" }, ["host"]],
    [{ host: "2001:db8::1", port: 2200 }, []],
    [{ host: "h", name: "n".repeat(256) }, []],
    [{ host: "h", name: "n".repeat(257) }, ["name"]],
    [{ host: "..", name: "가".repeat(300) }, ["name", "host"]],
    [{ protocol: "serial", name: "n".repeat(257), serial: { port: "COM3" } }, ["name"]],
    [{ protocol: "serial", serial: { port: " " } }, ["serialPort"]],
    [{ protocol: "serial", serial: { port: "COM 3", baud: 45, breakMs: 5, charDelayMs: 1001, lineDelayMs: 2.5 } }, ["serialPort", "baud", "breakMs", "charDelayMs", "lineDelayMs"]],
    [{ protocol: "serial", serial: { port: "/dev/ttyUSB0", baud: 115200 } }, []],
  ])("%j has problems in %j", (draft, fields) => {
    expect(validateDraft(draft).map((p) => p.field)).toEqual(fields);
  });
});

describe("jump chains", () => {
  const list = [
    server("a", { via: { serverId: "b" } }), server("b", { via: { serverId: "c" } }), server("c"),
    server("r", { protocol: "rdp" }), server("loop", { via: { serverId: "loop" } }),
  ];
  it("resolves in connection order and reports each failure", () => {
    expect(resolveChain(list, "a")).toMatchObject({ ok: true, hops: [{ id: "c" }, { id: "b" }] });
    expect(resolveChain(list, "loop")).toMatchObject({ ok: false, error: { kind: "cycle" } });
    expect(resolveChain(list, "zz")).toMatchObject({ ok: false, error: { kind: "missing" } });
    expect(resolveChain([...list, server("x", { via: { serverId: "r" } })], "x")).toMatchObject({ ok: false, error: { kind: "notSsh" } });
    const deep = ["h1", "h2", "h3", "h4", "h5"].map((id, i, all) => server(id, i < all.length - 1 ? { via: { serverId: all[i + 1] } } : {}));
    expect(resolveChain([server("s", { via: { serverId: "h1" } }), ...deep], "s")).toMatchObject({ ok: false, error: { kind: "tooDeep", max: 4 } });
  });

  it("checks the unsaved draft in place of its stored record", () => {
    expect(draftChain(list, { id: "c", via: { serverId: "a" } })).toMatchObject({ ok: false, error: { kind: "cycle" } });
    expect(draftChain(list, { id: "", via: { serverId: "a" } })).toMatchObject({ ok: true });
    expect(draftChain(list, { id: "", via: { serverId: "r" } })).toMatchObject({ ok: false, error: { kind: "notSsh" } });
    const candidates = jumpCandidates(list, { id: "c" });
    expect(candidates.map((c) => [c.server.id, c.blocked?.kind])).toEqual([["a", "cycle"], ["b", "cycle"], ["loop", "cycle"]]);
  });
});

describe("forward rules", () => {
  const local: ForwardRule = { id: "r1", kind: "local", bindPort: 8080, targetHost: "db", targetPort: 5432 };
  it.each([
    [local, null],
    [{ ...local, bindPort: 0 }, "bindPort"],
    [{ ...local, kind: "remote", bindPort: 0 }, null],
    [{ ...local, targetHost: "" }, "targetHost"],
    [{ ...local, targetPort: 0 }, "targetPort"],
    [{ ...local, open: { scheme: "https" } }, null],
    [{ ...local, open: { scheme: "https", path: "x" } }, "open"],
    [{ ...local, open: { scheme: "HTTP" } }, "open"],
    [{ ...local, bindHost: "a\u00a0b" }, "bindHost"],
    [{ ...local, id: "a".repeat(65) }, "id"],
    [{ ...local, name: "가".repeat(67) }, "name"],
    [{ id: "d", kind: "dynamic", bindPort: 1080, targetHost: "x" }, null],
  ] as [ForwardRule, string | null][])("%j fails at %s", (rule, field) => {
    expect(checkRule(rule)?.field ?? null).toBe(field);
  });

  it("checks rules as the store cleans them", () => {
    expect(normalizeRule({ ...local, kind: "remote", name: "  ", bindHost: "127.0.0.1 ", open: { scheme: "http" } }))
      .toEqual({ id: "r1", kind: "remote", bindPort: 8080, bindHost: "127.0.0.1", targetHost: "db", targetPort: 5432 });
    expect(rulesProblem([local, { ...local, id: "r2", targetHost: "" }])).toMatchObject({ index: 1, problem: { field: "targetHost" } });
    expect(readRules([local, 5, { id: "x", bindPort: 1 }, { ...local, bindPort: 22.5 }])).toEqual([local]);
  });
});

describe("serial values", () => {
  it("takes the entry's own values, else the settings', else the built-in ones", () => {
    const values = effectiveSerial({ baud: 115200, parity: null }, { parity: "even", dataBits: 7 });
    expect(values).toMatchObject({ baud: 115200, parity: "even", dataBits: 7, stopBits: 1, enterSends: "cr" });
    expect(serialSummary(values)).toBe("115200 7E1");
  });

  it("clears the USB identity when a port is typed in, and drops an empty identity when cleaned", () => {
    expect(typePort({ port: "x", baud: 9600, match: { vid: 1 } }, "/dev/ttyS0")).toEqual({ port: "/dev/ttyS0", baud: 9600 });
    expect(cleanSerial({ port: " a ", match: {} })).toEqual({ port: "a" });
  });
});

describe("local-shell entries", () => {
  it("reads one variable from three lines and builds the record", () => {
    const env = parseEnvText("GOOD=1 2\r\n1BAD=x\n=nothing\nvarnhelm_x=y");
    expect(env).toEqual([{ name: "GOOD", value: "1 2" }]);
    expect(buildLocalRecord({ id: "", name: " L ", host: "h", port: 22, local: { shell: "", cwd: "  " }, notes: "" }, "A=b"))
      .toEqual({ id: "", name: "L", host: "", port: 0, protocol: "local", local: { env: [{ name: "A", value: "b" }] } });
  });
});
