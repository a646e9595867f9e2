// A local shell in a real browser against the real back end: opened with its
// shortcut, it takes input, answers with output, follows the view's size,
// ends with "Shell ended" and Reopen when the shell exits, its process
// ends when the tab closes, and find marks the current match behind its text.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { screen, typeLine } from "./terminalTools.mjs";

const TEST = { timeout: 120_000 };

async function answer(page, command, pattern) {
  await typeLine(page, command);
  let found = null;
  await expectSoon(async () => {
    found = pattern.exec(await screen(page));
    return found !== null;
  }, true, `no answer to ${command}`);
  return found;
}

const alive = (pid) => existsSync(`/proc/${pid}`);

describe("local shell", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ settings: { ui: { language: "en" }, terminal: { renderer: "dom" } } });
  });
  after(() => harness?.stop());

  test("opens with its shortcut, types, shows output, resizes, reopens after exit and ends with its tab", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());

    await page.keyboard.press("Control+Shift+T");
    await page.locator("[role=tab][aria-selected=true]").filter({ hasText: "Local shell" }).waitFor();

    const pid = Number((await answer(page, "echo pid-$$", /^pid-(\d+)$/m))[1]);
    assert.ok(alive(pid), "the shell runs");
    await answer(page, "echo sum-$((6*7))", /^sum-42$/m);

    const wide = await answer(page, "echo wide-$(stty size | tr ' ' x)", /^wide-(\d+)x(\d+)$/m);
    await page.setViewportSize({ width: 900, height: 600 });
    await expectSoon(async () => {
      const marker = `narrow${Date.now()}`;
      const narrow = await answer(page, `echo ${marker}-$(stty size | tr ' ' x)`, new RegExp(`^${marker}-(\\d+)x(\\d+)$`, "m"));
      return Number(narrow[2]) < Number(wide[2]);
    }, true, "the shell follows the view");

    await typeLine(page, "exit 0");
    await page.getByRole("button", { name: "Reopen" }).waitFor();
    await expectSoon(async () => /^\[Shell ended\]$/m.test(await screen(page)), true, "the end is written");
    await expectSoon(() => alive(pid), false, "the exited shell is gone");

    await page.getByRole("button", { name: "Reopen" }).click();
    const again = Number((await answer(page, "echo again-$$", /^again-(\d+)$/m))[1]);
    assert.notEqual(again, pid);

    const closeTab = page.getByRole("button", { name: "Close Local shell", exact: true });
    await closeTab.click();
    // A live shell asks first; the question comes after a round trip to the back end.
    const confirm = page.getByRole("dialog").locator("[data-button=confirm]");
    await expectSoon(async () => {
      if (await confirm.isVisible().catch(() => false)) await confirm.click().catch(() => {});
      return closeTab.count();
    }, 0, "the tab closes");
    await expectSoon(() => alive(again), false, "closing the tab ends the shell");
    assert.deepEqual(errors, []);
  });

  test("find marks the current match behind its text, which stays on top", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    await page.keyboard.press("Control+Shift+T");
    await page.locator("[role=tab][aria-selected=true]").filter({ hasText: "Local shell" }).waitFor();
    await answer(page, "echo needle-$((40+2))", /needle-42/);
    await page.keyboard.press("Control+Shift+F");
    await page.locator(".terminal-find input").first().fill("needle-42");
    await expectSoon(() => page.locator(".terminal-find [role=status]").textContent(), "1/1", "the match is current");
    // What shows at the middle of the match's first cell: its character, not a box drawn over it.
    const atMatch = await page.evaluate(() => {
      const rows = document.querySelector(".xterm-rows");
      const row = [...rows.children].find((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd().endsWith("needle-42"));
      const range = document.createRange();
      const text = [...row.querySelectorAll("span")].find((s) => s.textContent.includes("needle-42")) ?? row;
      range.selectNodeContents(text);
      const start = text.textContent.indexOf("needle-42");
      const node = [...text.childNodes].find((n) => n.nodeType === Node.TEXT_NODE) ?? text.firstChild;
      range.setStart(node, Math.max(0, start));
      range.setEnd(node, Math.max(0, start) + 1);
      const box = range.getBoundingClientRect();
      // The screen's layers let the pointer through: for a moment they take it, so the topmost one answers.
      const probe = document.createElement("style");
      probe.textContent = ".xterm-screen, .xterm-screen * { pointer-events: auto !important; }";
      document.head.append(probe);
      const stack = document.elementsFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      probe.remove();
      // The first layer from the top that is the text or that paints over it (an outline alone does not).
      const painted = (el) => {
        const m = getComputedStyle(el).backgroundColor.match(/rgba?\(([^)]*)\)/);
        const alpha = m ? Number(m[1].split(",")[3] ?? 1) : 0;
        return alpha > 0.5;
      };
      const top = stack.find((el) => rows.contains(el) || painted(el));
      return { inRows: top !== undefined && rows.contains(top), tag: top ? `${top.tagName} ${top.className}` : "" };
    });
    assert.equal(atMatch.inRows, true, `the match's text is under ${atMatch.tag}`);
    assert.deepEqual(errors, []);
  });
});

describe("local shells with the WebGL renderer", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ settings: { ui: { language: "en" }, terminal: { renderer: "auto" } } });
  });
  after(() => harness?.stop());

  test("a terminal out of view gives up its WebGL canvas and takes it again when shown", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    if (!(await page.evaluate(() => !!document.createElement("canvas").getContext("webgl2")))) {
      t.skip("this browser has no WebGL 2");
      return;
    }
    const dir = mkdtempSync(join(tmpdir(), "varnhelm-shown-"));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    // The WebGL renderer draws on canvases of its own in the screen element.
    const canvases = (which) => page.locator(`.tab-view${which} .xterm-screen canvas`).count();
    const shellSays = async (file, text) => {
      await typeLine(page, `echo ${text} > ${join(dir, file)}`);
      await expectSoon(() => (existsSync(join(dir, file)) ? readFileSync(join(dir, file), "utf8") : ""), `${text}\n`, `the shell writes ${file}`);
    };

    await page.keyboard.press("Control+Shift+T");
    await shellSays("first", "one");
    await expectSoon(async () => (await canvases(":not([hidden])")) > 0, true, "the shown terminal draws with WebGL");

    await page.keyboard.press("Control+Shift+T");
    await expectSoon(() => page.locator("[role=tab]").count(), 2, "the second shell opens");
    await shellSays("second", "two");
    await expectSoon(() => canvases("[hidden]"), 0, "the hidden terminal let its canvas go");
    assert.ok(await canvases(":not([hidden])") > 0, "the shown terminal draws with WebGL");

    await page.locator("[role=tab]").first().click();
    await expectSoon(() => canvases("[hidden]"), 0, "the terminal hidden now let its canvas go");
    await expectSoon(async () => (await canvases(":not([hidden])")) > 0, true, "the terminal shown again draws with WebGL");
    await shellSays("again", "three");
    assert.deepEqual(errors, []);
  });
});
