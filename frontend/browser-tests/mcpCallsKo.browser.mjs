// MCP tool calls in the Korean interface: the card's words, Approve held
// back until the card has been in front of the user, and a command the user
// edits before it runs: the diff, the wait started again, and the edited
// command run in place of the one the agent asked for.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import {
  approveAtOnce, approveButton, approveReady, card, markerLines, openRequests, pairedOnBox, startCallsHarness, textOf,
} from "./mcpCallTools.mjs";
import { canRunSshd } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

describe("MCP tool calls in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let setup;
  let on;
  before(async () => {
    setup = await startCallsHarness({ language: "ko", locale: "ko_KR.UTF-8" });
    on = await pairedOnBox(setup, { korean: true });
    await openRequests(on.page, "요청");
  });
  after(async () => {
    await on?.close();
    await setup?.stop();
  });

  test("the card in Korean waits before Approve, and an edited command runs instead of the asked one", TEST, async () => {
    const { page, client, alias } = on;
    const asked = setup.marker("asked");
    const edited = setup.marker("edited");
    const answer = client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${asked}` } });
    await card(page).waitFor();
    const requestId = (await on.ipc("mcp:inbox")).items[0].requestId;
    assert.equal(await card(page).getAttribute("aria-label"), "외부 에이전트의 승인 요청");
    await card(page).getByText("외부 에이전트", { exact: true }).waitFor();
    await card(page).getByText("명령 실행", { exact: true }).waitFor();
    await card(page).getByRole("button", { name: "거부", exact: true }).waitFor();

    // Too early: the back end answers with the wait, and the button counts it down.
    const early = await approveAtOnce(page, requestId);
    assert.equal(early.ok, false);
    assert.equal(early.error.code, "tooEarly", JSON.stringify(early));
    assert.ok(early.error.retryAfterMs > 0, JSON.stringify(early));
    assert.equal(early.error.message, "카드가 나타나자마자 승인할 수는 없습니다. 카드를 확인한 뒤 다시 승인하세요.");

    // The edit: its diff, then the check runs it again with a fresh wait.
    await card(page).getByRole("button", { name: "수정", exact: true }).click();
    await card(page).getByRole("textbox", { name: "고친 명령" }).fill(`touch ${edited}`);
    assert.equal(await card(page).getByTestId("agent-diff").textContent(), `- touch ${asked}\n+ touch ${edited}`);
    await approveButton(page).click();
    await card(page).getByText("이 명령은 직접 고친 것입니다. 다시 검사했고 대기 시간도 다시 시작되었습니다.").waitFor();
    assert.equal(await approveButton(page).getAttribute("data-block"), "delay");
    assert.equal(await approveButton(page).getAttribute("data-tip"), "잠시 후에 누를 수 있습니다");
    assert.match(await approveButton(page).textContent(), /^승인 \(\d\.\d\)$/);
    assert.equal(await card(page).getByTestId("agent-diff").textContent(), `- touch ${asked}\n+ touch ${edited}`);
    assert.equal((await on.ipc("mcp:inbox")).items[0].requestId, requestId, "the edit keeps the card");

    await approveReady(page);
    assert.equal((await approveButton(page).textContent()).trim(), "승인");
    await approveButton(page).click();
    const result = await answer;
    assert.notEqual(result.isError, true, textOf(result));
    await card(page).waitFor({ state: "detached" });
    await expectSoon(() => markerLines(edited), [], "the edited command ran");
    assert.equal(markerLines(asked), null, "the asked command never ran");
    assert.deepEqual(on.errors, []);
  });
});
