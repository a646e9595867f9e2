// What a new user meets in Korean: labels that keep their words whole and a
// palette that finds commands by their English names; the AI panel at its
// narrowest, the title bar of a 1000 px window and the audit table of a
// 1280 px one keep their parts apart and inside.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { aiSettings, openPanel } from "./aiTools.mjs";
import { controlFaults, crowded, textOverlaps } from "./layout.mjs";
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
    // The active tab's label starts where the others' do, its mark before it.
    const starts = await menu.getByRole("menuitemcheckbox").evaluateAll((items) => items.map((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return Math.round(range.getClientRects()[0].left);
    }));
    assert.equal(new Set(starts).size, 1, `label starts ${starts}`);
    assert.deepEqual(errors, []);
  });
});

describe("narrow places", () => {
  let korean;
  let english;
  before(async () => {
    // An in-house provider needs no key: the panel is ready without a peer, and the list names it in full.
    const ai = aiSettings("http://127.0.0.1:9/v1");
    ai.profiles[0] = { ...ai.profiles[0], name: "사내 AI 서버 (개발팀 공용 모델)", model: "a-rather-long-model-name-for-lists" };
    korean = await startHarness({ settings: { ui: { language: "ko", sidebarWidth: 200 }, ai } });
    english = await startHarness({ settings: { ui: { language: "en" } } });
  });
  after(async () => {
    await korean?.stop();
    await english?.stop();
  });

  test("the AI panel's provider list and new-chat button stay inside the narrowest panel (ko)", TEST, async (t) => {
    const { context, page, errors } = await openFrame(korean);
    t.after(() => context.close());
    const panel = await openPanel(page);
    await panel.locator(".ai-head .dropdown").waitFor();
    assert.deepEqual(await crowded(page, [".ai-head > *"], { within: "section.ai-panel" }), []);
    assert.deepEqual(errors, []);
  });

  // The English event and server names are wider than the Korean ones: the table fit in Korean and ran under the detail pane in English.
  for (const [lang, rail] of [["ko", "로그"], ["en", "Logs"]]) test(`the audit table keeps to its list beside the detail pane in a 1280 px window (${lang})`, TEST, async (t) => {
    const { context, page, errors } = await openFrame(lang === "ko" ? korean : english, { width: 1280, height: 800 });
    t.after(() => context.close());
    await page.locator(`.rail .rail-button[aria-label="${rail}"]`).click();
    await expectSoon(async () => (await page.locator(".logs-table .logs-row").count()) >= 2, true, "the start's events are listed");
    assert.deepEqual(await crowded(page, [".logs-table"], { within: ".logs-list" }), []);
    assert.deepEqual(errors, []);
  });

  // A variable's name and value fields once stayed at their own width and ran past the view.
  for (const [lang, menu, item, add] of [["ko", "도구", "일괄 실행", "변수 추가"], ["en", "Tools", "Batch run", "Add variable"]]) {
    test(`the batch command form keeps its fields apart and inside a 1000 px window (${lang})`, TEST, async (t) => {
      const { context, page, errors } = await openFrame(lang === "ko" ? korean : english, { width: 1000, height: 700 });
      t.after(() => context.close());
      await page.locator(".menubar-menu > button", { hasText: menu }).click();
      await page.locator(".menu [role=menuitem]", { hasText: item }).first().click();
      // The variables' hint under their closed heading is not shown, so it lies over nothing.
      await page.locator(".bv-options").waitFor();
      assert.deepEqual(await textOverlaps(page, ".bv-view"), []);
      await page.locator(".bv-vars summary").click();
      await page.locator(".bv-vars button", { hasText: add }).click();
      await page.locator(".bv-var input").first().waitFor();
      // The view's padding is its edge: nothing reaches under it.
      const padding = await page.locator(".bv-main").evaluate((el) => parseFloat(getComputedStyle(el).paddingRight));
      assert.deepEqual(await crowded(page, [".bv-var > *", ".bv-options > *"], { within: ".bv-main", margin: padding }), []);
      assert.deepEqual(await controlFaults(page, ".bv-view"), []);
      assert.deepEqual(await textOverlaps(page, ".bv-view"), []);
      assert.deepEqual(errors, []);
    });
  }

  // 1000 px is where the window's own engine ran out of room; this one, whose fonts are narrower, runs out nearer 860.
  for (const width of [1000, 860]) test(`a ${width} px window keeps its title bar on one line, the close button last`, TEST, async (t) => {
    const { context, page, errors } = await openFrame(english, { width, height: 700 });
    t.after(() => context.close());
    assert.deepEqual(await crowded(page, [".titlebar-brand, .menubar, .titlebar-palette, .window-buttons"], { within: ".titlebar" }), []);
    const parts = ".titlebar-brand, .menubar-menu > button, .titlebar-palette, .window-buttons > button";
    const lines = await page.evaluate((parts) => {
      const bar = document.querySelector(".titlebar").getBoundingClientRect();
      return [...document.querySelectorAll(parts)].filter((el) => el.getClientRects().length > 0).map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        // A second line starts below the bottom of the first piece's.
        const rects = [...range.getClientRects()];
        const first = Math.min(...rects.map((r) => r.bottom));
        const box = el.getBoundingClientRect();
        return { text: el.textContent.trim() || el.getAttribute("aria-label"), wraps: rects.some((r) => r.top >= first - 1), inside: box.top >= bar.top - 0.5 && box.bottom <= bar.bottom + 0.5 };
      }).filter((p) => p.wraps || !p.inside);
    }, parts);
    assert.deepEqual(lines, []);
    const close = await page.locator(".window-buttons .window-close").boundingBox();
    const last = await page.locator(".titlebar").boundingBox();
    assert.ok(Math.abs(close.x + close.width - (last.x + last.width)) <= 1, "the close button ends the title bar");
    assert.deepEqual(errors, []);
  });
});
