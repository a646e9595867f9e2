// The agent's approval card over a real OpenSSH session and a scripted model:
// a command with a direction override and a letter of another script shows
// them as chips with the guard's mark on the matched word; a window in the
// background holds approve 600 ms longer and raises one desktop notice; the
// note box denies with Ctrl+Enter; approving the card an edit replaced is
// refused by its digest, with nothing run on the server; and a lost
// connection marks the server chip and pauses the run until "resume".
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite, channelsSent, commandChips, delayOf, watchApprove } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const MKDIR_RULE = { id: "user.canary-mkdir", name: "Canary mkdir", enabled: true, severity: "critical", mode: "command", program: "mkdir" };
// A write card on a dev server waits 600 ms; a window in the background adds 600 more.
const WRITE_DELAY_MS = 600;
const UNFOCUSED_MS = 600;

describe("agent approval card signals", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({
    noticeRead: true, environment: "dev", settings: { guard: { userRules: [MKDIR_RULE], notice: 1 } }, perTest: true,
  });

  /** A page with box open and a writing run started, whose model answers `first`. */
  function startRun(t, first, { beforeStart = async () => undefined } = {}) {
    return suite.run(t, "make the folder", [first], {
      beforeStart: async (page) => {
        await watchApprove(page);
        await beforeStart(page);
      },
    });
  }

  test("hidden and foreign characters as chips, the guard's mark, a longer delay and one notice in the background, Ctrl+Enter in the note", TEST, async (t) => {
    const made = join(suite.folder, "rtl-\u202etxt.exe-\u0455");
    const command = `mkdir ${made}; echo made`;
    // The window is in the background from before the card comes.
    const { page, panel, card, commands, errors } = await startRun(t, { calls: [{ name: "run_command", args: { command } }] }, {
      beforeStart: (p) => p.evaluate(() => {
        window.__focused = false;
        Object.defineProperty(document, "hasFocus", { configurable: true, value: () => window.__focused });
      }),
    });
    const shown = card.getByTestId("agent-command");
    await shown.waitFor();

    // The override and the other script's letter are chips with their names; the words warn of them.
    assert.deepEqual(await commandChips(shown), {
      hidden: { texts: ["U+202E"], title: "Right-to-left override U+202E" },
      foreign: { texts: ["U+0455"], title: "A character from another script" },
    });
    assert.equal(await card.getByRole("note").textContent(),
      "Hidden characters The command holds characters that look different from what they are: U+202E");
    const badges = await card.locator(".agent-risk-strip .agent-badge").allTextContents();
    assert.ok(badges.includes("Text direction characters") && badges.includes("Other scripts"), `badges: ${badges}`);
    // The guard's rule marks the command it matched (its override shown as the chip), not the one after it.
    const marked = (await shown.locator(".agent-mark-high").allTextContents()).join("");
    assert.equal(marked, `mkdir ${made}`.replace("\u202e", ""));
    assert.match(await shown.textContent(), /; echo made$/);

    // In the background the delay runs 600 ms longer, and the window raises one notice.
    const first = await delayOf(page, 1);
    assert.ok(first >= WRITE_DELAY_MS + UNFOCUSED_MS - 50, `the delay in the background lasts ${first} ms`);
    await expectSoon(() => channelsSent(commands, "window:notifyAgentWaiting").length, 1, "one notice while the card waits");

    // The note box denies with Ctrl+Enter; the next card, in a focused window, waits only its own delay and raises no notice.
    await page.evaluate(() => { window.__focused = true; });
    suite.peer.next({ calls: [{ name: "run_command", args: { command: `touch ${join(suite.folder, "second")}` } }] });
    await card.getByRole("button", { name: /Deny with a note/ }).click();
    const note = card.locator("textarea[data-note-box]");
    await note.fill("not with those characters");
    await note.press("Control+Enter");
    await card.getByText(`touch ${join(suite.folder, "second")}`).waitFor();
    const second = await delayOf(page, 2);
    assert.ok(second >= WRITE_DELAY_MS - 50 && second < WRITE_DELAY_MS + UNFOCUSED_MS - 50, `the focused delay lasts ${second} ms`);
    assert.equal(channelsSent(commands, "window:notifyAgentWaiting").length, 1, "no notice in the foreground");
    assert.ok(suite.peer.requests.filter((r) => r.method === "POST").at(-1).body.includes("not with those characters"), "the note went to the model");
    assert.equal(existsSync(made), false, "the denied command never ran");
    await suite.stop(panel);
    assert.deepEqual(errors, []);
  });

  test("approving the card an edit replaced is refused by its digest, and nothing runs", TEST, async (t) => {
    const proposed = join(suite.folder, "replaced");
    const edited = join(suite.folder, "edited");
    const { page, panel, card, errors } = await startRun(t, { calls: [{ name: "run_command", args: { command: `echo a >> ${proposed}` } }] });
    await card.getByText(`echo a >> ${proposed}`).first().waitFor();
    const runId = await page.evaluate(() => JSON.parse(sessionStorage.getItem("varnhelm.agent.runs")).at(-1));
    const snapshot = await page.evaluate((id) => window.varnhelm.aiAgent.snapshot(id), runId);
    const old = snapshot.openProposal;
    assert.equal(old.command, `echo a >> ${proposed}`);

    await card.getByRole("button", { name: "Edit", exact: true }).click();
    await card.getByRole("textbox", { name: "Edit" }).fill(`echo b >> ${edited}`);
    await card.getByRole("button", { name: "Check and run" }).click();
    await card.getByText("You edited this command.").waitFor();

    // The replaced card's digest no longer approves anything.
    const answer = await page.evaluate((body) => window.varnhelm.aiAgent.approve(body).then((v) => ({ v }), (e) => ({ e: String(e?.message ?? e), code: e?.code ?? null })),
      { runId, toolCallId: old.toolCallId, commandSha256: old.commandSha256, guardCheckId: old.guard?.checkId ?? "" });
    assert.equal(answer.v?.ok, false, `refused: ${JSON.stringify(answer)}`);
    assert.equal(answer.v.error.code, "mismatch");
    assert.equal(existsSync(proposed), false, "the replaced command never ran");
    assert.equal(existsSync(edited), false, "the edited command waits for its own approval");

    // The refusal took nothing from the fresh card: approved, it runs the edited command alone, once.
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "Wrote the edited line." } }] });
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("Wrote the edited line.").first().waitFor();
    assert.equal(readFileSync(edited, "utf8"), "b\n");
    assert.equal(existsSync(proposed), false);
    assert.deepEqual(errors, []);
  });

  test("a lost connection marks the server chip and pauses the run until it is resumed", TEST, async (t) => {
    const { page, panel, card, commands, errors } = await startRun(t, { calls: [{ name: "list_dir", args: { path: suite.folder } }] });
    await card.getByText(suite.folder).first().waitFor();
    // The session's only tab closes with its connection while the card waits.
    await page.locator("[role=tab]", { hasText: "box" }).locator(".tab-close").click();
    await page.getByRole("dialog", { name: "Close the connection to box?" }).locator("button[data-button=confirm]").click();
    await page.locator("[role=tab]", { hasText: "box" }).waitFor({ state: "detached" });
    await card.locator("button[data-approve]:not([disabled])").click();

    const chip = panel.locator(".agent-server-chip");
    await chip.getByText("Disabled").waitFor();
    assert.equal(await chip.locator(".agent-bad").getAttribute("data-tip"), "The connection of this server was lost.");
    await panel.locator(".agent-rejected").getByText("Server disabled").waitFor();
    const pause = panel.locator(".agent-pause");
    await pause.getByText("Connection lost", { exact: false }).first().waitFor();
    await pause.getByRole("button", { name: "Resume" }).click();
    await expectSoon(() => channelsSent(commands, "aiAgent:continue").map((c) => c.payload.args.at(-1)), ["resume"], "the resume word was sent");
    // Still gone: the run pauses again and ends on request.
    await pause.getByText("Connection lost", { exact: false }).first().waitFor();
    await pause.getByRole("button", { name: "End" }).click();
    await panel.locator(".agent-status").getByText(/^Ended/).waitFor();
    assert.deepEqual(errors, []);
  });
});
