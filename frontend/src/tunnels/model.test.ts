import { beforeAll, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import {
  browserAddress, buildGroups, chipCounts, chipTitle, copyAddress, errorLine, formatBytes, keepOpenCounts, rowActions, savedKey, summaryText,
  trafficText, TunnelStore, type Failure, type Row, type TunnelInfo, type TunnelsApi,
} from "./model";

beforeAll(() => applyLanguage("en"));

const rule = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: "local", bindPort: 8080, targetHost: "db", targetPort: 5432, ...extra });
const tunnel = (id: string, extra: Partial<Record<keyof TunnelInfo, unknown>> = {}) => ({
  tunnelId: id, serverId: "s1", rule: rule("r1"), origin: "user", state: "listening", via: [], ...extra,
});
const server = (id: string, name: string, forwards: unknown[] = []): CatalogueServer => ({ id, name, host: `${id}.lan`, port: 22, forwards });

describe("tunnel store", () => {
  it("keeps a tunnel's place, drops one that stopped cleanly and keeps one that stopped with an error", () => {
    const store = new TunnelStore();
    store.replace([tunnel("a"), tunnel("b"), tunnel("c"), { junk: true }]);
    store.applyState(tunnel("b", { state: "error", error: { code: "connect", message: "lost" } }));
    expect(store.getSnapshot().list.map((t) => [t.tunnelId, t.state])).toEqual([["a", "listening"], ["b", "error"], ["c", "listening"]]);
    store.applyState(tunnel("a", { state: "stopped" }));
    store.applyState(tunnel("c", { state: "stopped", error: { code: "policy", message: "no" } }));
    store.applyState(tunnel("d", { state: "stopped" }));
    store.applyState(tunnel("e", { state: "starting" }));
    expect(store.getSnapshot().list.map((t) => [t.tunnelId, t.state])).toEqual([["b", "error"], ["c", "stopped"], ["e", "starting"]]);
  });

  it("replaces statistics per tunnel and ignores an empty list", () => {
    const store = new TunnelStore();
    store.applyStats([{ tunnelId: "a", activeConnections: 1, totalConnections: 3, bytesOut: 10, bytesIn: 20 }]);
    const before = store.getSnapshot();
    store.applyStats([]);
    expect(store.getSnapshot()).toBe(before);
    store.applyStats([{ tunnelId: "b", activeConnections: 0, totalConnections: 1, bytesOut: 0, bytesIn: 0 }]);
    expect([...store.getSnapshot().stats.keys()]).toEqual(["a", "b"]);
  });

  it("asks for the list once and follows both events until stopped; a failed list changes nothing", async () => {
    const listeners: { state?: (t: unknown) => void; stats?: (s: unknown) => void } = {};
    let offs = 0;
    const api = (list: Promise<unknown>): TunnelsApi => ({
      list: () => list,
      onState: (l) => ((listeners.state = l), () => void offs++),
      onStats: (l) => ((listeners.stats = l), () => void offs++),
    });
    const store = new TunnelStore();
    const stop = store.start(api(Promise.resolve([tunnel("a")])));
    await Promise.resolve();
    await Promise.resolve();
    listeners.state?.(tunnel("b"));
    listeners.stats?.([{ tunnelId: "a", activeConnections: 2, totalConnections: 2, bytesOut: 1, bytesIn: 1 }]);
    expect(store.getSnapshot().list.map((t) => t.tunnelId)).toEqual(["a", "b"]);
    expect(store.getSnapshot().stats.get("a")?.activeConnections).toBe(2);
    stop();
    expect(offs).toBe(2);
    const other = new TunnelStore();
    other.start(api(Promise.reject(new Error("down"))));
    await Promise.resolve();
    expect(other.getSnapshot().list).toEqual([]);
  });
});

describe("grouping", () => {
  const servers = [
    server("s1", " Web ", [rule("r1", { name: "web" }), rule("r2", { name: "admin" })]),
    server("s2", "", [rule("q1", { kind: "dynamic", bindPort: 1080, targetHost: undefined, targetPort: undefined })]),
    server("s3", "Alpha"),
  ];
  const read = (list: unknown[], tabs: Record<string, number> = {}, failures = new Map<string, Failure>()) => {
    const store = new TunnelStore();
    store.replace(list);
    return buildGroups(servers, store.getSnapshot().list, (id) => tabs[id] ?? 0, failures);
  };

  it("shows a saved rule with a tunnel once, saved rules without one as closed, and sorts rows and groups", () => {
    const groups = read([tunnel("tn-1", { ruleId: "r1", rule: rule("r1", { name: "web" }), state: "forwarding" })], { s1: 2 });
    expect(groups.map((g) => [g.name, g.note, g.rows.map((r) => [r.key, r.state, r.saved])])).toEqual([
      ["s2.lan", "", [["saved:s2:q1", "stopped", true]]],
      ["Web", "2 tabs", [["saved:s1:r2", "stopped", true], ["tn-1", "forwarding", true]]],
    ]);
  });

  it("notes a server without tabs only while a tunnel of it is active", () => {
    expect(read([tunnel("tn-1", { ruleId: "r1" })])[1]?.note).toBe("No tabs");
    expect(read([tunnel("tn-1", { ruleId: "r1", state: "error", error: { code: "connect", message: "" } })])[1]?.note).toBe("");
  });

  it("marks a tunnel whose rule is no longer saved as temporary, and a stopped tunnel frees its saved row", () => {
    const [, web] = read([tunnel("tn-9", { ruleId: "gone", rule: rule("gone") }), tunnel("tn-2", { ruleId: "r1", state: "stopped" })]);
    const temp = web?.rows.find((r) => r.key === "tn-9");
    expect(temp?.saved).toBe(false);
    expect(rowActions(temp!).saveAsRule).toBe(true);
    expect(web?.rows.map((r) => r.key)).toContain("saved:s1:r1");
  });

  it("groups a tunnel of a server that left the catalogue under its id", () => {
    const groups = read([tunnel("tn-1", { serverId: "zz" })]);
    expect(groups.find((g) => g.serverId === "zz")).toMatchObject({ name: "zz", inCatalogue: false });
  });

  it("shows a remembered failure on a saved row: error, its text and a free-port offer", () => {
    const failures = new Map([[savedKey("s1", "r2"), { code: "portInUse", message: "Port 8080 is already used by another program." }]]);
    const row = read([], {}, failures)[1]!.rows.find((r) => r.key === "saved:s1:r2")!;
    expect(row.state).toBe("error");
    expect(errorLine(row)).toBe("Port 8080 is already used by another program.");
    expect(rowActions(row)).toMatchObject({ open: true, freePort: true, close: false, reconnect: false });
  });
});

describe("row texts and actions", () => {
  const rowOf = (t: Record<string, unknown>, saved = true): Row => {
    const store = new TunnelStore();
    store.replace([t]);
    const info = store.getSnapshot().list[0]!;
    return { key: info.tunnelId, serverId: info.serverId, tunnel: info, rule: info.rule, state: info.state, saved };
  };

  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof rowActions>>]>([
    ["an open local tunnel with a browser setting", tunnel("a", { rule: rule("r", { open: { scheme: "http" } }) }),
      { close: true, open: false, browser: true, copy: true, reconnect: false }],
    ["a remote tunnel", tunnel("a", { rule: rule("r", { kind: "remote" }) }), { copy: false, browser: false }],
    ["a tunnel needing input", tunnel("a", { state: "needsInput" }), { close: true, reconnect: true, copy: false }],
    ["a tunnel whose port is taken", tunnel("a", { state: "error", error: { code: "portInUse", message: "" } }),
      { close: false, open: true, reconnect: true, freePort: true }],
  ])("%s", (_, t, expected) => expect(rowActions(rowOf(t))).toMatchObject(expected));

  it("writes summaries and addresses from the bound address", () => {
    const dyn = rowOf(tunnel("a", { rule: { id: "d", kind: "dynamic", bindHost: "0.0.0.0", bindPort: 1080 }, boundHost: "0.0.0.0", boundPort: 1081 }));
    expect(summaryText(dyn)).toBe("0.0.0.0:1081 (SOCKS5)");
    expect(copyAddress(dyn)).toBe("socks5h://127.0.0.1:1081");
    const web = rowOf(tunnel("a", { rule: rule("r", { open: { scheme: "https", path: "/app" } }), boundHost: "::1", boundPort: 8443 }));
    expect(summaryText(web)).toBe("This PC [::1]:8443 → db:5432");
    expect(browserAddress(web)).toBe("https://[::1]:8443/app");
    const remote = rowOf(tunnel("a", { rule: { id: "x", kind: "remote", bindPort: 0, targetPort: 3000 }, boundHost: "localhost", boundPort: 41000 }));
    expect(summaryText(remote)).toBe("Server localhost:41000 → this PC 127.0.0.1:3000");
  });

  it("shows the total only for local and dynamic tunnels that had connections", () => {
    const stats = { tunnelId: "a", activeConnections: 1, totalConnections: 5, bytesOut: 1536, bytesIn: 0 };
    expect(trafficText(rowOf(tunnel("a")), stats)).toBe("1 connection · 5 in total · Sent 1.5KB, received 0B");
    expect(trafficText(rowOf(tunnel("a", { rule: rule("r", { kind: "remote" }) })), stats)).toBe("1 connection · Sent 1.5KB, received 0B");
    expect(trafficText(rowOf(tunnel("a")), { ...stats, totalConnections: 0, bytesOut: 0 })).toBe("1 connection");
    expect(trafficText(rowOf(tunnel("a")), undefined)).toBe("0 connections");
    expect(trafficText(rowOf(tunnel("a", { state: "starting" })), stats)).toBeNull();
  });

  it.each([[999, "999B"], [1536, "1.5KB"], [1048576, "1MB"], [153600, "150KB"], [1024, "1KB"], [5 * 1024 ** 5, "5120TB"]])(
    "%d bytes read %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("status chip and keep-open notice", () => {
  const list = () => {
    const store = new TunnelStore();
    store.replace([
      tunnel("a"), tunnel("b", { state: "needsInput" }), tunnel("c", { state: "reconnecting" }),
      tunnel("d", { state: "stopped", error: { code: "x", message: "" } }), tunnel("e", { serverId: "s2", origin: "auto" }),
    ]);
    return store.getSnapshot().list;
  };

  it("counts open, attention and reconnecting tunnels", () => {
    const counts = chipCounts(list());
    expect(counts).toEqual({ open: 4, attention: 1, reconnecting: 1 });
    expect(chipTitle(counts)).toBe("4 open tunnels, 1 needs attention, 1 reconnecting. Click to open the tunnel panel");
    expect(chipCounts([]).open).toBe(0);
  });

  it("counts the tunnels that stay open when a server loses its last terminal tab", () => {
    expect(keepOpenCounts(new Set(["s1", "s2"]), new Set(["s2"]), list())).toEqual([3]);
    expect(keepOpenCounts(new Set(["s2"]), new Set(), list())).toEqual([]);
  });
});
