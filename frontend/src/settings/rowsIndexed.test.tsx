import { act, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import "../logs/registerSettings";
import "../settingsPanes/registerSettings";
import "../terminalSettings/register";
import "../vault/registerSettings";
import "../diag/registerSettings";
import "../shortcutsSettings/registerSettings";
import "../extpm/registerSettings";
import "../updates/registerSettings";
import "../guard/registerSettings";
import "../ai/registerSettings";
import "../mcp/registerSettings";
import "../backup/registerSettings";
import { settle } from "../test/frameHarness";
import { openSettingsPage } from "../test/settingsHarness";
import { CATEGORIES, categoryLabel, settingRow, SETTING_ROWS } from "./settingsIndex";


beforeEach(() => {
  localStorage.clear();
});

afterEach(() => applyLanguage("en"));

const shownRows = () => [...document.querySelectorAll<HTMLElement>("[data-setting-row]")];

describe("every row the settings page shows", () => {
  it("is in the index and shows its label", { timeout: 120_000 }, async () => {
    applyLanguage("en");
    const { dialog } = await openSettingsPage("general");
    const seen: string[] = [];
    for (const category of CATEGORIES) {
      await act(async () => {
        fireEvent.click(within(dialog).getByRole("button", { name: categoryLabel(category.id) }));
        await settle();
      });
      for (const row of shownRows()) {
        const id = row.dataset.settingRow!;
        seen.push(id);
        expect(settingRow(id), `${id} is indexed`).toBeDefined();
        const label = row.querySelector(".setting-label > span")!.textContent!;
        expect(label, id).not.toBe(id);
        expect(label, id).not.toMatch(/^[a-z]+(\.[A-Za-z]+)+$/);
      }
    }
    expect(seen).toEqual(expect.arrayContaining(["logging.chainMode", "logging.anchors", "logging.key", "syslog.passphrase"]));
  });

  it("is drawn for every row of the index, in the category the index gives", { timeout: 120_000 }, async () => {
    applyLanguage("en");
    const { dialog } = await openSettingsPage("general", {
      // The agent path row shows only for a custom agent location.
      "settings:load": { ui: { language: "en" }, terminal: {}, auth: { agentSource: { path: "" } } },
      "extpm:list": { profiles: [] },
      "diff:backupsUsage": { count: 0, bytes: 0, dir: "/data/diff-backups" },
    });
    const drawn = new Map<string, string>();
    for (const category of CATEGORIES) {
      await act(async () => {
        fireEvent.click(within(dialog).getByRole("button", { name: categoryLabel(category.id) }));
        await settle();
      });
      for (const row of shownRows()) drawn.set(row.dataset.settingRow!, category.id);
    }
    const missing = SETTING_ROWS.filter((r) => drawn.get(r.id) !== r.category).map((r) => r.id);
    expect(missing).toEqual([]);
  });

  it.each<[string, string]>([
    ["anchors", "logging.anchors"],
    ["앵커", "logging.anchors"],
    ["chain seal", "logging.chainMode"],
    ["로그 키", "logging.key"],
    ["passphrase", "syslog.passphrase"],
  ])("search %j finds %s", async (query, id) => {
    applyLanguage("en");
    const { dialog } = await openSettingsPage("general");
    await act(async () => {
      fireEvent.change(within(dialog).getByRole("searchbox"), { target: { value: query } });
      await settle();
    });
    expect(shownRows().map((r) => r.dataset.settingRow)).toContain(id);
  });
});
