/* The guard's settings cards on the real settings page over a fake back end. */
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { applyLanguage, translate } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import { settingRow as indexRow } from "../settings/settingsIndex";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import type { GuardStatus } from "./api";
import { GuardExceptionsCard, GuardMainCard, GuardRulesCard, GuardTableCard } from "./GuardSettings";
import { guardBackend, statusOf } from "./testing";
import { choose, optionsOf } from "../test/choose";

let offs: (() => void)[] = [];
beforeEach(() => {
  applyLanguage("en");
  guardBackend();
  offs = [
    registerSettingsSection({ category: "security", groupKey: "guard.settings.title", Component: GuardMainCard }),
    registerSettingsSection({ category: "security", groupKey: "guard.settings.gradeActionsTitle", Component: GuardTableCard }),
    registerSettingsSection({ category: "security", groupKey: "guard.settings.rulesTitle", Component: GuardRulesCard }),
    registerSettingsSection({ category: "security", groupKey: "guard.settings.exceptionsTitle", Component: GuardExceptionsCard }),
  ];
});
afterEach(() => act(() => offs.forEach((off) => off())));

const rule = (id: string, source: string, extra: Record<string, unknown> = {}) => ({
  id, name: id, enabled: true, severity: "danger", mode: "command", program: "rm", source, locked: false, active: true, ...extra,
});
const RULES = {
  builtin: [rule("git.reset-hard", "builtin", { enabled: false, name: "Hard reset" }), rule("fs.rm-root", "builtin")],
  user: [rule("user.one", "user"), rule("user.two", "user")],
  admin: [rule("admin.no-dd", "admin", { locked: true })],
  ruleSet: { builtin: 1, userHash: "u", policyHash: "p" },
};

async function openPage(guard: Record<string, unknown> = {}, status: GuardStatus = statusOf(), extra: Record<string, unknown> = {}) {
  const page = await openSettingsPage("security", {
    "settings:load": { ui: { language: "en" }, guard }, "policy:get": { active: false, locked: [] },
    "guard:status": status, "guard:rules": RULES, "guard:exceptions": [], "guard:snoozes": [], ...extra,
  });
  await act(() => settle());
  return page;
}
const cell = (grade: string, severity: string) => screen.getByRole("combobox", { name: `${grade}, ${severity}` }) as HTMLSelectElement;

describe("guard settings", () => {
  it.each([
    ["en", 1, 3, "68 rules on (65 built-in, 2 mine, 1 admin); 1 of 66 built-in rules turned off; 3 exceptions"],
    ["en", 0, 1, "69 rules on (66 built-in, 2 mine, 1 admin); 1 exception"],
    ["ko", 1, 3, "규칙 68개 사용 중(기본 제공 65개, 내 규칙 2개, 관리자 1개), 기본 제공 규칙 66개 중 1개 꺼짐, 예외 3개"],
  ] as const)("sums the status into the main row (%s, %i off, %i exceptions)", async (language, builtinDisabled, exceptions, text) => {
    await openPage({}, statusOf({ counts: { builtin: 66, builtinDisabled, user: 2, admin: 1, exceptions } }));
    act(() => applyLanguage(language));
    expect(within(settingRow("guard.enabled")).getByText(text)).toBeTruthy();
  });

  it("with the guard off in the draft disables what depends on it and keeps the rest", async () => {
    await openPage({ enabled: false });
    const disabled = (el: Element) => (el as HTMLInputElement).disabled;
    expect(disabled(within(settingRow("guard.blockProd")).getByRole("switch"))).toBe(true);
    expect(disabled(within(settingRow("guard.pasteCheck")).getByRole("switch"))).toBe(true);
    expect(disabled(within(settingRow("guard.onUncertain")).getByRole("combobox"))).toBe(true);
    expect(disabled(within(settingRow("guard.prodContextPatterns")).getByRole("textbox"))).toBe(true);
    expect(cell("Development", "Caution").disabled).toBe(true);
    expect(disabled(screen.getByRole("switch", { name: "Turn on user.one" }))).toBe(true);
    expect(disabled(within(settingRow("guard.enabled")).getByRole("switch"))).toBe(false);
    expect(disabled(within(settingRow("guard.showNotice")).getByRole("switch"))).toBe(false);
    expect(disabled(screen.getByRole("button", { name: "Add rule" }))).toBe(false);
    expect(disabled(screen.getAllByRole("button", { name: "Edit" })[0]!)).toBe(false);
  });

  it("fixes prod critical and high at block while production blocking is on, and never offers block elsewhere", async () => {
    await openPage({ blockProd: true });
    expect(cell("Production", "Critical").value).toBe("block");
    expect(cell("Production", "Critical").disabled).toBe(true);
    expect(cell("Production", "High").value).toBe("block");
    expect(cell("Production", "Caution").disabled).toBe(false);
    expect(optionsOf(cell("Production", "Caution")).map((o) => o.dataset.value)).not.toContain("block");
    expect(screen.getAllByText("Block fixed")).toHaveLength(2);
  });

  it("raises cells to the policy's minimum and marks the ones at it", async () => {
    await openPage({}, statusOf({ policy: { minAction: { dev: "confirm" } } }));
    expect(cell("Development", "Caution").value).toBe("confirm");
    expect(cell("Development", "High").value).toBe("confirm");
    const options = optionsOf(cell("Development", "Caution"));
    expect(options.filter((o) => o.getAttribute("aria-disabled") === "true").map((o) => o.dataset.value)).toEqual(["allow", "warn"]);
    expect(screen.getAllByText("Policy minimum").length).toBeGreaterThanOrEqual(3);
  });

  it("stores only the cells that differ from the default table", async () => {
    const page = await openPage();
    choose(cell("Development", "Caution"), "warn");
    expect((await saveSettings<{ guard: Record<string, unknown> }>(page)).guard.gradeActions).toEqual({ dev: { caution: "warn" } });
    choose(cell("Development", "Caution"), "allow");
    expect((await saveSettings<{ guard: Record<string, unknown> }>(page)).guard).not.toHaveProperty("gradeActions");
  });

  it("keeps the distinct production names in order and drops the member when cleared", async () => {
    const page = await openPage();
    const field = within(settingRow("guard.prodContextPatterns")).getByRole("textbox");
    fireEvent.change(field, { target: { value: "prod, live,prod,, stage " } });
    expect((await saveSettings<{ guard: Record<string, unknown> }>(page)).guard.prodContextPatterns).toEqual(["prod", "live", "stage"]);
    fireEvent.change(field, { target: { value: "" } });
    expect((await saveSettings<{ guard: Record<string, unknown> }>(page)).guard).not.toHaveProperty("prodContextPatterns");
  });

  it("finds a built-in rule by its id whatever the case", async () => {
    await openPage();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search rules" }), { target: { value: "RESET" } });
    expect(document.querySelectorAll("[data-rule]")).toHaveLength(1);
    expect(document.querySelector("[data-rule]")!.getAttribute("data-rule")).toBe("git.reset-hard");
  });

  it("disables every way to write a user rule when the policy forbids them", async () => {
    await openPage({}, statusOf({ policy: { allowUserRules: false } }));
    expect((screen.getByRole("button", { name: "Add rule" }) as HTMLButtonElement).disabled).toBe(true);
    for (const name of ["Edit", "Duplicate", "Delete", "Duplicate and edit"]) {
      for (const b of screen.getAllByRole("button", { name })) expect((b as HTMLButtonElement).disabled).toBe(true);
    }
    expect(within(settingRow("guard.rules")).getByText("Admin policy")).toBeTruthy();
  });

  it("deletes a user rule by sending the list without it, and says so when the back end refuses", async () => {
    const { backend } = await openPage();
    backend.answer("guard:saveRules", { ok: false, rules: [], errors: [{ index: 0, id: "user.two", message: "bad" }] });
    await act(async () => {
      fireEvent.click(within(document.querySelector('[data-rule="user.one"]') as HTMLElement).getByRole("button", { name: "Delete" }));
      await settle();
    });
    expect(backend.callsOf("guard:saveRules")).toEqual([[[RULES.user[1]]]]);
    expect(screen.getByText("Couldn't delete the rule.")).toBeTruthy();
    await waitFor(() => expect(backend.callsOf("guard:rules").length).toBeGreaterThan(1));
  });

  it("switches a built-in rule through its own channel", async () => {
    const { backend } = await openPage();
    backend.answer("guard:setBuiltin", { ok: true });
    await act(async () => {
      fireEvent.click(screen.getByRole("switch", { name: "Turn on fs.rm-root" }));
      await settle();
    });
    expect(backend.callsOf("guard:setBuiltin")).toEqual([["fs.rm-root", false]]);
  });

  it("opens the log viewer on the guard's events", async () => {
    const { store } = await openPage();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "View command guard events" }));
      await settle();
    });
    const logs = store.getState().layout;
    expect(JSON.stringify(logs)).toContain('"events":["guard.check","guard.resolve","guard.block","guard.snooze","guard.exception","guard.uncertain","guard.config.changed"]');
  });

  it.each([
    ["en", /^Hard reset · A tab in another window · 4 min (29|30) s left$/, "End now", "No rule is snoozed."],
    ["ko", /^Hard reset · 다른 창의 탭 · 남은 시간 4분 (29|30)초$/, "지금 끝내기", "잠시 끈 규칙이 없습니다."],
  ] as const)("lists a running snooze with its time left and ends it (%s)", async (language, line, end, none) => {
    const page = await openPage({}, statusOf(), {
      "guard:snoozes": [{ sessionId: "t9", ruleId: "git.reset-hard", untilMs: Date.now() + 270_000 }, { sessionId: "t9", ruleId: "fs.rm-root", untilMs: Date.now() - 1 }],
      "guard:endSnooze": null,
    });
    act(() => applyLanguage(language));
    const list = screen.getByRole("list", { name: language === "en" ? "Snoozed confirmations" : "잠시 끈 확인" });
    expect(within(list).getAllByRole("listitem")).toHaveLength(1);
    expect(within(list).getByRole("listitem").querySelector("span")!.textContent).toMatch(line);
    await act(async () => {
      fireEvent.click(within(list).getByRole("button", { name: end }));
      await settle();
    });
    expect(page.backend.callsOf("guard:endSnooze")).toEqual([["t9", "git.reset-hard"]]);
    expect(screen.getByText(new RegExp(`^${none}`))).toBeTruthy();
  });

  it("speaks Korean", async () => {
    await openPage();
    act(() => applyLanguage("ko"));
    expect(screen.getByRole("button", { name: "규칙 추가" })).toBeTruthy();
    expect(screen.getByRole("combobox", { name: "운영, 치명" })).toBeTruthy();
  });
});

describe("guard rows in the settings search", () => {
  it.each<[string, string[]]>([
    ["en", ["Use command guard", "Block dangerous commands on production servers", "Show the notice band at startup", "Check pasted text too",
      "When a line can't be read", "Action table", "Rule list", "Exceptions", "Guard events"]],
    ["ko", ["위험 명령 보호 사용", "운영 서버에서 위험한 명령 차단", "시작할 때 안내 띠 보기", "붙여 넣은 텍스트도 검사",
      "줄을 읽지 못했을 때", "동작 표", "규칙 목록", "예외", "보호 이벤트"]],
  ])("carry the labels their rows show (%s)", (language, labels) => {
    applyLanguage(language);
    const ids = ["guard.enabled", "guard.blockProd", "guard.showNotice", "guard.pasteCheck", "guard.onUncertain", "guard.gradeActions",
      "guard.rules", "guard.exceptions", "guard.audit"];
    expect(ids.map((id) => translate(indexRow(id)!.labelKey))).toEqual(labels);
  });
});
