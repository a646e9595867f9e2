import { applyLanguage } from "../i18n";
import {
  chipSummary, clientMax, clientWarnings, countdown, EMPTY_SCOPE, guardText, nameProblem, readClients, readStatus, rowChecked, rowLock,
  scopeSummary, serverRows, shortClientId, toggleServer, type ClientRecord, type Scope, type ServerRow,
} from "./model";

beforeEach(() => applyLanguage("en"));

const status = (patch: Record<string, unknown>) => readStatus({ enabled: true, listening: true, connections: 0, stopAllLatched: false, ...patch });

describe("the MCP chip", () => {
  it.each<[string, Record<string, unknown> | null, number, string | null]>([
    ["no status", null, 2, null],
    ["off, nothing waiting", { enabled: false, listening: false }, 0, null],
    ["off with a pairing request", { enabled: false, listening: false }, 1, "MCP 1 waiting"],
    ["on, idle", {}, 0, "MCP"],
    ["on, waiting without connections", {}, 2, "MCP · 2 waiting"],
    ["connections and waiting", { connections: 2 }, 3, "MCP connections 2 · Waiting 3"],
    ["stop-all latched", { connections: 2, stopAllLatched: true }, 3, "MCP stopped"],
  ])("%s", (_, patch, pending, text) => {
    expect(chipSummary(patch ? status(patch) : null, pending)).toEqual({ text, pending });
  });

  it("reads in Korean", () => {
    applyLanguage("ko");
    expect(chipSummary(status({ connections: 1 }), 2).text).toBe("MCP 연결 1 · 대기 2");
    expect(chipSummary(status({ enabled: false, listening: false }), 1).text).toBe("MCP 1개 대기");
  });
});

const row = (patch: Partial<ServerRow>): ServerRow => ({ id: "s1", name: "web", grade: "stage", aiBlocked: false, open: true, ...patch });
const scope = (patch: Partial<Scope>): Scope => ({ ...EMPTY_SCOPE, ...patch });

describe("scope editor rows", () => {
  it.each<[string, Partial<ServerRow>, Partial<Scope>, { blocked?: string[] } | null, boolean, string | null]>([
    ["No AI wins over everything", { aiBlocked: true, grade: "prod" }, {}, { blocked: ["prod"] }, true, "aiBlocked"],
    ["a policy-blocked grade", { grade: "dev" }, {}, { blocked: ["dev"] }, false, "policyEnv"],
    ["production until included", { grade: "prod" }, { maxGrade: "prod" }, null, false, "prod"],
    ["unset until included", { grade: "unset" }, { maxGrade: "unset" }, null, false, "unset"],
    ["above the highest environment", { grade: "stage" }, { maxGrade: "dev" }, null, false, "maxGrade"],
    ["local ranks with dev", { grade: "local" }, { maxGrade: "dev" }, null, false, null],
    ["open tabs ignore the highest environment", { grade: "stage" }, { servers: "openTabs", maxGrade: "test" }, null, false, null],
    ["included production", { grade: "prod" }, { maxGrade: "prod" }, null, true, null],
  ])("%s", (_, r, s, policy, prod, lock) => {
    expect(rowLock(row(r), scope(s), policy ? { blockedEnvironments: policy.blocked } : null, prod)).toBe(lock);
  });

  it("checks picked rows with no lock or only the grade lock, and open rows of open tabs", () => {
    const picked = scope({ serverIds: ["s1"] });
    expect(rowChecked(row({}), picked, null)).toBe(true);
    expect(rowChecked(row({}), picked, "maxGrade")).toBe(true);
    expect(rowChecked(row({}), picked, "prod")).toBe(false);
    expect(rowChecked(row({ open: false }), scope({ servers: "openTabs" }), null)).toBe(false);
    expect(rowChecked(row({}), scope({ servers: "openTabs" }), null)).toBe(true);
  });

  it("unchecking a server also drops it from the names shown", () => {
    const s = toggleServer(toggleServer(scope({ showNameFor: ["s1", "s2"] }), "s1", true), "s1", true);
    expect(s.serverIds).toEqual(["s1"]);
    expect(toggleServer(s, "s1", false)).toMatchObject({ serverIds: [], showNameFor: ["s2"] });
  });

  it("lists SSH servers sorted by name, with their grade and open tab", () => {
    const rows = serverRows([
      { id: "b", name: "나", environment: "prod" }, { id: "a", name: "가", ai: { blocked: true } },
      { id: "r", name: "rdp", protocol: "rdp" }, { id: "s", name: "tty", protocol: "serial" },
    ], new Set(["b"]));
    expect(rows).toEqual([
      { id: "a", name: "가", grade: "unset", aiBlocked: true, open: false },
      { id: "b", name: "나", grade: "prod", aiBlocked: false, open: true },
    ]);
  });

  it("summarises a scope in both languages", () => {
    const s = scope({ serverIds: ["a", "b"], tools: { read: true, run: true, screen: false } });
    expect(scopeSummary(s)).toBe("2 servers · up to Staging · Read + Run commands");
    expect(scopeSummary(scope({ servers: "openTabs", tools: { read: false, run: false, screen: false }, maxGrade: "test" })))
      .toBe("Open SSH tabs · up to Test · No tools");
    applyLanguage("ko");
    expect(scopeSummary(s)).toBe("서버 2대 · 스테이징까지 · 읽기 + 명령 실행");
  });
});

describe("names that clients report", () => {
  it("shows invisible and direction characters as their code", () => {
    expect(guardText("a\u200bb\u202e\u0007c\ufeff")).toBe("a<U+200B>b<U+202E><U+0007>c<U+FEFF>");
    expect(guardText("웹 서버 ✓")).toBe("웹 서버 ✓");
  });

  it.each<[string, ReturnType<typeof nameProblem>]>([
    ["  Work laptop  ", null], ["", "empty"], ["   ", "empty"], ["x".repeat(40), null], ["x".repeat(41), "long"],
    ["한".repeat(40), null], ["a\u200db", "invalid"], ["a\tb", "invalid"], ["a\u2066b", "invalid"],
  ])("name %j", (name, problem) => {
    expect(nameProblem(name)).toBe(problem);
  });
});

const NOW = 1_700_000_000_000;
const client = (patch: Record<string, unknown>): ClientRecord => readClients([{
  clientId: "c-ab12cd34", displayName: "Laptop", expiresAt: NOW + 30 * 86_400_000, flags: {}, ...patch,
}])[0]!;

describe("client rows", () => {
  it.each<[string, Record<string, unknown>, string[], string]>([
    ["12 hours left", { expiresAt: NOW + 12 * 3_600_000 }, ["expiresSoon"], "Expires in 1 day"],
    ["7 days left without the flag", { expiresAt: NOW + 7 * 86_400_000 }, ["expiresSoon"], "Expires in 7 days"],
    ["passed on this clock", { expiresAt: NOW - 1000 }, ["expired"], "Expired"],
    ["clock set back", { flags: { clockRolledBack: true } }, ["clock"], "The clock seems to have been set back, so this is treated as expired"],
    ["cooling and renewing", { flags: { coolingDownSec: 42 }, rotation: { state: "waiting", deadline: NOW } }, ["cooling", "rotating"],
      "Paused: it can make requests again in 42 seconds"],
  ])("%s", (_, patch, keys, first) => {
    const warnings = clientWarnings(client(patch), NOW);
    expect(warnings.map((w) => w.key)).toEqual(keys);
    expect(warnings[0]!.text).toBe(first);
  });

  it("shortens ids and caps the client limit at 8", () => {
    expect(shortClientId("c-ab12cd34")).toBe("c-ab12");
    expect(shortClientId("xyz98765")).toBe("c-xyz9");
    expect([clientMax(null), clientMax({ maxClients: 5 }), clientMax({ maxClients: 20 })]).toEqual([8, 5, 8]);
  });
});

it("counts down in minutes and seconds with its levels", () => {
  expect(countdown(NOW + 65_000, NOW)).toMatchObject({ text: "1:05 left", level: "normal" });
  expect(countdown(NOW + 30_000, NOW)).toMatchObject({ text: "Expiring soon 0:30", level: "soon" });
  expect(countdown(NOW + 9_001, NOW)).toMatchObject({ text: "Expiring soon 0:10", level: "urgent" });
  expect(countdown(NOW - 1, NOW)).toMatchObject({ text: "Expired", level: "expired", fraction: 0 });
  expect(countdown(NOW + 200_000, NOW).fraction).toBe(1);
});
