import { act, cleanup, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../../i18n";
import { registerSettingsSection } from "../../settings/SettingsContext";
import { settle } from "../../test/frameHarness";
import { openSettingsPage, settingRow } from "../../test/settingsHarness";
import { AgentSettingsSection } from "./AgentSettings";

let off: () => void = () => undefined;
beforeEach(() => { off = registerSettingsSection({ category: "ai", groupKey: "settings.group.aiAgent", Component: AgentSettingsSection }); });
afterEach(() => act(() => off()));

async function page(lang: "en" | "ko", agent: Record<string, unknown>, policyAi: Record<string, unknown> = {}) {
  applyLanguage("en");
  const p = await openSettingsPage("ai", {
    "settings:load": { ui: { language: "en" }, ai: { agent } },
    "policy:get": { active: true, locked: [], ai: policyAi },
    "ai:status": {},
    "ai:profiles": { profiles: [] },
  });
  await act(async () => { applyLanguage(lang); await settle(); });
  return p;
}

const input = (id: string) => settingRow(id).querySelector("input")!;

describe("agent settings", () => {
  it("caps a limit to the policy and says a stored value is above it", async () => {
    await page("en", { enabled: true, maxSteps: 30, maxMinutes: 40 }, { agent: { maxSteps: 10 } });
    expect(input("ai.agent.maxSteps").value).toBe("10");
    expect(settingRow("ai.agent.maxSteps").textContent).toContain("Range 1 to 10. The admin policy caps it.");
    expect(settingRow("ai.agent.maxSteps").textContent).toContain("above the admin policy's cap of 10");
    expect(input("ai.agent.maxMinutes").value).toBe("40");
    expect(settingRow("ai.agent.maxMinutes").textContent).toContain("Range 1 to 120.");
    expect(input("ai.agent.usageLimit").value).toBe("200000");
  });

  it("forces writing off under a policy that forbids it, in Korean", async () => {
    await page("ko", { enabled: true, allowWrite: true }, { agent: { allowWrite: false } });
    const sw = settingRow("ai.agent.allowWrite").querySelector<HTMLInputElement>("input, button[role=switch]")!;
    expect(sw.getAttribute("aria-checked") ?? String((sw as HTMLInputElement).checked)).toBe("false");
    expect((sw as HTMLInputElement).disabled).toBe(true);
    expect(settingRow("ai.agent.allowWrite").querySelector(".badge-lock")!.getAttribute("data-tip")).toBe("관리자 정책으로 정해짐");
  });

  it("disables everything when the policy turns the agent off", async () => {
    await page("en", { enabled: true }, { agent: { enabled: false } });
    expect(settingRow("ai.agent").textContent).toContain("An admin turned off the agent.");
    expect(input("ai.agent.maxServers").disabled).toBe(true);
  });

  it("takes the user from the emergency stop row to its shortcut, in both languages", async () => {
    for (const [lang, label] of [["en", "Change it in Shortcuts"], ["ko", "단축키에서 바꾸기"]] as const) {
      const { store } = await page(lang, { enabled: true });
      await act(async () => {
        fireEvent.click(within(settingRow("ai.agent.emergency")).getByRole("button", { name: label }));
        await settle();
      });
      expect(store.getState().settingsPage?.target).toEqual({ category: "shortcuts", row: "shortcut.aiAgentStopAll" });
      cleanup();
    }
  });
});
