// Settings > Shortcuts in a real browser on the real back end, in both
// languages: a chord recorded for a command is saved to the settings file and
// then runs the command, a clash blocks saving until one side is reset, and
// the terminal in front offers its scrollback commands in the palette.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, shot, startHarness } from "./harness.mjs";
import { openSettings } from "./pages.mjs";

const TEST = { timeout: 90_000 };
const L = {
  en: {
    category: "Shortcuts", change: "Change", recording: "Press the keys…", reset: "Reset", resetAll: "Reset all",
    clash: "they use the same key (Ctrl+K)", fixed: "Copy and paste in terminals", save: "Save",
    reserved: "This key is used for Copy.", palette: ["Save scrollback as text…", "Clear screen and scrollback"], shell: "Local shell",
  },
  ko: {
    category: "단축키", change: "바꾸기", recording: "키를 누르세요…", reset: "기본값으로", resetAll: "모두 기본값으로",
    clash: "같은 키(Ctrl+K)를 씁니다", fixed: "터미널에서 복사와 붙여넣기", save: "저장",
    reserved: "복사에 쓰는 키입니다.", palette: ["스크롤백을 텍스트로 저장…", "화면과 스크롤백 지우기"], shell: "로컬 셸",
  },
};

const row = (dialog, key) => dialog.locator(`[data-setting-row="shortcut.${key}"]`);

/** Presses Change on a shortcut's first chord and then `keys`. */
async function record(dialog, key, keys, l) {
  await row(dialog, key).getByRole("button", { name: new RegExp(`^${l.change}`) }).first().click();
  const recorder = row(dialog, key).getByRole("button", { name: l.recording });
  await recorder.waitFor();
  await recorder.press(keys);
}

for (const language of ["en", "ko"]) {
  const l = L[language];
  describe(`shortcut settings (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language }, terminal: { renderer: "dom" } } });
    });
    after(() => harness.stop());

    test("a recorded chord is saved and runs its command; the old one no longer does", TEST, async (t) => {
      const { context, page, errors, settled } = await openFrame(harness);
      t.after(() => context.close());
      const dialog = await openSettings(page, l.category);
      await row(dialog, "sidebarToggle").waitFor();
      await dialog.locator('[data-setting-row="shortcuts.fixed"]', { hasText: l.fixed }).waitFor();

      await record(dialog, "sidebarToggle", "Control+Shift+Y", l);
      await row(dialog, "sidebarToggle").locator("kbd", { hasText: "Ctrl+Shift+Y" }).waitFor();
      await shot(page, `shortcuts-recorded-${language}`);
      await dialog.locator(".settings-savebar").getByRole("button", { name: l.save }).click();
      await expectSoon(() => harness.settings()?.keybindings, { sidebarToggle: "Ctrl+Shift+Y" });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      await page.locator("aside.sidebar").waitFor();
      await page.keyboard.press("Control+B");
      await settled();
      assert.equal(await page.locator("aside.sidebar").count(), 1, "the default chord no longer toggles the sidebar");
      await page.keyboard.press("Control+Shift+Y");
      await page.locator("aside.sidebar").waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    });

    test("a reserved chord is refused, a clash blocks saving and Reset all clears it", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const dialog = await openSettings(page, l.category);

      await record(dialog, "helpGuide", "Control+C", l);
      await row(dialog, "helpGuide").getByRole("alert").filter({ hasText: l.reserved }).waitFor();
      await page.keyboard.press("Escape");
      await row(dialog, "helpGuide").getByRole("button", { name: l.recording }).waitFor({ state: "detached" });
      assert.equal(await dialog.count(), 1, "Escape ends the recording, not the page");

      await record(dialog, "toolsBatch", "Control+K", l);
      const bar = dialog.locator(".settings-savebar");
      await bar.filter({ hasText: l.clash }).waitFor();
      assert.equal(await bar.getByRole("button", { name: l.save }).isDisabled(), true);
      await row(dialog, "paletteOpen").locator(".sk-clash").waitFor();
      await shot(page, `shortcuts-clash-${language}`);

      await dialog.getByRole("button", { name: l.resetAll }).click();
      await dialog.locator(".sk-clash").first().waitFor({ state: "detached" });
      await row(dialog, "toolsBatch").locator(".sk-none").waitFor();
      assert.deepEqual(errors, []);
    });

    test("the terminal in front offers saving and clearing its scrollback in the palette", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("Control+Shift+T");
      await page.locator("[role=tab][aria-selected=true]").filter({ hasText: l.shell }).waitFor();
      await page.locator(".xterm-helper-textarea:visible").first().focus();
      await page.keyboard.press("Control+Shift+P");
      await page.locator(".palette-input").fill("scrollback");
      for (const title of l.palette) await page.locator(".palette [role=option] .palette-title", { hasText: title }).waitFor();
      await shot(page, `shortcuts-palette-${language}`);
      await page.keyboard.press("Escape");
      assert.deepEqual(errors, []);
    });
  });
}
