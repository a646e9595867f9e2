// The AI agent's pauses in the Korean interface, over a real OpenSSH session
// and a scripted model: a command's output tail shows while it still runs, a
// note typed meanwhile reaches the model's next turn, the step limit pauses
// the run until "more steps", a provider error until "retry", and three
// refused calls in a row until "continue".
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite, channelsSent } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };

describe("agent pauses in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  // One step, so the first command's end reaches the step limit.
  const suite = agentSuite({ language: "ko", agent: { maxSteps: 1 }, noticeRead: true, environment: "dev" });

  test("the live output tail, a note to the agent, then the step-limit, provider-error and failure pauses and their words", TEST, async (t) => {
    // The command writes a line, stays quiet for three seconds, writes a line
    // every half second for three and a half more, then one to its error stream.
    const command = "echo tail-1; sleep 3; for i in 2 3 4 5 6 7 8; do echo tail-$i; sleep 0.5; done; echo err-tail >&2";
    const lines = [1, 2, 3, 4, 5, 6, 7, 8].map((i) => `tail-${i}\n`).join("");
    const { page, panel, card, commands, errors } = await suite.run(t, "출력 보기", [{ calls: [{ name: "run_command", args: { command } }] }]);
    const posts = () => suite.peer.requests.filter((r) => r.method === "POST");
    const continued = () => channelsSent(commands, "aiAgent:continue").map((c) => c.payload.args.at(-1));
    await card.getByText(command).first().waitFor();
    await card.locator("button[data-approve]:not([disabled])").click();

    // While it runs, the tail so far shows, and the note box takes a note.
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: "출력", exact: true }).click();
    const output = timeline.locator("pre.agent-output").first();
    const live = () => timeline.locator(".agent-exec").evaluate((exec) => ({
      running: exec.textContent.includes("실행 중"), first: exec.querySelector("pre")?.textContent === "tail-1\n",
    }));
    await expectSoon(live, { running: true, first: true }, "the first line alone while the command is quiet");
    const box = panel.getByRole("textbox", { name: "에이전트에게 메모" });
    await box.fill("디스크도 봐 주세요");
    await box.press("Enter");
    await expectSoon(() => box.inputValue(), "", "the sent note leaves the box");
    await timeline.getByText("나: 디스크도 봐 주세요").waitFor();

    // The end: both streams' tails, and the step limit pauses the run.
    await expectSoon(() => output.textContent(), `${lines}err-tail\n`, "both tails once the command ended");
    const pause = panel.locator(".agent-pause");
    await pause.getByText("단계 한도에 도달했습니다", { exact: false }).first().waitFor();
    await expectSoon(() => page.locator(".agent-chip-status").textContent(), "\u25cf 에이전트가 기다림", "the chip says the run needs the user");
    const steps = panel.locator(".agent-meter").first();
    assert.equal(await steps.textContent(), "단계  1/1");

    // "More steps" raises the limit; the note goes with the next turn, whose provider fails.
    suite.peer.next({ status: 400, body: JSON.stringify({ error: { message: "bad request from the test" } }) });
    await pause.getByRole("button", { name: "20단계 더" }).click();
    await expectSoon(() => steps.textContent(), "단계  1/21", "twenty more steps");
    await expectSoon(() => posts().some((r) => r.body.includes("User note: 디스크도 봐 주세요")), true, "the note reached the model");
    await pause.getByText("AI 제공자 오류", { exact: false }).first().waitFor();

    // "Retry" asks the provider again; three refused calls in a row pause the run once more.
    for (let i = 0; i < 3; i++) suite.peer.next({ calls: [{ name: "no_such_tool", args: {} }] });
    await pause.getByRole("button", { name: "다시 시도" }).click();
    await pause.getByText("잘못된 호출이나 실패가 세 번 이어졌습니다", { exact: false }).first().waitFor();
    assert.equal(await timeline.locator(".agent-rejected").count(), 3);

    // "Continue" goes on after the failures, and the run finishes.
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "두 줄을 보았습니다." } }] });
    await pause.getByRole("button", { name: "계속", exact: true }).click();
    await panel.getByText("두 줄을 보았습니다.").first().waitFor();
    assert.deepEqual(continued(), ["moreSteps", "retry", "afterFailures"]);
    await expectSoon(() => page.locator(".agent-chip-status").count(), 0, "no chip once the run is done");
    assert.deepEqual(errors, []);
  });
});
