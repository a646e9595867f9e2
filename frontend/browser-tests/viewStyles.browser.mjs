// Each view opened first on a fresh page, before any other: a view whose
// sheet only another view brings shows controls in the browser's own look,
// fields that run past its edge and controls over one another; and a tip of the rail never
// stays over what opened above it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { controlFaults } from "./layout.mjs";

const TEST = { timeout: 240_000 };
const VIEWS = "[role=dialog], [role=tabpanel], .sidebar, .menu";

/** The views shown once what a click started has loaded and been answered. */
async function shownFaults(page, settled) {
  await settled();
  await page.locator(".view-loading").first().waitFor({ state: "detached" });
  await settled();
  return controlFaults(page, VIEWS);
}

/** Opens `open` on a fresh page of its own, then the faults of what it shows, each line led by `what`. */
async function firstOpened(harness, what, open) {
  const { context, page, errors, settled } = await openFrame(harness);
  try {
    await open(page);
    const faults = await shownFaults(page, settled);
    assert.deepEqual(errors, [], what);
    return faults.map((f) => `${what}: ${f}`);
  } finally {
    await context.close();
  }
}

/** The labels of the enabled items of each title-bar menu, as [menu, item]. */
async function menuItems(harness) {
  const { context, page } = await openFrame(harness);
  try {
    const items = [];
    const menus = page.locator(".menubar-menu > button");
    for (let i = 0; i < (await menus.count()); i++) {
      await menus.nth(i).click();
      const menu = (await menus.nth(i).textContent()).trim();
      for (const label of await page.locator(".menu [role=menuitem]:not([disabled]) > span:first-child").allTextContents()) {
        items.push([menu, label.trim()]);
      }
      await menus.nth(i).click();
    }
    return items;
  } finally {
    await context.close();
  }
}

describe("views opened first", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ settings: { ui: { language: "en" }, terminal: { renderer: "dom" } } });
  });
  after(() => harness.stop());

  test("each view of the rail is laid out whole", TEST, async () => {
    const { context, page } = await openFrame(harness);
    const rail = await page.locator(".rail .rail-button").evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
    await context.close();
    assert.ok(rail.length >= 8, rail.join());
    const faults = [];
    for (const label of rail) {
      faults.push(...(await firstOpened(harness, `rail ${label}`, (p) => p.locator(`.rail .rail-button[aria-label="${label}"]`).click())));
    }
    assert.deepEqual(faults, []);
  });

  test("each view of the title-bar menus is laid out whole", TEST, async () => {
    const items = (await menuItems(harness)).filter(([, label]) => !/^Quit/.test(label));
    assert.ok(items.length >= 20, JSON.stringify(items));
    const faults = [];
    for (const [menu, label] of items) {
      faults.push(...(await firstOpened(harness, `${menu} > ${label}`, async (p) => {
        await p.locator(".menubar-menu > button", { hasText: menu }).click();
        await p.locator(".menu [role=menuitem]", { hasText: label }).first().click();
      })));
    }
    assert.deepEqual(faults, []);
  });

  test("a rail tip still hovered goes when a dialog or menu opens over it", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const button = page.locator(".rail .rail-button").last();
    const shown = () => page.evaluate(() => !document.getElementById("app-tip").hidden);
    await button.hover();
    await expectSoon(shown, true, "hovering shows the tip");
    await page.keyboard.press("Control+Comma");
    await page.locator(".settings-dialog").waitFor();
    assert.equal(await shown(), false, "the tip is not left over the dialog");
    await page.keyboard.press("Escape");
    await page.locator(".settings-dialog").waitFor({ state: "detached" });
    await page.locator(".menubar-menu > button").first().click();
    await page.locator(".menu[role=menu]").waitFor();
    await button.hover({ force: true });
    assert.equal(await shown(), false, "nor over a menu");
    assert.deepEqual(errors, []);
  });

  test("each settings page, and the dialogs its buttons open, are laid out whole", TEST, async () => {
    const { context, page } = await openFrame(harness);
    await page.keyboard.press("Control+Comma");
    await page.locator(".settings-category").first().waitFor();
    const categories = (await page.locator(".settings-category").allTextContents()).map((s) => s.trim());
    await context.close();
    assert.ok(categories.length >= 13, categories.join());
    const openCategory = async (p, category) => {
      await p.keyboard.press("Control+Comma");
      await p.locator(".settings-category", { hasText: category }).first().click();
    };
    const faults = [];
    for (const category of categories) faults.push(...(await firstOpened(harness, `Settings > ${category}`, (p) => openCategory(p, category))));
    // Dialogs opened from a settings page before any view that shares their sheet.
    for (const [category, button] of [["AI", "Add provider"], ["Connection and security", "Add rule"]]) {
      faults.push(...(await firstOpened(harness, `Settings > ${category} > ${button}`, async (p) => {
        await openCategory(p, category);
        await p.locator(".settings-content button", { hasText: button }).first().click();
        await p.locator("[role=dialog]").nth(1).waitFor();
      })));
    }
    assert.deepEqual(faults, []);
  });
});
