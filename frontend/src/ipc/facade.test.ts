import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { Channels, EVENT_NAMES } from "./channels";
import { createFacade, FACADE_GROUPS, parseMember } from "./facade";
import { installFacade } from "./install";

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend();
  delete window.varnhelm;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("channel table", () => {
  it("holds 341 request channels and 59 events in 42 groups", () => {
    const names = Object.values(Channels);
    expect(new Set(names).size).toBe(400);
    expect(EVENT_NAMES.size).toBe(59);
    expect(new Set(names.map((n) => n.split(":")[0])).size).toBe(42);
  });
});

describe("facade", () => {
  it("has 40 namespaces whose members use known channels of the right kind", () => {
    const known = new Set<string>(Object.values(Channels));
    expect(Object.keys(FACADE_GROUPS)).toHaveLength(40);
    for (const group of Object.values(FACADE_GROUPS)) {
      for (const text of group.members) {
        const info = parseMember(group.group, text);
        expect(known.has(info.channel), info.channel).toBe(true);
        expect(EVENT_NAMES.has(info.channel), info.channel).toBe(info.kind === "event");
      }
    }
  });

  it.each<[string, (f: ReturnType<typeof createFacade>) => unknown, string, unknown[]]>([
    ["ssh.connect with three arguments", (f) => f.ssh.connect("srv", 80, 24), "ssh:connect", ["srv", 80, 24]],
    ["ssh.connect with a falsy fourth", (f) => f.ssh.connect("srv", 80, 24, undefined), "ssh:connect", ["srv", 80, 24]],
    ["ssh.connect with a fourth", (f) => f.ssh.connect("srv", 80, 24, { restore: 1 }), "ssh:connect", ["srv", 80, 24, { restore: 1 }]],
    ["ssh.duplicate without its last", (f) => f.ssh.duplicate("a", "b", "c", "d", ""), "ssh:duplicate", ["a", "b", "c", "d"]],
    ["servers.moveMany without a position", (f) => f.servers.moveMany([], "g"), "servers:moveMany", [[], "g", null]],
    ["vault.reset without a confirmation", (f) => f.vault.reset(), "vault:reset", [true]],
    ["vault.reset with a confirmation", (f) => f.vault.reset("RESET"), "vault:reset", [true, "RESET"]],
    ["vault.setMasterPassword", (f) => f.vault.setMasterPassword("pw"), "vault:setMaster", ["pw"]],
    ["vault.recoveryCopy", (f) => f.vault.recoveryCopy("ABCD"), "vault:recoveryCopy", [{ code: "ABCD" }]],
    ["extpm.status without force", (f) => f.extpm.status("p1", false), "extpm:status", ["p1"]],
    ["extpm.status with force", (f) => f.extpm.status("p1", true), "extpm:status", ["p1", true]],
    ["ssh.foreground", (f) => f.ssh.foreground("s1"), "ssh:foreground", ["s1", true]],
    ["ssh.cwdDetail", (f) => f.ssh.cwdDetail("s1"), "ssh:cwd", ["s1", true]],
    ["sftp.rename with move", (f) => f.sftp.rename("c", "/a", "/b", { move: true }), "sftp:rename", ["c", "/a", "/b", true]],
    ["sftp.rename without options", (f) => f.sftp.rename("c", "/a", "/b"), "sftp:rename", ["c", "/a", "/b"]],
    ["local.rename with move", (f) => f.local.rename("/a", "/b", { move: 1 }), "local:rename", ["/a", "/b", true]],
    ["diff.write without options", (f) => f.diff.write("a", "b"), "diff:write", ["a", "b", {}]],
    ["diff.restore with options", (f) => f.diff.restore("a", "b", { x: 1 }), "diff:restore", ["a", "b", { x: 1 }]],
    ["batch.cancel without a target", (f) => f.batch.cancel("job"), "batch:cancel", ["job", null]],
    ["backup.chooseSource without a kind", (f) => f.backup.chooseSource("x"), "backup:chooseSource", ["x", "file"]],
    ["term.clipboardRead", (f) => f.term.clipboardRead(1), "term:clipboardRead", [true]],
    ["term.clipboardWrite", (f) => f.term.clipboardWrite("t", undefined), "term:clipboardWrite", ["t", false]],
    ["logs.recordings without a filter", (f) => f.logs.recordings(null), "logs:recordings", []],
    ["terminalNotify.send", (f) => f.terminalNotify.send({ tabId: "t" }), "terminal:notify", [{ tabId: "t" }]],
    ["tabs.detach passes through", (f) => f.tabs.detach({ kind: "logs" }, null, null, { kind: "new" }), "tabs:detach",
      [{ kind: "logs" }, null, null, { kind: "new" }]],
  ])("%s", async (_name, call, channel, args) => {
    backend.answer(channel, null);
    const outcome = call(createFacade());
    if (outcome instanceof Promise) await outcome;
    await flush();
    expect(backend.calls).toEqual([{ channel, args }]);
  });

  it("extpm.activity neither resolves with the result nor rejects", async () => {
    backend.on("extpm:activity", () => {
      throw "down";
    });
    await expect(createFacade().extpm.activity()).resolves.toBeUndefined();
  });

  it("sends do not wait and result requests never reject", async () => {
    const f = createFacade();
    expect(f.app.closeAnswer(true)).toBeUndefined();
    await expect(f.extpm.login("p")).resolves.toMatchObject({ ok: false, code: "not_implemented" });
    await flush();
    expect(backend.callsOf("app:closeAnswer")).toEqual([[true]]);
  });

  it("subscribes to the member's event", () => {
    const seen: unknown[] = [];
    const off = createFacade().vault.onStatus((status: unknown) => seen.push(status));
    backend.emit("vault:statusChanged", [{ unlocked: true }], "main");
    off();
    backend.emit("vault:statusChanged", [{ unlocked: false }], "main");
    expect(seen).toEqual([{ unlocked: true }]);
  });

  it.each([
    [{ paths: ["", "/tmp/a", 3, "/tmp/b"], x: 10, y: 20 }, [{ paths: ["/tmp/a", "/tmp/b"], x: 10, y: 20 }]],
    [{ paths: ["", ""], x: 1, y: 2 }, []],
    [{ paths: ["/a"], x: null, y: 2 }, []],
    [{ paths: "/a", x: 1, y: 2 }, []],
    [null, []],
  ])("hands only a valid drop payload %j to its handler", (payload, expected) => {
    const seen: unknown[] = [];
    createFacade().local.onDropPaths((p: unknown) => seen.push(p));
    backend.emit("local:dropPaths", [payload], "main");
    expect(seen).toEqual(expected);
  });
});

describe("installFacade", () => {
  it("installs once inside the desktop window and never replaces an installed facade", () => {
    expect(installFacade()).toBe(true);
    const first = window.varnhelm;
    expect(installFacade()).toBe(false);
    expect(window.varnhelm).toBe(first);
  });

  it("installs nothing outside the desktop window", () => {
    backend.framework = false;
    expect(installFacade()).toBe(false);
    expect(window.varnhelm).toBeUndefined();
  });
});
