// Shortcuts as the frame's key dispatch hears them in a real browser: the
// defaults, and user bindings read from the back end's settings file.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { openThreeTabs, selected } from "./pages.mjs";

const TEST = { timeout: 60_000 };

describe("default shortcuts", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("Ctrl+B hides the sidebar and shows it again", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator("aside.sidebar").waitFor();
    await page.keyboard.press("Control+B");
    await page.locator("aside.sidebar").waitFor({ state: "detached" });
    await page.keyboard.press("Control+B");
    await page.locator("aside.sidebar").waitFor();
    assert.deepEqual(errors, []);
  });
});

describe("user bindings", () => {
  let harness;
  before(async () => {
    harness = await startHarness({
      settings: { ui: { language: "en" }, keybindings: { paletteOpen: "Ctrl+Shift+K", tabGoto: "Ctrl+5" } },
    });
  });
  after(() => harness.stop());

  test("a bound chord replaces the default one, also where the frame shows it", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".titlebar-palette kbd", { hasText: "Ctrl+Shift+K" }).waitFor();

    await page.keyboard.press("Control+K");
    await settled();
    assert.equal(await page.locator(".palette").count(), 0, "the default chord no longer opens the palette");
    await page.keyboard.press("Control+Shift+K");
    await page.locator(".palette").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".palette").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });

  test("the go-to-tab binding keeps its modifiers and takes each tab's digit", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    await openThreeTabs(page, "Control+Shift+K");
    await expectSoon(() => selected(page), ["Theme editor"]);

    await page.keyboard.press("Alt+1");
    await settled();
    await expectSoon(() => selected(page), ["Theme editor"], "the default chord no longer goes to a tab");
    await page.keyboard.press("Control+1");
    await expectSoon(() => selected(page), ["User guide"]);
    await page.keyboard.press("Control+2");
    await expectSoon(() => selected(page), ["Logs and audit"]);
    assert.deepEqual(errors, []);
  });
});
