// The approval card's waits in the Korean interface: a card in a background
// window, what Approve and the back end say about it, and a card for a
// second server collapsed behind the first.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import {
  approveButton, approveReady, approveTopOnce, card, openRequests, pairedOnBox, setWindowFocus, startCallsHarness, textOf, twinAlias,
} from "./mcpCallTools.mjs";
import { canRunSshd } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

describe("MCP approval card focus and order in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let setup;
  let on;
  let twin;
  before(async () => {
    setup = await startCallsHarness({ language: "ko", locale: "ko_KR.UTF-8", twin: true });
    on = await pairedOnBox(setup, { korean: true });
    // Opened while the side panel still shows the catalogue.
    twin = await twinAlias(on, setup.sshd, { korean: true });
    await openRequests(on.page, "요청");
  });
  after(async () => {
    await on?.close();
    await setup?.stop();
  });

  test("a background card waits for focus, and the one behind it waits collapsed", TEST, async () => {
    const { page, client, alias, ipc } = on;
    const facts = (server) => client.callTool({ name: "system_facts", arguments: { server } });
    await setWindowFocus(page, false);
    const first = facts(alias);
    await card(page).getByText("서버 정보 읽기", { exact: true }).waitFor();
    await expectSoon(async () => approveButton(page).getAttribute("data-block"), "notShown", "Approve waits for the window");
    assert.equal(await approveButton(page).getAttribute("data-tip"), "승인하려면 카드가 보이고 창에 포커스가 있어야 합니다");
    const refused = await approveTopOnce(page);
    assert.equal(refused.error?.code, "notFocused", JSON.stringify(refused));
    assert.equal(refused.error.message, "승인하려면 카드가 표시된 창에 포커스가 있어야 합니다.");

    const second = facts(twin);
    const line = page.getByTestId("mcp-line");
    await line.waitFor();
    assert.equal(await line.getAttribute("aria-label"), `외부: Desk agent · box2 ${twin}. 펼쳐서 검토`);
    assert.match(await line.textContent(), /미지정/);
    assert.match(await line.textContent(), /서버 정보 읽기/);
    await page.getByText("접힌 줄에는 승인 버튼이 없습니다. 펼친 카드에서만 승인할 수 있고, 카드가 바뀌면 승인 대기 시간이 다시 시작됩니다.").waitFor();
    await line.click();
    await card(page).locator(".agent-card-head").getByText(twin, { exact: true }).waitFor();
    assert.equal(await line.getAttribute("aria-label"), `외부: Desk agent · box ${alias}. 펼쳐서 검토`);
    await card(page).getByRole("button", { name: "거부", exact: true }).click();
    assert.equal(textOf(await second), "[rejected: denied] The user did not approve this command.", "the agent's text stays English");

    await setWindowFocus(page, true);
    await expectSoon(async () => line.count(), 0, "only the first card is left");
    await approveReady(page);
    await approveButton(page).click();
    const read = await first;
    assert.notEqual(read.isError, true, textOf(read));
    await card(page).waitFor({ state: "detached" });
    assert.equal((await ipc("mcp:inbox")).items.length, 0);
    assert.deepEqual(on.errors, []);
  });
});
