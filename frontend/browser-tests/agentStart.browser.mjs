// The agent's start form and a read-only run under an administrator policy,
// over real OpenSSH sessions and a scripted model: a server set to No AI and
// one in an environment the policy blocks are listed but cannot be chosen,
// writing is locked off, the limits shown are held to the policy's caps, and
// the run's chips, meters, raw output (text only, never markup) and the
// sent text with its masks follow.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite, channelsSent, openServer, serverOn } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const POLICY = { version: 1, ai: { agent: { allowWrite: false, maxSteps: 4, commandTimeoutSec: 20, blockedEnvironments: ["stage"] } } };
// Markup, which the page shows as text, and a password, which the redaction masks before the model sees it.
const FILE_TEXT = '<b id="bold">bold</b><img src="x" onerror="window.__ran = 1">\npassword=hunter2-secret\n';

describe("agent start form under a policy", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({
    agent: { maxSteps: 30, commandTimeoutSec: 60, allowWrite: true }, noticeRead: true, policy: POLICY,
    folderMode: 0o755, files: { "page.html": FILE_TEXT },
    servers: (sshd) => [
      serverOn(sshd, "s-box", "box", { environment: "dev" }),
      serverOn(sshd, "s-noai", "noai", { ai: { blocked: true } }),
      serverOn(sshd, "s-stage", "staged", { environment: "stage" }),
    ],
  });

  test("blocked sessions, the locked read-only switch, capped limits, then the run's chips, meters and raw output", TEST, async (t) => {
    const { page, panel, commands, errors } = await suite.open(t, {
      open: async (page) => {
        await openServer(page, suite.sshd, { id: "s-noai", name: "noai" });
        await openServer(page, suite.sshd, { id: "s-stage", name: "staged" });
        await openServer(page, suite.sshd, { id: "s-box", name: "box" });
      },
    });

    // Every open session is listed; the two the rules block are off with the reason.
    const box = panel.getByRole("checkbox", { name: /box/ });
    await expectSoon(() => box.getAttribute("aria-checked"), "true", "the active session is chosen");
    const noai = panel.getByRole("checkbox", { name: /noai/ });
    const staged = panel.getByRole("checkbox", { name: /staged/ });
    assert.equal(await noai.isDisabled(), true);
    assert.equal(await noai.locator("small").textContent(), "This server is set to No AI. You can change this in the Edit server window.");
    assert.equal(await staged.isDisabled(), true);
    assert.equal(await staged.locator("small").textContent(), "Admin policy does not allow the agent on servers in this environment.");
    assert.equal(await noai.getAttribute("aria-checked"), "false");

    // Writing is locked off by the policy, whatever the setting says.
    assert.equal(await panel.getByRole("radio", { name: "Allow changes" }).isDisabled(), true);
    assert.equal(await panel.getByRole("radio", { name: "Read only" }).isChecked(), true);
    await panel.getByText("\u{1f512} The admin policy allows read-only runs only.").waitFor();
    // The limits shown are the settings held to the policy's caps.
    assert.equal(await panel.locator(".agent-start summary").textContent(),
      "Limits: 4 steps, 30 min, 200000 usage, 20 s per command, 16 KB output");

    const file = join(suite.folder, "page.html");
    suite.peer.next({ calls: [{ name: "read_file", args: { path: file } }] });
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "Read the page." } }] });
    await suite.start(panel, "read the page", { write: false });
    // The run asks for read only and the limits the form showed, on box alone.
    const [asked] = channelsSent(commands, "aiAgent:start").at(-1).payload.args;
    assert.equal(asked.readOnly, true);
    assert.equal(asked.sessionIds.length, 1);
    assert.deepEqual(asked.limits, { maxSteps: 4, maxMinutes: 30, usageLimit: 200000, commandTimeoutSec: 20, outputLimitKb: 16 });

    // The run: one server chip, read only, the step meter against the capped limit.
    const run = panel.locator(".agent-run");
    await expectSoon(() => run.locator(".agent-server-chip").allTextContents(), ["Development box s1"], "the run's server chip");
    assert.match(await run.locator(".agent-status").textContent(), /Read only/);
    const card = panel.locator(".agent-card");
    await card.getByText(file).first().waitFor();
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("Read the page.").first().waitFor();
    const steps = run.locator(".agent-meter").first();
    await expectSoon(() => steps.textContent(), "Steps  1/4", "one step of four");
    assert.equal(await steps.locator(".agent-bar > span").getAttribute("style"), "width: 25%;");
    // Time against the form's 30 minutes; usage is the provider's count of its two answers (10 in, 2 out each).
    await expectSoon(() => run.locator(".agent-meter").nth(2).textContent(), "Usage  24/200000", "the usage of both answers");
    assert.match(await run.locator(".agent-meter").nth(1).textContent(), /^Time {2}0:\d\d\/30:00$/);

    // The raw output view shows the file's markup as text and runs none of
    // it; the sent text shows the redaction's mask, and the note after the
    // output that names it, picked out.
    const sent = await suite.expectOutput(page, panel, {
      text: FILE_TEXT, tags: "b, img", masks: ["[redacted:password]", "[redacted:\u2026]"], password: "hunter2",
    });
    assert.ok((await sent.textContent()).includes("<b id=\"bold\">bold</b>"), "the sent markup is text too");
    assert.deepEqual(errors, []);
  });
});
