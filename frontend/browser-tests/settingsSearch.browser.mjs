// The settings search in a real browser, in both languages: every row the
// page shows, in every category, is found by the label it shows, and the
// SSH agent rows by "agent".
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 240_000 };

/** Every row of every category, with the label it shows (its badges left out). */
async function shownRows(settings) {
  const rows = new Map();
  const categories = settings.locator(".settings-category");
  const count = await categories.count();
  for (let i = 0; i < count; i++) {
    await categories.nth(i).click();
    await settings.locator(".settings-category[aria-current=page]").nth(0).waitFor();
    const found = await settings.locator("[data-setting-row]").evaluateAll((els) => els.map((el) => {
      const label = el.querySelector(".setting-label > span").cloneNode(true);
      for (const badge of label.querySelectorAll(".badge")) badge.remove();
      return [el.dataset.settingRow, label.textContent.trim()];
    }));
    for (const [id, label] of found) rows.set(id, label);
  }
  return rows;
}

for (const language of ["en", "ko"]) {
  describe(`settings search by visible labels (${language})`, () => {
    let harness;
    before(async () => {
      // A custom agent location shows the agent path row too.
      harness = await startHarness({ settings: { ui: { language }, auth: { agentSource: { path: "" } } } });
    });
    after(() => harness?.stop());

    test("searching the label a row shows finds that row, for every row of the page", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("Control+Comma");
      const settings = page.locator(".settings-dialog");
      await settings.waitFor();
      const rows = await shownRows(settings);
      assert.ok(rows.size > 200, `the page shows its rows (${rows.size})`);

      const search = settings.locator(".settings-search");
      const missed = [];
      for (const [id, label] of rows) {
        assert.notEqual(label, "", `${id} shows a label`);
        await search.fill(label);
        // The page renders the query's matches, or says none match.
        await settings.locator(".settings-content .empty-state, [data-setting-row]").first().waitFor();
        if ((await settings.locator(`[data-setting-row="${id}"]`).count()) === 0) missed.push(`${id}: ${label}`);
      }
      assert.deepEqual(missed, []);

      await search.fill("agent");
      await expectSoon(() => settings.locator('[data-setting-row="auth.agentSource"]').count(), 1, "\"agent\" finds the agent location");
      assert.deepEqual(errors, []);
    });
  });
}
