// The agent in the side panel at its narrowest width, in English and Korean,
// over a real OpenSSH session and a scripted model: the header, the run's
// status line and an approval card's facts wrap without any two of their
// boxes touching or running past the panel's edge.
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

for (const [language, goal, stop] of [["en", "Look at the logs", "Stop"], ["ko", "로그 살펴보기", "중지"]]) {
  describe(`agent layout at the narrowest panel (${language})`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    const suite = agentSuite({ language, noticeRead: true, environment: "dev", settings: { ui: { language, sidebarWidth: NARROWEST } } });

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
  });
}
