// The window's own tool tip in a real browser, in English and Korean: it
// shows for a tab, a server row and a button (a disabled one too), and is
// gone once a menu or a dialog opens; no element under the pointer carries a
// title, whose tip the web engine would show over what opened.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 120_000 };

const TEXT = {
  en: { locale: "en_US.UTF-8", guide: "User guide", addServer: "Add new server" },
  ko: { locale: "ko_KR.UTF-8", guide: "사용 설명서", addServer: "새 서버 추가" },
};

const SERVERS = {
  version: 1,
  groups: [{ id: "g-web", name: "Web", parentId: null, order: 0 }],
  servers: [{ id: "s-a", name: "alpha", host: "alpha.test", port: 22, username: "root", groupId: "g-web", order: 0, tags: ["edge"] }],
};

/** The text of the shown tip, or null while none shows. */
function shownTip(page) {
  return page.evaluate(() => {
    const tip = document.getElementById("app-tip");
    return tip && !tip.hidden ? tip.textContent : null;
  });
}

/** The elements under the point that carry a title attribute, as "tag.class". */
function titledAt(page, { x, y }) {
  return page.evaluate(
    ([px, py]) => document.elementsFromPoint(px, py).filter((el) => el.hasAttribute("title")).map((el) => `${el.localName}.${el.className}`),
    [x, y],
  );
}

async function centre(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "the element is laid out");
  return { x: box.x + Math.min(40, box.width / 2), y: box.y + box.height / 2 };
}

/** Moves the real pointer onto `locator` and waits for its tip; resolves with the point. */
async function hoverForTip(page, locator) {
  const at = await centre(locator);
  await page.mouse.move(at.x, at.y, { steps: 4 });
  await expectSoon(() => shownTip(page), await locator.getAttribute("data-tip"), "the element's tip shows");
  return at;
}

/** Right-clicks at `at` and checks the tip went with the menu's opening and nothing there has a title. */
async function menuTakesTip(page, at, what) {
  await page.mouse.click(at.x, at.y, { button: "right" });
  const menu = page.locator(".context-menu[role=menu]");
  await menu.waitFor();
  assert.equal(await shownTip(page), null, `no tip over the ${what}'s menu`);
  const first = await centre(menu.getByRole("menuitem").first());
  assert.deepEqual(await titledAt(page, at), [], `nothing under the pointer on the ${what} has a title`);
  assert.deepEqual(await titledAt(page, first), [], `nor on the menu's first item (${what})`);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
}

for (const [language, L] of Object.entries(TEXT)) {
  describe(`tool tips (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({
        locale: L.locale, settings: { ui: { language } }, files: { "servers.json": SERVERS },
        policy: { version: 1, message: "Ask IT first", batch: { allowed: false } },
      });
    });
    after(() => harness.stop());

    test("a tab's and a server's tips go when their menus open", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("F1");
      const tab = page.locator("[role=tab]", { hasText: L.guide });
      await tab.waitFor();
      assert.match(await tab.getAttribute("data-tip"), new RegExp(`^${L.guide}`));
      await menuTakesTip(page, await hoverForTip(page, tab), "tab");

      const server = page.locator(".catalogue-row[data-kind=server][data-id=s-a]");
      await server.waitFor();
      assert.match(await server.getAttribute("data-tip"), /^alpha\n/);
      await menuTakesTip(page, await hoverForTip(page, server), "server row");
      assert.deepEqual(errors, []);
    });

    test("a button's tip goes when the dialog it opens shows, and a tip left hovered goes under a dialog opened by key", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const add = page.getByRole("button", { name: L.addServer, exact: true });
      assert.equal(await add.getAttribute("data-tip"), L.addServer);
      const at = await hoverForTip(page, add);
      await page.mouse.click(at.x, at.y);
      const dialog = page.locator("[role=dialog][aria-modal=true]");
      await dialog.waitFor();
      assert.equal(await shownTip(page), null, "no tip over the dialog");
      assert.deepEqual(await titledAt(page, at), [], "nothing under the pointer has a title");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      // Still hovered when a shortcut opens the settings: the tip goes with it.
      await hoverForTip(page, page.locator(".rail .rail-button").last());
      await page.keyboard.press("Control+Comma");
      await page.locator(".settings-dialog").waitFor();
      assert.equal(await shownTip(page), null, "the tip is not left over the settings");
      assert.deepEqual(errors, []);
    });

    test("a disabled button still shows why in its tip", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const batch = page.locator(".rail .rail-button[disabled]");
      assert.equal(await batch.getAttribute("data-tip"), "Ask IT first");
      await hoverForTip(page, batch);
      assert.deepEqual(errors, []);
    });
  });
}
