// Approval cards of the AI agent over a real OpenSSH session and a scripted
// model: a session approval covers a second read of the same folder without a
// card until it is revoked, a card past its expiry turns approve off and offers
// the recheck, and a sudo command comes back as a hand-off that lands on the
// terminal's input line without running.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { terminalScreen } from "./aiTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };

describe("agent approval cards", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  // The notice was read already; a dev server, so reads may be approved for the run.
  const suite = agentSuite({ noticeRead: true, environment: "dev", files: { "logs/first.log": "one\n" }, perTest: true });

  /** A page with box open and a run started, whose model answers `first` and then `more`, in order. */
  function startRun(t, first, { write = false, more = [] } = {}) {
    return suite.run(t, "look at the logs", [first, ...more], { write });
  }

  test("a session approval covers the next read in its folder until it is revoked", TEST, async (t) => {
    const logs = join(suite.folder, "logs");
    const { panel, card, errors } = await startRun(t, { calls: [{ name: "list_dir", args: { path: logs } }] });
    await card.getByText(logs, { exact: false }).first().waitFor();
    suite.peer.next({ calls: [{ name: "list_dir", args: { path: `${logs}/` } }] });
    suite.peer.next({ calls: [{ name: "ask_user", args: { question: "Look once more?", choices: ["yes"] } }] });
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
    const listings = suite.peer.requests.filter((r) => r.method === "POST").at(-1).body;
    assert.ok(listings.includes("first.log"), "the granted listing went to the model");

    // Revoked: the next read of the same folder asks again.
    await band.getByRole("button", { name: "Revoke" }).click();
    await band.waitFor({ state: "detached" });
    suite.peer.next({ calls: [{ name: "list_dir", args: { path: logs, maxEntries: 5 } }] });
    await panel.getByRole("button", { name: "yes", exact: true }).click();
    await card.getByText(logs, { exact: false }).first().waitFor();
    assert.equal(await steps.count(), 3);
    await suite.stop(panel);
    assert.deepEqual(errors, []);
  });

  test("a card past its expiry turns approve off and offers the recheck", TEST, async (t) => {
    const { page, panel, card, commands, errors } = await startRun(t, { calls: [{ name: "list_dir", args: { path: suite.folder } }] });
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
    await suite.stop(panel);
    assert.deepEqual(errors, []);
  });

  test("a sudo command is handed to the user: on the input line without Enter, and copied", TEST, async (t) => {
    const canary = join(suite.folder, "by-hand");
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
    await suite.stop(panel);
    assert.deepEqual(errors, []);
  });
});
