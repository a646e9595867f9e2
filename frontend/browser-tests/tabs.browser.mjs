// Tabs, split panes and their shortcuts in a real browser: keys go through
// the frame's key dispatch, titles reach the harness as "window:setTitle".
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { openThreeTabs, runFromPalette, selected, strip, tabTitles } from "./pages.mjs";

const TEST = { timeout: 60_000 };

describe("tabs and split panes", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("tabs open, cycle and close from the keyboard, and the window title follows the active tab", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const from = harness.ops.length;
    await openThreeTabs(page);
    await expectSoon(() => tabTitles(page, "left"), ["User guide", "Logs and audit", "Theme editor"]);
    await expectSoon(() => selected(page), ["Theme editor"]);
    await harness.waitForOp((op) => op.op === "setTitle" && op.title === "Varnhelm — Theme editor (+2)", { from });

    await page.keyboard.press("Control+Tab");
    await expectSoon(() => selected(page), ["User guide"], "the next tab wraps around");
    await harness.waitForOp((op) => op.op === "setTitle" && op.title === "Varnhelm — User guide (+2)", { from });
    await page.keyboard.press("Control+Shift+Tab");
    await expectSoon(() => selected(page), ["Theme editor"]);
    await page.keyboard.press("Alt+2");
    await expectSoon(() => selected(page), ["Logs and audit"]);
    await page.keyboard.press("Alt+9");
    await expectSoon(() => selected(page), ["Theme editor"], "9 goes to the last tab");

    await page.keyboard.press("Control+W");
    await strip(page, "left").nth(1).waitFor();
    await expectSoon(() => tabTitles(page, "left"), ["User guide", "Logs and audit"]);
    await expectSoon(() => selected(page), ["Logs and audit"], "the nearest tab before the closed one");

    await page.getByRole("button", { name: "Close User guide" }).click();
    await expectSoon(() => tabTitles(page, "left"), ["Logs and audit"]);
    await harness.waitForOp((op) => op.op === "setTitle" && op.title === "Varnhelm — Logs and audit", { from });
    await page.keyboard.press("Control+W");
    await page.locator(".welcome").waitFor();
    await harness.waitForOp((op) => op.op === "setTitle" && op.title === "Varnhelm", { from: harness.ops.length - 1 });
    assert.deepEqual(errors, []);
  });

  test("a pane splits off, takes the focus, trades tabs and joins again", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openThreeTabs(page);

    await page.keyboard.press("Control+Shift+Backslash");
    await strip(page, "right").first().waitFor();
    await expectSoon(() => tabTitles(page, "left"), ["User guide", "Logs and audit"]);
    await expectSoon(() => tabTitles(page, "right"), ["Theme editor"]);
    await expectSoon(() => page.locator(".pane.pane-focused .tabstrip").getAttribute("data-strip-pane"), "right");

    await page.keyboard.press("Control+Alt+ArrowLeft");
    await expectSoon(() => page.locator(".pane.pane-focused .tabstrip").getAttribute("data-strip-pane"), "left");
    await expectSoon(() => selected(page), ["Logs and audit", "Theme editor"]);

    await page.keyboard.press("Control+Alt+Shift+ArrowRight");
    await strip(page, "right").nth(1).waitFor();
    await expectSoon(() => tabTitles(page, "left"), ["User guide"]);
    await expectSoon(() => tabTitles(page, "right"), ["Theme editor", "Logs and audit"]);
    await expectSoon(() => page.locator(".pane.pane-focused .tabstrip").getAttribute("data-strip-pane"), "right");

    // The last tab of the left pane leaves: the right pane becomes the only one.
    await page.getByRole("button", { name: "Close User guide" }).click();
    await page.locator(".tabstrip[data-strip-pane=right]").waitFor({ state: "detached" });
    await expectSoon(() => tabTitles(page, "left"), ["Theme editor", "Logs and audit"]);

    await page.keyboard.press("Control+Shift+Backslash");
    await strip(page, "right").first().waitFor();
    await runFromPalette(page, "unsplit", "View: unsplit");
    assert.equal(await page.locator(".tabstrip[data-strip-pane=right]").count(), 0);
    await expectSoon(() => tabTitles(page, "left"), ["Theme editor", "Logs and audit"]);
    assert.deepEqual(errors, []);
  });

  test("a tab dragged along its strip selects no text, shows where it would go and lands there", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openThreeTabs(page);
    const [first, , last] = await Promise.all([0, 1, 2].map((i) => strip(page, "left").nth(i).boundingBox()));
    const label = strip(page, "left").nth(0).locator(".tab-title");
    const start = await label.boundingBox();
    await page.mouse.move(start.x + 4, start.y + start.height / 2);
    await page.mouse.down();
    // Past the middle of the last tab: the marker stands after it, at the strip's end.
    const y = first.y + first.height / 2;
    for (const x of [start.x + 30, last.x + last.width * 0.5, last.x + last.width * 0.75]) await page.mouse.move(x, y, { steps: 4 });
    const marker = page.locator("[data-insert-marker]");
    await marker.waitFor();
    const at = await marker.boundingBox();
    assert.ok(Math.abs(at.x - (last.x + last.width)) < 4, `marker at ${at.x}, strip end at ${last.x + last.width}`);
    assert.equal(await page.evaluate(() => window.getSelection()?.toString() ?? ""), "");
    await page.mouse.up();
    await marker.waitFor({ state: "detached" });
    await expectSoon(() => tabTitles(page, "left"), ["Logs and audit", "Theme editor", "User guide"]);
    assert.equal(await page.evaluate(() => window.getSelection()?.toString() ?? ""), "");
    assert.deepEqual(errors, []);
  });

  test("the only tab dragged onto a split zone does as the menu: a shell splits off a copy, the guide says why not", TEST, async (t) => {
    // Drags the only tab to the right edge of its pane, where the zone shows, and drops it there.
    const dragRight = async (page) => {
      const tab = await strip(page, "left").first().locator(".tab-title").boundingBox();
      const pane = await page.locator("[data-pane-area=left]").boundingBox();
      await page.mouse.move(tab.x + 4, tab.y + tab.height / 2);
      await page.mouse.down();
      await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2, { steps: 4 });
      await page.mouse.move(pane.x + pane.width - 40, pane.y + pane.height / 2, { steps: 4 });
      await page.locator(".drop-outline", { hasText: "Split right" }).waitFor();
      await page.mouse.up();
    };
    const guide = await openFrame(harness);
    t.after(() => guide.context.close());
    await guide.page.keyboard.press("F1");
    await expectSoon(() => tabTitles(guide.page, "left"), ["User guide"]);
    await dragRight(guide.page);
    await guide.page.locator(".toast", { hasText: "To split, this pane needs one more tab." }).waitFor();
    assert.equal(await guide.page.locator(".tabstrip[data-strip-pane=right]").count(), 0);

    const shell = await openFrame(harness);
    t.after(() => shell.context.close());
    await shell.page.keyboard.press("Control+Shift+T");
    await expectSoon(() => tabTitles(shell.page, "left"), ["Local shell"]);
    await dragRight(shell.page);
    await expectSoon(async () => [await tabTitles(shell.page, "left"), await tabTitles(shell.page, "right")], [["Local shell"], ["Local shell (2)"]]);
    assert.deepEqual([...guide.errors, ...shell.errors], []);
  });

  test("a window too narrow for two panes says so instead of splitting", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 900, height: 700 });
    t.after(() => context.close());
    await openThreeTabs(page);
    await page.keyboard.press("Control+Shift+Backslash");
    await page.locator(".toast", { hasText: "The window is too narrow to split (320px minimum per pane)" }).waitFor();
    assert.equal(await page.locator(".tabstrip[data-strip-pane=right]").count(), 0);
    assert.deepEqual(errors, []);
  });
});
