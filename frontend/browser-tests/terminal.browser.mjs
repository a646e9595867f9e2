// An SSH terminal in a real browser against a real OpenSSH server: a catalogue
// server opened from the sidebar asks for its host key and password, gives a
// live shell that follows the view's size, survives a page reload with its
// output replayed, moves to a new window (a second page of the harness) with
// its output, is duplicated there, and ends when its tabs close; moved between
// split panes it keeps its session.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette, strip, tabTitles } from "./pages.mjs";
import { answerPassword, boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

/** What the terminal of the active tab shows, one line per row (the plain renderer keeps it in the page). */
async function screen(page) {
  return page.locator(".pane-content:visible .xterm-rows, .xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

async function typeLine(page, text) {
  await page.locator(".xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(`${text}\n`);
}

/** The rows and columns `stty size` reports, asked with a marker so old answers are not read. */
async function sttySize(page, marker) {
  await typeLine(page, `echo ${marker}-$(stty size | tr ' ' x)`);
  let found = null;
  await expectSoon(async () => {
    found = new RegExp(`^${marker}-(\\d+)x(\\d+)$`, "m").exec(await screen(page));
    return found !== null;
  }, true, `no answer of stty for ${marker}`);
  return { rows: Number(found[1]), cols: Number(found[2]) };
}

const liveSessions = (page) => page.evaluate(async () => (await window.varnhelm.ssh.listLive()).map((s) => s.state));

describe("SSH terminal", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  before(async () => {
    sshd = await startSshd();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" } },
    });
  });
  after(() => stopInOrder(harness, sshd));

  test("connects after the host-key and password questions, follows resizes, re-attaches after a reload, moves to a new window, duplicates and closes", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());

    await openBox(page, sshd);

    await typeLine(page, "echo ready-$((6*7))");
    await expectSoon(async () => /^ready-42$/m.test(await screen(page)), true, "the shell answers");
    const wide = await sttySize(page, "wide");
    await page.setViewportSize({ width: 900, height: 600 });
    await expectSoon(async () => (await sttySize(page, `narrow${Date.now()}`)).cols < wide.cols, true, "the shell follows the view");

    await page.reload();
    await expectSoon(async () => /^ready-42$/m.test(await screen(page)), true, "the output is replayed after the reload");
    await typeLine(page, "echo again-$((7*6))");
    await expectSoon(async () => /^again-42$/m.test(await screen(page)), true, "the re-attached shell takes input");

    const opsBefore = harness.ops.length;
    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Move to a new window", exact: true }).click();
    const created = await harness.waitForOp((op) => op.op === "createWindow", { from: opsBefore });
    const moved = await openFrame(harness, { width: 1280, height: 800, url: harness.windowUrl(created) });
    t.after(() => moved.context.close());
    const other = moved.page;
    await expectSoon(async () => /^again-42$/m.test(await screen(other)), true, "the new window shows the output so far");
    await typeLine(other, "echo moved-$((5*9))");
    await expectSoon(async () => /^moved-45$/m.test(await screen(other)), true, "the moved shell takes input");
    await page.getByRole("button", { name: "Close box", exact: true }).waitFor({ state: "detached" });
    assert.equal(await page.locator(".xterm-rows").count(), 0, "the first window no longer shows the terminal");
    assert.deepEqual(await liveSessions(page), ["connected"], "the move keeps the one session");

    await other.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await other.getByRole("menuitem", { name: "Duplicate tab", exact: true }).click();
    // By default a duplicate signs in on a connection of its own.
    await answerPassword(other, sshd.password);
    await expectSoon(async () => (await liveSessions(page)).length, 2, "a duplicate session");
    await expectSoon(async () => (await liveSessions(page)).every((s) => s === "connected"), true);

    for (const title of ["box (2)", "box"]) {
      await other.getByRole("button", { name: `Close ${title}`, exact: true }).click();
      // A live connection asks first.
      await other.getByRole("dialog").locator("[data-button=confirm]").click();
      await other.getByRole("button", { name: `Close ${title}`, exact: true }).waitFor({ state: "detached" });
    }
    await expectSoon(() => liveSessions(page), [], "closing the tabs ends the sessions");
    assert.deepEqual([...errors, ...moved.errors], []);
  });

  test("keeps its session, screen and working folder when split off, split away from and joined again", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    // The first test trusted the host key.
    await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
    await answerPassword(page, sshd.password);
    await typeLine(page, "cd /tmp && echo kept-$((6*7))");
    await expectSoon(async () => /^kept-42$/m.test(await screen(page)), true, "the shell answers");
    const [session] = await page.evaluate(async () => (await window.varnhelm.ssh.listLive()).map((s) => s.sessionId));
    await page.keyboard.press("F1");
    await page.locator("[role=tab]", { hasText: "User guide" }).waitFor();

    const still = async (where) => {
      await page.locator("[role=tab]", { hasText: "box" }).click();
      await expectSoon(async () => /^kept-42$/m.test(await screen(page)), true, `the screen stays ${where}`);
      await typeLine(page, "echo at-$(pwd)");
      await expectSoon(async () => /^at-\/tmp$/m.test(await screen(page)), true, `the working folder stays ${where}`);
      assert.deepEqual(await page.evaluate(async () => (await window.varnhelm.ssh.listLive()).map((s) => s.sessionId)), [session], where);
      assert.equal(await page.getByRole("dialog").count(), 0, `nothing asks for the password ${where}`);
    };
    await page.locator("[role=tab]", { hasText: "box" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Split right", exact: true }).click();
    await expectSoon(() => tabTitles(page, "right"), ["box"]);
    await still("after a split to the right");

    await runFromPalette(page, "unsplit", "View: unsplit");
    await expectSoon(() => strip(page, "right").count(), 0);
    // Split left: the box tab stays and the guide moves, then box moves over to the guide.
    await page.locator("[role=tab]", { hasText: "User guide" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Split left", exact: true }).click();
    await expectSoon(() => tabTitles(page, "right"), ["box"]);
    await still("after the other tab split off to the left");
    await runFromPalette(page, "unsplit", "View: unsplit");
    await still("after the panes joined");
    assert.deepEqual(errors, []);
  });
});
