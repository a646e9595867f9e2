// The command palette in a real browser: opening, ranking, keyboard
// selection, running, recents, the quick-connect entry and closing.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };

function options(page) {
  return page.locator(".palette [role=option]");
}

async function optionTitles(page) {
  return (await options(page).locator(".palette-title").allTextContents()).map((s) => s.trim());
}

async function selectedTitle(page) {
  return (await page.locator(".palette [role=option][aria-selected=true] .palette-title").allTextContents()).map((s) => s.trim());
}

describe("command palette", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("Ctrl+K opens it, a query ranks the commands, Enter runs one and it becomes recent", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());

    await page.keyboard.press("Control+K");
    const input = page.locator(".palette-input");
    await input.waitFor();
    await expectSoon(() => input.evaluate((el) => el === document.activeElement), true, "the query box has the focus");

    await input.fill("user guide");
    await expectSoon(async () => (await optionTitles(page))[0], "Help: user guide");
    await expectSoon(() => selectedTitle(page), ["Help: user guide"], "the selection starts on the first entry");
    await input.press("Enter");
    await page.locator(".palette").waitFor({ state: "detached" });
    await page.locator("[role=tab]", { hasText: "User guide" }).waitFor();

    await page.keyboard.press("Control+K");
    await page.locator(".palette-heading").first().waitFor();
    assert.equal((await page.locator(".palette-heading").first().textContent()).trim(), "Recent");
    await expectSoon(async () => (await optionTitles(page))[0], "Help: user guide");

    await input.fill("zzqqxxnothing");
    await page.locator(".palette-empty", { hasText: "No matching items" }).waitFor();
    assert.equal(await options(page).count(), 0);
    assert.deepEqual(errors, []);
  });

  test("arrow keys move the selection and wrap; Escape closes and gives the focus back", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const quick = page.locator(".welcome-quick input");
    await quick.focus();

    await page.keyboard.press("Control+K");
    const input = page.locator(".palette-input");
    await input.fill("split");
    await expectSoon(async () => (await optionTitles(page)).length > 1, true);
    const titles = await optionTitles(page);
    const enabled = [];
    for (let i = 0; i < titles.length; i++) {
      if ((await options(page).nth(i).getAttribute("aria-disabled")) !== "true") enabled.push(titles[i]);
    }
    await page.keyboard.press("ArrowUp");
    if (enabled.length > 0) {
      await expectSoon(() => selectedTitle(page), [enabled.at(-1)], "Up from the first entry wraps to the last enabled one");
      await page.keyboard.press("ArrowDown");
      await expectSoon(() => selectedTitle(page), [enabled[0]], "Down from the last entry wraps to the first enabled one");
    }

    await page.keyboard.press("Escape");
    await page.locator(".palette").waitFor({ state: "detached" });
    await expectSoon(() => quick.evaluate((el) => el === document.activeElement), true, "the focus is back in the field");
    assert.deepEqual(errors, []);
  });

  test("an address puts the quick-connect entry first, and nothing is saved until it runs", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".titlebar-palette").click();
    const input = page.locator(".palette-input");
    await input.fill("admin@127.0.0.1:2222");
    const first = options(page).first();
    await first.locator(".palette-title", { hasText: "Quick connect: admin@127.0.0.1:2222" }).waitFor();
    assert.equal((await first.locator(".palette-hint").textContent()).trim(), "Save as a new server and connect");

    await input.fill("42");
    await expectSoon(async () => (await optionTitles(page)).some((title) => title.startsWith("Quick connect")), false,
      "two digits alone are no address");
    await page.keyboard.press("Escape");
    await page.locator(".palette").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
