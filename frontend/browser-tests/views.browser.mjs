// What a new user meets in Korean: labels that keep their words whole and a
// palette that finds commands by their English names.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { openThreeTabs, runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };

describe("Korean views", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ settings: { ui: { language: "ko" }, terminal: { renderer: "dom" } } });
  });
  after(() => harness.stop());

  test("buttons keep their label on one line in a narrow window", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 760, height: 700 });
    t.after(() => context.close());
    await runFromPalette(page, "audit", "도구: 로그와 감사");
    await page.locator(".logs-toolbar .button").first().waitFor();
    // The text lines of each visible button, by the tops of its text's boxes.
    const broken = await page.evaluate(() => [...document.querySelectorAll(".logs-tab .button")]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return { text: el.textContent, lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };
      })
      .filter((b) => b.lines > 1));
    assert.deepEqual(broken, []);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).wordBreak), "keep-all");
    assert.deepEqual(errors, []);
  });

  test("the palette finds commands by their English names", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".welcome, .frame-main").first().waitFor();
    for (const [query, title] of [["serial", "시리얼"], ["known host", "도구: 알려진 호스트 키"], ["resource", "보기: 서버 자원"]]) {
      await page.keyboard.press("Control+K");
      const input = page.locator(".palette-input");
      await input.fill(query);
      await expectSoon(async () => (await page.locator(".palette [role=option] .palette-title").allTextContents()).some((s) => s.includes(title)),
        true, `"${query}" finds ${title}`);
      await page.keyboard.press("Escape");
      await page.locator(".palette").waitFor({ state: "detached" });
    }
    assert.deepEqual(errors, []);
  });
});

describe("many tabs", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ settings: { ui: { language: "en" }, terminal: { renderer: "dom" } } });
  });
  after(() => harness.stop());

  test("the arrows bring hidden tabs back and the All tabs menu shows whole inside the window", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 620, height: 600 });
    t.after(() => context.close());
    await openThreeTabs(page);
    const tabs = page.locator(".tabstrip [role=tab]");
    const inStrip = async (i) => {
      const [tab, box] = await Promise.all([tabs.nth(i).boundingBox(), page.locator(".tabstrip-tabs").boundingBox()]);
      return tab.x >= box.x - 1 && tab.x + tab.width <= box.x + box.width + 1;
    };
    assert.equal(await inStrip(0), false, "the first tab is hidden once the last one is active");
    const back = page.getByRole("button", { name: "Show the tabs before" });
    while (!(await inStrip(0))) {
      assert.equal(await back.isDisabled(), false);
      await back.click();
    }
    await expectSoon(() => back.isDisabled(), true, "the arrow stops at the first tab");

    await page.getByRole("button", { name: "All tabs" }).click();
    const menu = page.getByRole("menu");
    const box = await menu.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 620, `menu inside the window: ${JSON.stringify(box)}`);
    const labels = await menu.getByRole("menuitemcheckbox").evaluateAll((items) =>
      items.map((el) => ({ text: el.textContent.trim(), cut: el.scrollWidth > el.clientWidth })));
    assert.deepEqual(labels.map((l) => l.text), ["User guide", "Logs and audit", "Theme editor"]);
    assert.deepEqual(labels.filter((l) => l.cut), []);
    assert.deepEqual(errors, []);
  });
});
