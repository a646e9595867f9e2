import { act, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { lacksKey } from "./AiPanel";
import { AiFeatureSection, AiProvidersSection, AiSentSection, AiShortcutSection } from "./AiSettings";
import { chatStoreOf } from "./windowStore";

let offs: (() => void)[] = [];
beforeEach(() => {
  offs = [
    registerSettingsSection({ category: "ai", groupKey: "settings.group.aiFeature", Component: AiFeatureSection }),
    registerSettingsSection({ category: "ai", groupKey: "settings.group.aiProviders", Component: AiProvidersSection }),
    registerSettingsSection({ category: "ai", groupKey: "settings.group.aiSent", Component: AiSentSection }),
    registerSettingsSection({ category: "ai", groupKey: "settings.category.shortcuts", Component: AiShortcutSection }),
  ];
});
afterEach(() => act(() => offs.forEach((off) => off())));

async function page(lang: "en" | "ko", ai: Record<string, unknown>, policyAi: Record<string, unknown> = {}, answers: Record<string, unknown> = {}) {
  applyLanguage("en");
  const p = await openSettingsPage("ai", {
    "settings:load": { ui: { language: "en" }, ai },
    "policy:get": { active: true, locked: [], ai: policyAi },
    "ai:status": policyAi.enabled === false ? { reason: "policy" } : {},
    "ai:profiles": { profiles: [{ id: "p_a", name: "Work", isDefault: true }, { id: "p_b", name: "Lab", model: "m" }] },
    "ai:setDefault": { ok: true },
    ...answers,
  });
  await act(async () => {
    applyLanguage(lang);
    await settle();
  });
  return p;
}

describe("AI settings", () => {
  it("limits screen lines to the policy and pins forced redaction, keeping the other members", async () => {
    const p = await page("en", { context: { terminalLines: 120, serverInfo: false }, redact: { ipAddresses: false }, keep: 1 }, { maxContextLines: 50, redact: { ipAddresses: true } });
    const lines = within(settingRow("ai.terminalLines")).getByRole("textbox") as HTMLInputElement;
    expect(lines.value).toBe("50");
    expect(settingRow("ai.terminalLines").textContent).toContain("10 to 200, admin policy limit 50.");
    const ip = within(settingRow("ai.redactIp")).getByRole("switch") as HTMLInputElement;
    expect(ip.checked).toBe(true);
    expect(ip.disabled).toBe(true);
    fireEvent.click(within(settingRow("ai.redactMail")).getByRole("switch"));
    const saved = await saveSettings<{ ai: Record<string, unknown> }>(p);
    expect(saved.ai).toMatchObject({ keep: 1, context: { serverInfo: false }, redact: { ipAddresses: false, emails: true } });
  });

  it("locks the main switch when the policy turns AI off and still lists the providers, in Korean", async () => {
    const p = await page("ko", { enabled: true }, { enabled: false });
    const main = within(settingRow("ai.enabled")).getByRole("switch") as HTMLInputElement;
    expect(main.checked).toBe(false);
    expect(main.disabled).toBe(true);
    expect(settingRow("ai.enabled").textContent).toContain("관리자가 AI 기능을 껐습니다.");
    expect(p.dialog.textContent).toContain("Lab");
    expect(p.dialog.textContent).toContain("m · 키 없음");
    // The placeholders as a Korean request carries them.
    expect(settingRow("ai.redactHost").textContent).toContain("[서버-1]");
    expect(settingRow("ai.redactMail").textContent).toContain("[메일-1]");
    expect(within(settingRow("ai.profiles")).getByRole("button", { name: "제공자 추가" })).toHaveProperty("disabled", true);
    fireEvent.click(within(p.dialog).getByRole("button", { name: "기본으로" }));
    await act(() => settle());
    expect(p.backend.callsOf("ai:setDefault")).toEqual([["p_b"]]);
  });

  it("lets the panel's missing-key notice go once a key is saved through Edit", async () => {
    let keys: Record<string, boolean> = {};
    const p = await page("ko", {}, {}, {
      "ai:profiles": () => ({ profiles: [{ id: "p_a", name: "Work", provider: "openai", baseUrl: "", model: "m", isDefault: true, keys }] }),
      "ai:saveProfile": (profile: unknown) => profile,
      "ai:setKey": () => { keys = { apiKey: true }; return { ok: true, keys }; },
    });
    const chat = chatStoreOf(p.store)!;
    await act(async () => { chat.startCaches(); await settle(); });
    expect(lacksKey(chat.getState().profiles, null)).toBe(true);
    fireEvent.click(within(p.dialog).getAllByRole("button", { name: "편집" })[0]!);
    await act(() => settle());
    const dialog = screen.getByRole("dialog", { name: "AI 제공자 편집" });
    fireEvent.change(within(dialog).getByLabelText("API 키"), { target: { value: "sk-new" } });
    await act(async () => { fireEvent.click(within(dialog).getByRole("button", { name: "저장" })); await settle(); });
    expect(p.backend.callsOf("ai:setKey")).toEqual([["p_a", "apiKey", "sk-new"]]);
    expect(lacksKey(chat.getState().profiles, null)).toBe(false);
  });

  it("saves the main switch at once, as the provider list is, leaving the rest of the draft for Save", async () => {
    const p = await page("en", { enabled: false, keep: 1 }, {}, {
      "settings:save": (next: Record<string, unknown>) => next,
    });
    fireEvent.click(within(settingRow("ai.redactMail")).getByRole("switch"));
    fireEvent.click(within(settingRow("ai.enabled")).getByRole("switch"));
    await act(() => settle());
    const saves = p.backend.callsOf("settings:save");
    expect(saves).toHaveLength(1);
    const sent = saves[0]![0] as { ai: Record<string, unknown> };
    expect(sent.ai).toMatchObject({ enabled: true, keep: 1 });
    expect(sent.ai.redact).toBeUndefined();
    expect((p.store.getState().settings as { ai: Record<string, unknown> }).ai.enabled).toBe(true);
    expect((within(settingRow("ai.enabled")).getByRole("switch") as HTMLInputElement).checked).toBe(true);
    // The redaction switch still waits for Save, with the switch already saved.
    expect(p.dialog.querySelector(".settings-savebar")).not.toBeNull();
    const later = await saveSettings<{ ai: Record<string, unknown> }>(p);
    expect(later.ai).toMatchObject({ enabled: true, keep: 1, redact: { emails: true } });
  });

  it("points at the terminal shortcut's own row, and the search finds it by its keys", async () => {
    const p = await page("en", {});
    const row = settingRow("ai.shortcut");
    expect(row.textContent).toContain("Create or explain a command in the terminal");
    expect(row.textContent).toContain("edit \"Ask AI in the terminal\" in Settings > Shortcuts.");
    expect(row.textContent).toContain("Settings > Shortcuts");
    await act(async () => {
      fireEvent.change(within(p.dialog).getByRole("searchbox"), { target: { value: "ctrl+shift+a" } });
      await settle();
    });
    expect(document.querySelector('[data-setting-row="ai.shortcut"]')).not.toBeNull();
  });
});
