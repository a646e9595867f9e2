// Approval cards of the AI agent over a real OpenSSH session and a scripted
// model: a session approval covers a second read of the same folder without a
// card until it is revoked, a card past its expiry turns approve off and offers
// the recheck, and a sudo command comes back as a hand-off that lands on the
// terminal's input line without running.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, shellAnswers, startScriptedPeer, terminalScreen } from "./aiTools.mjs";

const TEST = { timeout: 120_000 };

describe("agent approval cards", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  let folder;
  let ai;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "varnhelm-agent-"));
    chmodSync(folder, 0o777);
    mkdirSync(join(folder, "logs"));
    writeFileSync(join(folder, "logs", "first.log"), "one\n");
    sshd = await startSshd();
    peer = await startScriptedPeer();
    // The notice was read already; a dev server, so reads may be approved for the run.
    ai = aiSettings(peer.baseUrl, { agent: { enabled: true }, notices: { agent: 1 } });
    ai.profiles[0].agentTools = "native";
  });
  // A back end of its own for each test: nothing of an earlier test's tabs or runs.
  beforeEach(async () => {
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd, { environment: "dev" }) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom", pasteConfirm: "off" }, ai },
    });
  });
  afterEach(async () => {
    await harness?.stop();
    harness = null;
  });
  after(async () => {
    await stopInOrder(peer, sshd);
    rmSync(folder, { recursive: true, force: true });
  });

  /** A page with box open and a run started, whose model answers `first` and then `more`, in order. */
  async function startRun(t, first, { write = false, more = [] } = {}) {
    const frame = await openFrame(harness);
    t.after(() => frame.context.close());
    const { page } = frame;
    await openBox(page, sshd);
    await shellAnswers(page, "ready");
    await page.getByRole("navigation").getByRole("button", { name: "AI", exact: true }).click();
    const panel = page.locator("section.ai-panel");
    await panel.getByRole("tab", { name: "Agent" }).click();
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    for (const step of [first, ...more]) peer.next(step);
    await panel.getByLabel("Goal").fill("look at the logs");
    if (write) await panel.getByRole("radio", { name: "Allow changes" }).check();
    await panel.getByRole("button", { name: "Start", exact: true }).click();
    return { ...frame, panel, card: panel.locator(".agent-card") };
  }

  async function stopRun(panel) {
    await panel.locator(".agent-status").getByRole("button", { name: "Stop", exact: true }).click();
    await panel.locator(".agent-status").getByText(/^Ended/).waitFor();
  }

  test("a session approval covers the next read in its folder until it is revoked", TEST, async (t) => {
    const logs = join(folder, "logs");
    const { panel, card, errors } = await startRun(t, { calls: [{ name: "list_dir", args: { path: logs } }] });
    await card.getByText(logs, { exact: false }).first().waitFor();
    peer.next({ calls: [{ name: "list_dir", args: { path: `${logs}/` } }] });
    peer.next({ calls: [{ name: "ask_user", args: { question: "Look once more?", choices: ["yes"] } }] });
    await card.getByRole("checkbox", { name: /Allow similar reads during this run/ }).check();
    await card.locator("button[data-approve]:not([disabled])").click();

    // The second read ran under the grant: no card, its step marked so, and the band counts it.
    await panel.getByText("Look once more?").first().waitFor();
    const steps = panel.locator(".agent-timeline .agent-step");
    await expectSoon(() => steps.count(), 2, "two reads in the time line");
    assert.match(await steps.nth(0).locator(".agent-step-line").textContent(), /Approved/);
    assert.match(await steps.nth(1).locator(".agent-step-line").textContent(), /Approved for the run/);
    const band = panel.locator(".agent-band");
    assert.match(await band.textContent(), new RegExp(`^Approved for this run: s1 ${logs} List folder \\d+ uses, \\d+:\\d\\d left`));
    const listings = peer.requests.filter((r) => r.method === "POST").at(-1).body;
    assert.ok(listings.includes("first.log"), "the granted listing went to the model");

    // Revoked: the next read of the same folder asks again.
    await band.getByRole("button", { name: "Revoke" }).click();
    await band.waitFor({ state: "detached" });
    peer.next({ calls: [{ name: "list_dir", args: { path: logs, maxEntries: 5 } }] });
    await panel.getByRole("button", { name: "yes", exact: true }).click();
    await card.getByText(logs, { exact: false }).first().waitFor();
    assert.equal(await steps.count(), 3);
    await stopRun(panel);
    assert.deepEqual(errors, []);
  });

  test("a card past its expiry turns approve off and offers the recheck", TEST, async (t) => {
    const { page, panel, card, commands, errors } = await startRun(t, { calls: [{ name: "list_dir", args: { path: folder } }] });
    const approve = card.locator("button[data-approve]");
    await expectSoon(() => approve.getAttribute("data-block"), "", "approve is open on a fresh read card");
    // The page's clock runs past the card's five minutes; the next render sees it.
    await page.evaluate(() => {
      const real = Date.now.bind(Date);
      Date.now = () => real() + 301_000;
    });
    await card.getByRole("button", { name: /Deny with a note/ }).click();
    await expectSoon(() => approve.getAttribute("data-block"), "expired", "approve is blocked by the expiry");
    assert.equal(await approve.isDisabled(), true);
    await card.getByText("This approval request has expired.").waitFor();
    await card.getByRole("button", { name: "Check again" }).click();
    await expectSoon(() => commands.some((c) => c.payload?.channel === "aiAgent:continue" && JSON.stringify(c.payload).includes("recheck")), true,
      "the recheck word was sent");
    await stopRun(panel);
    assert.deepEqual(errors, []);
  });

  test("a sudo command is handed to the user: on the input line without Enter, and copied", TEST, async (t) => {
    const canary = join(folder, "by-hand");
    const command = `sudo touch ${canary}`;
    const { page, panel, errors } = await startRun(t, { calls: [{ name: "run_command", args: { command } }] }, {
      write: true, more: [{ calls: [{ name: "ask_user", args: { question: "Did it work?", choices: ["done"] } }] }],
    });
    const handoff = panel.locator(".agent-handoff");
    await handoff.getByText("Your turn").waitFor();
    assert.equal(await handoff.locator("pre").textContent(), command);
    await panel.getByText("Did it work?").first().waitFor();

    await handoff.getByRole("button", { name: "Put in terminal" }).click();
    await expectSoon(async () => (await terminalScreen(page)).includes(`$ ${command}`), true, "the command waits on the input line");
    assert.equal(existsSync(canary), false, "nothing ran before the user's Enter");
    await handoff.getByRole("button", { name: "Copy" }).click();
    await page.getByText("Copied the command.").waitFor();
    const copied = await page.evaluate(() => window.varnhelm.term.clipboardRead());
    assert.equal(copied, command);
    assert.equal(existsSync(canary), false);
    await stopRun(panel);
    assert.deepEqual(errors, []);
  });
});
