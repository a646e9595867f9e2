// The agent's start form and cards in the side panel at its default width, in
// English and Korean, over a real OpenSSH session and a scripted model: a goal
// box of a few lines, each mode apart from its hint, a server's grade named
// once; a card's buttons in the MCP card's order and words; a table in the
// final summary drawn as a table.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";
import { crowded } from "./layout.mjs";

const TEST = { timeout: 120_000 };
const WORDS = {
  en: { goal: "Check the disks", unset: "Unset", buttons: ["Deny", "Edit"], edit: "Edit" },
  ko: { goal: "디스크 확인", unset: "미지정", buttons: ["거부", "수정"], edit: "수정" },
};
const SUMMARY = "Disk use:\n\n| host | use |\n|:-----|----:|\n| box | 91% |\n| db | 40% |";

for (const language of ["en", "ko"]) {
  const W = WORDS[language];
  describe(`agent form and cards at the default panel width (${language})`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    const suite = agentSuite({ language, noticeRead: true, perTest: true });

    test("the form has room for its goal and modes, and the run's card and summary read as the MCP card and a table", TEST, async (t) => {
      const { page, panel, errors } = await suite.open(t);
      const box = panel.getByRole("checkbox", { name: /box/ });
      await box.waitFor();
      // An unset grade is said once, in the row's badge.
      assert.equal((await box.textContent()).split(W.unset).length - 1, 1, await box.textContent());
      const goal = panel.locator(".agent-start textarea");
      const sizes = await goal.evaluate((el) => ({
        height: el.getBoundingClientRect().height, width: el.getBoundingClientRect().width,
        room: el.closest(".agent-start").getBoundingClientRect().width,
      }));
      assert.ok(sizes.height >= 60, `a goal box of a few lines: ${sizes.height}`);
      assert.ok(sizes.width >= sizes.room - 2, `as wide as the form: ${sizes.width} of ${sizes.room}`);
      assert.deepEqual(await crowded(page, [".agent-mode-switch > *"], { within: "section.ai-panel" }), []);

      if ((await box.getAttribute("aria-checked")) !== "true") await box.click();
      suite.peer.next({ calls: [{ name: "list_dir", args: { path: "/var/log" } }] });
      suite.peer.next({ calls: [{ name: "finish", args: { summary: SUMMARY } }] });
      await suite.start(panel, W.goal, { write: false });
      const card = panel.locator(".agent-card");
      const buttons = card.locator(".agent-actions > button");
      await buttons.first().waitFor();
      assert.deepEqual((await buttons.allTextContents()).slice(0, 2), W.buttons);
      assert.equal(await buttons.last().getAttribute("data-approve"), "1", "approve comes last");
      await buttons.first().click();

      const table = panel.locator("table.ai-table");
      await table.waitFor();
      assert.deepEqual(await table.locator("th").allTextContents(), ["host", "use"]);
      assert.deepEqual(await table.locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))),
        [["box", "91%"], ["db", "40%"]]);
      assert.equal(await panel.getByText("| host |").count(), 0, "no raw pipes");
      assert.deepEqual(errors, []);
    });
  });
}
