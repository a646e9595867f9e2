// The agent's card and output in the Korean interface, over a real OpenSSH
// session and a scripted model: a direction override and a letter of another
// script show as chips with their Korean names, the raw output shows markup
// as text, and the text sent to the model has its Korean masks picked out.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite, commandChips } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const FILE_TEXT = '<i id="slanted">기울임</i><img src="x" onerror="window.__ran = 1">\npassword=hunter2-secret\n';

describe("agent card and output in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({
    language: "ko", noticeRead: true, environment: "dev", folderMode: 0o755, files: { "page.html": FILE_TEXT },
  });

  test("chips with Korean names, raw output as text, the Korean masks in the sent text", TEST, async (t) => {
    const file = join(suite.folder, "page.html");
    const command = `cat ${file} # \u202e\u0430`;
    const { page, panel, card, errors } = await suite.run(t, "파일 읽기", [
      { calls: [{ name: "run_command", args: { command } }] },
      { calls: [{ name: "finish", args: { summary: "파일을 읽었습니다." } }] },
    ]);
    const shown = card.getByTestId("agent-command");
    await shown.waitFor();
    assert.deepEqual(await commandChips(shown), {
      hidden: { texts: ["U+202E"], title: "오른쪽에서 왼쪽 재정의 U+202E" },
      foreign: { texts: ["U+0430"], title: "다른 문자 체계의 글자" },
    });
    assert.equal(await card.getByRole("note").textContent(), "숨은 문자 명령에 보이는 것과 다른 문자가 있습니다: U+202E");
    const badges = await card.locator(".agent-risk-strip .agent-badge").allTextContents();
    assert.ok(badges.includes("텍스트 방향 문자") && badges.includes("다른 문자 체계"), `badges: ${badges}`);
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("파일을 읽었습니다.").first().waitFor();

    // The output as the server wrote it, none of it markup; what the model
    // got: the password masked, the mask and the note that names it picked out.
    await suite.expectOutput(page, panel, { text: FILE_TEXT, tags: "i, img", masks: ["[가림:비밀번호]", "[가림:\u2026]"], password: "hunter2" });
    assert.deepEqual(errors, []);
  });
});
