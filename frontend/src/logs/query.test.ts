import {
  activePreset, EMPTY_FILTER, filterFromInitial, hasFilters, MAX_LIMIT, nextLimit, presetRange, toQuery, withDate,
  type AuditFilter,
} from "./query";

const f = (patch: Partial<AuditFilter>): AuditFilter => ({ ...EMPTY_FILTER, ...patch });

describe("audit filter to query", () => {
  it.each<[string, Partial<AuditFilter>, number, Record<string, unknown>]>([
    ["nothing set", {}, 500, { limit: 500 }],
    ["trimmed text", { text: "  sudo rm " }, 500, { text: "sudo rm", limit: 500 }],
    ["blank text and connection are left out", { text: "   ", connId: " " }, 500, { limit: 500 }],
    ["events, level and servers", { events: ["ssh.connect", "ssh.close"], level: "warn", serverIds: ["s1"] }, 500,
      { events: ["ssh.connect", "ssh.close"], level: "warn", serverIds: ["s1"], limit: 500 }],
    ["connection and days", { connId: "c-1", from: "2026-01-02", to: "2026-01-03" }, 1000,
      { connId: "c-1", from: "2026-01-02", to: "2026-01-03", limit: 1000 }],
    ["a half-typed date is not sent", { from: "2026-01", to: "2026-01-03" }, 500, { to: "2026-01-03", limit: 500 }],
    ["the limit stays within the back end's range", {}, 99999, { limit: MAX_LIMIT }],
    ["a limit below one becomes one", {}, 0, { limit: 1 }],
  ])("%s", (_name, patch, limit, expected) => {
    expect(toQuery(f(patch), limit)).toEqual(expected);
  });

  it("steps the limit by a page up to the ceiling", () => {
    expect(nextLimit(500)).toBe(1000);
    expect(nextLimit(4800)).toBe(MAX_LIMIT);
  });

  it("knows whether any filter is set", () => {
    expect(hasFilters(EMPTY_FILTER)).toBe(false);
    expect(hasFilters(f({ level: "error" }))).toBe(true);
  });
});

describe("initial filters from other areas", () => {
  it.each<[string, unknown, Partial<AuditFilter>]>([
    ["one connection between two days", { connId: "c-9", from: "2026-03-01", to: "2026-03-02" },
      { connId: "c-9", from: "2026-03-01", to: "2026-03-02" }],
    ["servers between two days", { from: "2026-03-01", to: "2026-03-05", serverIds: ["a", "", 7, "b"] },
      { from: "2026-03-01", to: "2026-03-05", serverIds: ["a", "b"] }],
    ["events by name", { events: ["guard.check", 3, "guard.block"] }, { events: ["guard.check", "guard.block"] }],
    ["members of the wrong type are dropped", { connId: 5, from: "yesterday", serverIds: "a", events: "guard.check" }, {}],
    ["no object", null, {}],
  ])("%s", (_name, initial, expected) => {
    expect(filterFromInitial(initial)).toEqual(f(expected));
  });
});

describe("periods", () => {
  const now = new Date(2026, 2, 1, 15, 30); // 1 March 2026, local time

  it.each([
    ["all", "", ""],
    ["today", "2026-03-01", "2026-03-01"],
    ["yesterday", "2026-02-28", "2026-02-28"],
    ["7d", "2026-02-23", "2026-03-01"],
    ["30d", "2026-01-31", "2026-03-01"],
  ] as const)("%s runs from %s to %s on the local calendar", (preset, from, to) => {
    expect(presetRange(preset, now)).toEqual({ from, to });
    expect(activePreset({ from, to }, now)).toBe(preset);
  });

  it("shows no quick range as pressed for other dates", () => {
    expect(activePreset({ from: "2026-02-01", to: "2026-03-01" }, now)).toBeNull();
  });

  it("never lets the range invert", () => {
    const range = f({ from: "2026-03-01", to: "2026-03-05" });
    expect(withDate(range, "from", "2026-03-09")).toMatchObject({ from: "2026-03-09", to: "2026-03-09" });
    expect(withDate(range, "to", "2026-02-20")).toMatchObject({ from: "2026-02-20", to: "2026-02-20" });
    expect(withDate(range, "to", "")).toMatchObject({ from: "2026-03-01", to: "" });
  });
});
