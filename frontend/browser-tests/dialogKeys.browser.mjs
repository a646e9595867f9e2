// An open modal dialog holds the keyboard in a real browser, in both
// languages: Tab and Shift+Tab cycle inside it, the menu bar, sidebar and
// tabs behind it are inert and the window's shortcuts open nothing behind
// it; closing it gives the focus back to where it was, also when one dialog
// was opened over another.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 120_000 };

/** The top dialog: the last modal one in the page. */
const topDialog = (page) => page.locator("[role=dialog][aria-modal=true]").last();

const focusInTop = (page) => page.evaluate(() => {
  const dialogs = [...document.querySelectorAll("[role=dialog][aria-modal=true]")];
  const top = dialogs[dialogs.length - 1];
  return top !== undefined && top.contains(document.activeElement) && document.activeElement !== top;
});

/** Presses `key` often enough to go round the dialog twice; the focus stays inside at every step. */
async function cycles(page, key) {
  const seen = new Set();
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press(key);
    assert.equal(await focusInTop(page), true, `${key} ${i + 1} keeps the focus inside the dialog`);
    const [name, shows] = await page.evaluate(() => {
      const el = document.activeElement;
      const box = el.getBoundingClientRect();
      return [`${el.tagName}:${el.getAttribute("aria-label") ?? el.textContent?.trim().slice(0, 30)}`, box.width > 0 && box.height > 0];
    });
    assert.equal(shows, true, `${key} ${i + 1} stops at a control that shows (${name})`);
    seen.add(name);
  }
  return seen;
}

/** Whether the window's frame (menu bar, sidebar, tabs) can be reached at all. */
const frameInert = (page) => page.evaluate(() =>
  [".menubar", ".catalogue-tree", ".frame-main"].every((s) => {
    const el = document.querySelector(s);
    return el === null || el.closest("[inert]") !== null;
  }));

for (const [language, texts] of [
  ["en", { openAbout: "Open the About window", general: "General", undo: "Undo", grip: "SPAN:Resize (Home: default size)" }],
  ["ko", { openAbout: "정보 창 열기", general: "일반", undo: "되돌리기", grip: "SPAN:크기 조절 (Home: 기본 크기)" }],
]) {
  describe(`modal dialogs and the keyboard (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language } } });
    });
    after(() => harness?.stop());

    test("About keeps Tab inside, leaves the page behind inert to keys and shortcuts, and gives the focus back", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const search = page.locator(".catalogue-search input").first();
      await search.focus();
      await runFromPalette(page, "help about", language === "en" ? "Help: about" : "도움말:");
      const about = topDialog(page);
      await about.waitFor();
      await expectSoon(() => focusInTop(page), true, "the dialog has the keyboard");

      const forward = await cycles(page, "Tab");
      assert.ok(forward.size >= 2, "Tab visits the dialog's controls");
      const backward = await cycles(page, "Shift+Tab");
      assert.deepEqual([...backward].sort(), [...forward].sort(), "Shift+Tab visits the same controls");
      assert.equal(await frameInert(page), true, "the frame behind is inert");

      // The palette's and the settings' shortcuts would open something behind the dialog.
      await page.keyboard.press("Control+K");
      await page.keyboard.press("Control+Comma");
      await page.keyboard.press("Enter");
      assert.equal(await page.locator(".palette").count(), 0);
      assert.equal(await page.locator(".settings-dialog").count(), 0);
      assert.equal(await page.locator(".server-editor").count(), 0);

      await page.keyboard.press("Escape");
      await about.waitFor({ state: "detached" });
      await expectSoon(() => search.evaluate((el) => el === document.activeElement), true, "the focus is back in the search box");
      assert.equal(await frameInert(page), false, "the frame is usable again");
      assert.deepEqual(errors, []);
    });

    test("About opened from the settings holds the keyboard over them; closing it returns to the button that opened it", TEST, async (t) => {
      const { context, page, errors, settled } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("Control+Comma");
      const settings = page.locator(".settings-dialog");
      await settings.waitFor();
      await settings.locator(".settings-category", { hasText: texts.general }).click();
      // An unsaved change, which Ctrl+S over About must not save.
      await settings.locator('[data-setting-row="general.prodBanner"] .sc-switch').click();
      await settings.locator(".settings-savebar").waitFor();
      const saved = JSON.stringify(harness.settings());
      const button = settings.getByRole("button", { name: texts.openAbout });
      await button.focus();
      await page.keyboard.press("Enter");
      await expectSoon(() => page.locator("[role=dialog][aria-modal=true]").count(), 2, "About opens over the settings");
      await expectSoon(() => focusInTop(page), true);
      await cycles(page, "Tab");
      assert.equal(await settings.evaluate((el) => el.closest("[inert]") !== null || el.querySelector(".settings-content")?.closest("[inert]") !== null), true,
        "the settings under About are inert");
      await page.keyboard.press("Control+S");
      await settled();
      assert.equal(JSON.stringify(harness.settings()), saved, "Ctrl+S over About saved nothing");

      await page.keyboard.press("Escape");
      await expectSoon(() => page.locator("[role=dialog][aria-modal=true]").count(), 1);
      await expectSoon(() => button.evaluate((el) => el === document.activeElement), true, "the focus is back on the button");
      // The settings hold the keyboard again, and their Ctrl+S saves.
      await cycles(page, "Tab");
      assert.equal(await settings.evaluate((el) => el.contains(document.activeElement)), true);
      await page.keyboard.press("Control+S");
      await settings.locator(".settings-savebar").waitFor({ state: "detached" });
      assert.notEqual(JSON.stringify(harness.settings()), saved);
      assert.deepEqual(errors, []);
    });

    test("over the settings, a dropdown's list and a notice's action stay usable", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("Control+Comma");
      const settings = page.locator(".settings-dialog");
      await settings.waitFor();
      await settings.locator(".settings-category").nth(1).click();
      const zoom = settings.locator('[data-setting-row="appearance.zoom"] [role=combobox]');
      await choose(zoom, "110");
      await expectSoon(() => zoom.getAttribute("value"), "110");
      await page.locator(".toast").getByRole("button", { name: texts.undo, exact: true }).click();
      await expectSoon(() => zoom.getAttribute("value"), "100", "the notice's Undo put the zoom back");
      assert.deepEqual(errors, []);
    });

    test("the server editor keeps Tab inside and opens nothing behind it", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await runFromPalette(page, "new server", language === "en" ? "File: new server" : "파일:");
      const editor = page.locator(".server-editor");
      await editor.waitFor();
      await expectSoon(() => focusInTop(page), true);
      const stops = await cycles(page, "Tab");
      assert.ok(stops.has(texts.grip), "the size grip is a stop named in the program's language");
      await cycles(page, "Shift+Tab");
      await page.keyboard.press("Control+K");
      assert.equal(await page.locator(".palette").count(), 0);
      assert.equal(await page.locator("[role=dialog][aria-modal=true]").count(), 1);
      assert.deepEqual(errors, []);
    });
  });
}
