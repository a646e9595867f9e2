// Stopping the AI agent while its command runs, over a real OpenSSH session
// and a scripted model: a command the stop ended says nothing of running on;
// one that ignored the stop and may really still run says so once.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const MAY_RUN = "may still be running on the server";

describe("agent stop and the command left on the server", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({ agent: { maxSteps: 5 }, noticeRead: true, environment: "dev", perTest: true });

  for (const [what, trap, warnings] of [
    ["a command the stop ended", "", 0],
    ["a command that ignores the stop", "trap '' TERM; ", 1],
  ]) {
    test(`${what}: the warning shows ${warnings} time(s)`, TEST, async (t) => {
      const canary = join(suite.folder, `started-${warnings}`);
      const command = `${trap}touch ${canary}; sleep 30`;
      const { panel, card, errors } = await suite.run(t, "Wait a while", [{ calls: [{ name: "run_command", args: { command } }] }]);
      await card.getByText(command).first().waitFor();
      await card.locator("button[data-approve]:not([disabled])").click();
      await expectSoon(() => existsSync(canary), true, "the command runs on the server");

      await suite.stop(panel);
      const exec = panel.locator(".agent-timeline .agent-exec");
      await exec.getByText(/^Stopped · /).waitFor();
      const text = await panel.locator(".agent-timeline").textContent();
      assert.equal(text.split(MAY_RUN).length - 1, warnings, text);
      assert.deepEqual(errors, []);
    });
  }
});
