// The settings framework in a real browser: opening with its shortcut,
// searching across categories, Escape's two steps, the save bar, Ctrl+S
// saving through the back end, and the question on closing unsaved edits.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };

// The switch of one settings row, found by the row's id: `input` holds its
// state, `track` is what a pointer clicks.
function rowSwitch(page, id) {
  const row = page.locator(`[data-setting-row="${id}"]`);
  return { input: row.locator("[role=switch]"), track: row.locator(".sc-switch") };
}

function dialog(page) {
  return page.locator(".settings-dialog");
}

async function openSettings(page) {
  await page.keyboard.press("Control+Comma");
  await dialog(page).waitFor();
}

describe("settings framework", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("Ctrl+comma opens the settings; a search spans categories and Escape clears it before closing", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openSettings(page);
    assert.equal(await page.locator(".settings-category[aria-current=page]").count(), 1);

    const search = page.locator(".settings-search");
    await search.fill("zoom");
    // While searching every category shows its count and the active one is no longer marked.
    await expectSoon(() => page.locator(".settings-count").count(), 13);
    await page.locator(".settings-category:not(.settings-category-dim)", { hasText: "Appearance and theme" }).waitFor();
    assert.equal(await page.locator(".settings-category[aria-current=page]").count(), 0);

    await search.fill("qqqzzzznothing");
    await page.locator(".settings-content .empty-state", { hasText: "qqqzzzznothing" }).waitFor();

    await search.press("Escape");
    await expectSoon(() => search.inputValue(), "", "Escape in a filled search box clears it");
    assert.equal(await dialog(page).count(), 1, "and leaves the dialog open");
    await search.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  test("a settings entry of the palette opens the page at its row's category and marks the row", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    await runFromPalette(page, "settings interface language", "Settings: Interface language");
    await dialog(page).waitFor();
    await page.locator('[data-setting-row="appearance.language"].setting-row-highlight').waitFor();
    await expectSoon(
      async () => (await page.locator(".settings-category[aria-current=page]").textContent())?.trim(),
      "Appearance and theme",
    );
    // While the page is open the frame's shortcuts stay away: Ctrl+K opens no palette over it.
    await page.keyboard.press("Control+K");
    await settled();
    assert.equal(await page.locator(".palette").count(), 0);
    // The mark goes after a while.
    await page.locator(".setting-row-highlight").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  test("an edit shows the save bar and Ctrl+S saves it through the back end", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openSettings(page);
    const toggle = rowSwitch(page, "general.prodBanner");
    assert.equal(await toggle.input.isChecked(), true);
    await toggle.track.click();
    await page.locator(".settings-savebar", { hasText: "You have unsaved changes." }).waitFor();

    await page.keyboard.press("Control+S");
    await page.locator(".toast", { hasText: "Settings saved." }).waitFor();
    await page.locator(".settings-savebar").waitFor({ state: "detached" });
    await expectSoon(() => harness.settings()?.ui?.showProdBanner, false, "settings.json holds the change");

    // Switching it back and undoing leaves the saved value alone.
    await toggle.track.click();
    await page.locator(".settings-savebar").getByRole("button", { name: "Undo" }).click();
    await page.locator(".settings-savebar").waitFor({ state: "detached" });
    assert.equal(await toggle.input.isChecked(), false);
    assert.deepEqual(errors, []);
  });

  test("closing with unsaved changes asks, and discarding keeps the saved settings", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const before = JSON.stringify(harness.settings());
    await openSettings(page);
    await rowSwitch(page, "general.prodBanner").track.click();
    await page.keyboard.press("Escape");
    const question = page.getByRole("dialog", { name: "Unsaved changes" });
    await question.waitFor();
    await question.getByRole("button", { name: "Keep editing" }).click();
    await question.waitFor({ state: "detached" });
    assert.equal(await dialog(page).count(), 1);

    await page.keyboard.press("Escape");
    await question.getByRole("button", { name: "Don't save" }).click();
    await dialog(page).waitFor({ state: "detached" });
    assert.equal(JSON.stringify(harness.settings()), before);
    assert.deepEqual(errors, []);
  });
});

// The window's own title bar is chosen when the window is made; its row says when a change shows.
for (const [language, search, nextStart] of [
  ["en", "title bar", "Takes effect the next time Varnhelm starts."],
  ["ko", "제목 표시줄", "다음에 Varnhelm을 시작할 때 적용됩니다."],
]) {
  describe(`the title bar row (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ locale: language === "ko" ? "ko_KR.UTF-8" : "en_US.UTF-8", settings: { ui: { language } } });
    });
    after(() => harness.stop());

    test("says that a change takes effect at the next start", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await openSettings(page);
      await page.locator(".settings-search").fill(search);
      const row = page.locator('[data-setting-row="general.titlebar"]');
      await expectSoon(() => row.locator(".setting-description").textContent(), nextStart, "the row names the next start");
      assert.deepEqual(errors, []);
    });
  });
}
