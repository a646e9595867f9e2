// An agent's approved command in the audit viewer, over a real OpenSSH
// session and a scripted model, in English and in Korean: the decision's
// entry shows the command with its password masked, and both its Copy
// command button and Ctrl+C on the selected entry put that text on the
// clipboard.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const SECRET = "Hunter2Secret";

const WORDS = {
  en: {
    logs: ["logs and audit", "Tools: logs and audit"], decided: "Agent command decided", details: "Details",
    copy: "Copy command", copied: "Copied the command.", finished: "Made the file.",
  },
  ko: {
    logs: ["로그와 감사", "도구: 로그와 감사"], decided: "에이전트 명령 결정", details: "자세히",
    copy: "명령 복사", copied: "명령을 복사했습니다.", finished: "파일을 만들었습니다.",
  },
};

for (const language of ["en", "ko"]) {
  const words = WORDS[language];
  describe(`an approved agent command in the audit viewer (${language})`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    const suite = agentSuite({ language, noticeRead: true, environment: "dev" });

    test("the entry shows the masked command, and Copy command and Ctrl+C copy it", TEST, async (t) => {
      const canary = join(suite.folder, `approved-${language}`);
      const command = `touch ${canary} || mysql -u root -p${SECRET} db`;
      const { page, panel, card, errors } = await suite.run(t, "make the file", [
        { calls: [{ name: "run_command", args: { command } }] },
        { calls: [{ name: "finish", args: { summary: words.finished } }] },
      ]);
      await card.locator("button[data-approve]:not([disabled])").click();
      await panel.getByText(words.finished).first().waitFor();
      assert.equal(existsSync(canary), true, "the approved command ran");

      await runFromPalette(page, ...words.logs);
      const entry = page.locator("tr.logs-row").filter({ hasText: words.decided });
      await expectSoon(() => entry.count(), 1, "one decision in the audit log");
      await entry.click();
      const detail = page.getByRole("complementary", { name: words.details });
      const shown = await detail.getByTestId("audit-command").textContent();
      assert.ok(shown.startsWith(`touch ${canary} || mysql -u root -p`), `the command: ${shown}`);
      assert.equal(shown.includes(SECRET), false, "the password is masked");

      const clipboard = () => page.evaluate(() => window.varnhelm.term.clipboardRead());
      await page.evaluate(() => window.varnhelm.term.clipboardWrite("before"));
      await detail.getByRole("button", { name: words.copy }).click();
      await page.locator(".toast-text").filter({ hasText: words.copied }).first().waitFor();
      assert.equal(await clipboard(), shown);

      await page.evaluate(() => window.varnhelm.term.clipboardWrite("before"));
      await entry.click();
      await page.keyboard.press("Control+c");
      await expectSoon(clipboard, shown, "Ctrl+C copied the selected entry's command");
      assert.deepEqual(errors, []);
    });
  });
}
