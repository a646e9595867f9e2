// The agent in the side panel at its narrowest width, in English and Korean,
// over a real OpenSSH session and a scripted model: the header, the run's
// status line and an approval card's facts wrap without any two of their
// boxes touching or running past the panel's edge, and so do the facts of
// the time line's steps.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";
import { crowded } from "./layout.mjs";

const TEST = { timeout: 120_000 };
// The side panel's least width (the frame's own bound).
const NARROWEST = 200;

const GROUPS = [
  ".agent-top .agent-title-row > *",
  ".agent-status > *",
  ".agent-card .agent-facts > div",
  ".agent-card .agent-facts dt, .agent-card .agent-facts dd",
];

// The time line's facts of one step's output, and the lines of its steps.
const TIMELINE = [".agent-timeline .agent-exec > span", ".agent-timeline .agent-step-line, .agent-timeline .agent-rejected"];

for (const [language, goal, stop, deny] of [["en", "Look at the logs", "Stop", "Deny"], ["ko", "로그 살펴보기", "중지", "거부"]]) {
  describe(`agent layout at the narrowest panel (${language})`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    const suite = agentSuite({ language, noticeRead: true, environment: "dev", perTest: true, settings: { ui: { language, sidebarWidth: NARROWEST } } });

    test("header, status line and card facts wrap apart", TEST, async (t) => {
      const { page, panel, card, errors } = await suite.run(t, goal, [
        { calls: [{ name: "list_dir", args: { path: "/var/log/a-rather-long-folder-name-for-the-panel" } }] },
      ], { write: false });
      await card.locator(".agent-facts").first().waitFor();
      assert.ok((await panel.boundingBox()).width <= NARROWEST + 1, "the panel is at its narrowest");
      assert.deepEqual(await crowded(page, GROUPS, { within: "section.ai-panel" }), []);
      await panel.locator(".agent-status").getByRole("button", { name: stop, exact: true }).click();
      assert.deepEqual(errors, []);
    });

    test("the time line's output facts stand apart and a denied command breaks at the panel's edge", TEST, async (t) => {
      const denied = `echo ${"/var/log/a-rather-long-folder-name".repeat(4)}`;
      const { page, panel, card, errors } = await suite.run(t, goal, [
        { calls: [{ name: "run_command", args: { command: "echo layout-output" } }] },
        { calls: [{ name: "run_command", args: { command: denied } }] },
      ]);
      await card.locator("button[data-approve]:not([disabled])").click();
      const exec = panel.locator(".agent-timeline .agent-exec");
      // The output's size and the masking line, once the step has its result.
      await exec.locator("span.agent-muted").first().waitFor();
      await card.getByText(denied.slice(0, 40), { exact: false }).first().waitFor();
      suite.peer.next({ calls: [{ name: "finish", args: { summary: "done" } }] });
      await card.getByRole("button", { name: deny, exact: true }).click();
      await panel.locator(".agent-timeline .agent-step-denied, .agent-timeline .agent-rejected").first().waitFor();
      assert.deepEqual(await crowded(page, TIMELINE, { within: "section.ai-panel" }), []);
      assert.deepEqual(errors, []);
    });
  });
}
