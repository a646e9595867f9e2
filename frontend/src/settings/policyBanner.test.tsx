import { within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import "../settingsPanes/registerSettings";
import { openSettingsPage } from "../test/settingsHarness";

beforeEach(() => {
  localStorage.clear();
  applyLanguage("en");
});

describe("the settings page's policy banner", () => {
  it.each<[string, Record<string, unknown>, "status" | "alert" | null, string[]]>([
    ["a policy in force", { active: true, locked: ["ui.zoom"], message: "Ask the help desk.", source: "file", path: "/etc/vh/policy.json" },
      "status", ["Some settings are pinned by admin policy.", "Ask the help desk.", "/etc/vh/policy.json"]],
    ["an unusable file", { active: false, locked: [], error: "bad JSON", path: "/etc/vh/policy.json" },
      "alert", ["Couldn't apply the policy file: bad JSON", "/etc/vh/policy.json"]],
    ["no policy", { active: false, locked: [], path: "/etc/vh/policy.json" }, null, []],
  ])("shows %s above every section", async (_name, policy, role, texts) => {
    const { dialog } = await openSettingsPage("general", { "policy:get": policy });
    const banner = within(dialog).queryByRole(role ?? "status", { name: "Admin policy" });
    if (!role) {
      expect(banner).toBeNull();
      return;
    }
    for (const text of texts) expect(banner!.textContent).toContain(text);
    const firstSection = dialog.querySelector(".settings-section")!;
    expect(banner!.compareDocumentPosition(firstSection) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
