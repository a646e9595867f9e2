// The approval card in front of the user, on a production server: Approve
// stays shut while the window is in the background and for the server's
// delay after the card shows, the keyboard approves only with Ctrl+Enter,
// and a card for a second server waits collapsed behind the first, also
// when the event that announced the first one was lost on the way. Picking
// a collapsed line is the Korean file's.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import {
  approveAtOnce, approveButton, approveReady, approveTopOnce, card, dropMcpEvent, openRequests, pairedOnBox, setWindowFocus,
  startCallsHarness, textOf, twinAlias,
} from "./mcpCallTools.mjs";
import { canRunSshd } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

describe("MCP approval card focus and order", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let setup;
  let on;
  let twin;
  before(async () => {
    setup = await startCallsHarness({ box: { environment: "prod" }, twin: true, testStreams: true });
    on = await pairedOnBox(setup);
    // Opened while the side panel still shows the catalogue.
    twin = await twinAlias(on, setup.sshd);
    await openRequests(on.page, "Requests");
  });
  after(async () => {
    await on?.close();
    await setup?.stop();
  });

  const inbox = () => on.ipc("mcp:inbox");
  const facts = () => on.client.callTool({ name: "system_facts", arguments: { server: on.alias } });

  test("a card that arrives while the window is in the background waits for focus", TEST, async () => {
    const { page } = on;
    await setWindowFocus(page, false);
    const answer = facts();
    await card(page).getByText("Read server info", { exact: true }).waitFor();
    await expectSoon(async () => approveButton(page).getAttribute("data-block"), "notShown", "Approve waits for the window");
    assert.equal(await approveButton(page).getAttribute("data-tip"), "The card must be visible and the window must have focus to approve");
    assert.deepEqual(await approveTopOnce(page), {
      ok: false, error: { code: "notFocused", message: "The window that shows the card must be focused to approve.", retryAfterMs: 0 },
    });

    // Back in front: the back end still wants the card looked at first.
    await setWindowFocus(page, true);
    const early = await approveAtOnce(page, (await inbox()).top.requestId);
    assert.equal(early.error?.code, "tooEarly", JSON.stringify(early));
    assert.ok(early.error.retryAfterMs > 0 && early.error.retryAfterMs <= 1500, JSON.stringify(early));
    assert.equal(early.error.message, "You can't approve right after the card appears. Review the card, then approve again.");
    await approveReady(page);
    await approveButton(page).click();
    const read = await answer;
    assert.notEqual(read.isError, true, textOf(read));
    await card(page).waitFor({ state: "detached" });
    assert.deepEqual(on.errors, []);
  });

  test("on production Approve opens after its delay, and Enter alone never approves", TEST, async () => {
    const { page } = on;
    const answer = facts();
    await card(page).getByText("Read server info", { exact: true }).waitFor();
    const shownAt = Date.now();
    assert.equal((await inbox()).top.approveDelayMs, 1500);
    await card(page).locator(".agent-card-head").getByText("Production", { exact: true }).waitFor();
    assert.equal(await approveButton(page).getAttribute("data-block"), "delay");
    assert.equal(await approveButton(page).getAttribute("data-tip"), "Available in a moment");
    assert.match(await approveButton(page).textContent(), /^Approve \((1\.[0-5]|0\.\d)\)$/);
    await approveReady(page);
    // Never sooner than the second every card needs; the delay itself may overlap the time to render.
    assert.ok(Date.now() - shownAt >= 900, `Approve opened after ${Date.now() - shownAt} ms`);
    assert.equal((await approveButton(page).textContent()).trim(), "Approve");

    await approveButton(page).focus();
    await page.keyboard.press("Enter");
    assert.equal((await inbox()).items.length, 1, "Enter left the card waiting");
    await page.keyboard.press("Control+Enter");
    const read = await answer;
    assert.notEqual(read.isError, true, textOf(read));
    await card(page).waitFor({ state: "detached" });
    assert.deepEqual(on.errors, []);
  });

  test("a card for another server waits collapsed, and a lost event is made good", TEST, async () => {
    const { page, client } = on;
    // The first card's announcement never reaches the page.
    await dropMcpEvent(page, "proposal");
    const first = facts();
    await expectSoon(async () => (await inbox()).items.length, 1, "the first card waits in the back end");
    const second = client.callTool({ name: "system_facts", arguments: { server: twin } });
    await expectSoon(async () => (await inbox()).items.length, 2, "the second card waits behind it");

    // The jump in the events' numbers has the page read the whole inbox.
    const line = page.getByTestId("mcp-line");
    await line.waitFor();
    assert.equal(await line.count(), 1);
    assert.equal(await line.getAttribute("aria-label"), `External: Desk agent · box2 ${twin}. Expand to review`);
    assert.match(await line.textContent(), /Production.*Read server info/);
    assert.equal(await line.locator("button").count(), 0, "a collapsed line has nothing to approve with");
    await page.getByText("A collapsed line has no Approve button. You can approve only on the expanded card, and when the card changes the Approve wait time starts again.").waitFor();
    await page.getByText("Queue: one card per server, and on the same server the earliest request comes first").waitFor();
    await card(page).locator(".agent-card-head").getByText("box", { exact: true }).waitFor();

    // The full read brought only the first card's document: once the first
    // is answered, the page fetches the next one's to expand it.
    await approveReady(page);
    await approveButton(page).click();
    const read = await first;
    assert.notEqual(read.isError, true, textOf(read));
    await card(page).locator(".agent-card-head").getByText(twin, { exact: true }).waitFor();
    await expectSoon(async () => line.count(), 0, "nothing is collapsed any more");
    await card(page).getByRole("button", { name: "Deny", exact: true }).click();
    assert.equal(textOf(await second), "[rejected: denied] The user did not approve this command.");
    await card(page).waitFor({ state: "detached" });
    assert.deepEqual(on.errors, []);
  });
});
