// The AI agent steered in the Korean interface over a real OpenSSH session and
// a scripted model: an edit shows its line difference and comes back as a
// fresh card that runs only the edited command, a question is answered, a run
// is stopped, stop-all ends a run and blocks new ones until turned back on,
// and the status bar's chip follows the run.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };

describe("agent steering in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({ language: "ko" });

  test("edit then a fresh card, a question, stop, stop-all and the chip", TEST, async (t) => {
    const { page, panel, errors } = await suite.open(t);
    const proposed = join(suite.folder, "proposed");
    const edited = join(suite.folder, "edited");
    const chip = page.locator(".agent-chip-status");
    const posts = () => suite.peer.requests.filter((r) => r.method === "POST");

    await panel.getByRole("button", { name: "이해했습니다" }).click();
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();

    suite.peer.next({ pieces: ["카나리아 파일을 씁니다."], calls: [{ name: "run_command", args: { command: `echo first >> ${proposed}` } }] });
    await suite.start(panel, "카나리아 쓰기");
    await panel.getByText("카나리아 파일을 씁니다.").waitFor();
    const card = panel.locator(".agent-card");
    await card.getByText(`echo first >> ${proposed}`).first().waitFor();
    await expectSoon(() => chip.textContent(), "\u25cf 에이전트 승인 대기", "the chip says the run waits for approval");

    // The edit shows its line difference, and the check brings a fresh card with the edited command.
    await card.getByRole("button", { name: "수정", exact: true }).click();
    await card.getByRole("textbox", { name: "수정" }).fill(`echo second >> ${edited}`);
    await expectSoon(() => card.getByTestId("agent-diff").textContent(),
      `- echo first >> ${proposed}\n+ echo second >> ${edited}`, "the edit's line difference");
    await card.getByRole("button", { name: "검사 후 실행" }).click();
    await card.getByText("사용자가 이 명령을 고쳤습니다.").waitFor();
    suite.peer.next({ calls: [{ name: "ask_user", args: { question: "어느 쪽으로 할까요?", choices: ["왼쪽", "오른쪽"] } }] });
    await card.locator("button[data-approve]:not([disabled])").click();

    // The question, answered with one of its choices.
    await panel.getByText("어느 쪽으로 할까요?").first().waitFor();
    assert.equal(readFileSync(edited, "utf8"), "second\n", "the edited command ran once");
    assert.equal(existsSync(proposed), false, "the replaced command never ran");
    suite.peer.next({ hold: true, first: "생각하는 중" });
    await panel.getByRole("button", { name: "오른쪽" }).click();

    // While the model thinks the chip says the agent runs; stop ends the run and the model's stream.
    await expectSoon(() => suite.peer.closed(), 0, "nothing closed yet");
    await expectSoon(() => chip.textContent(), "에이전트 실행 중", "the chip says the agent runs");
    assert.ok(posts().at(-1).body.includes("오른쪽"), "the answer went to the model");
    await panel.getByRole("button", { name: "중지", exact: true }).click();
    await panel.locator(".agent-status").getByText("끝남 · 사용자가 중지함").waitFor();
    await expectSoon(() => suite.peer.closed(), 1, "the model's stream was closed");
    await expectSoon(() => chip.count(), 0, "no chip without a live run");

    // Stop-all ends a new run and blocks the next until turned back on.
    await panel.getByRole("button", { name: "새 실행" }).click();
    suite.peer.next({ hold: true, first: "다시 생각하는 중" });
    await suite.start(panel, "두 번째", { write: false });
    await expectSoon(() => chip.textContent(), "에이전트 실행 중", "the second run runs");
    await panel.getByRole("button", { name: "모두 중지" }).click();
    await panel.locator(".agent-status").getByText("끝남 · 모두 중지로 멈춤").waitFor();
    await expectSoon(() => suite.peer.closed(), 2, "the second stream was closed");
    await panel.getByRole("button", { name: "새 실행" }).click();
    await panel.getByText("모든 에이전트가 중지되었습니다. 새 실행이 막혀 있습니다.").waitFor();
    await panel.getByRole("button", { name: "다시 켜기" }).click();
    await panel.getByText("모든 에이전트가 중지되었습니다. 새 실행이 막혀 있습니다.").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
