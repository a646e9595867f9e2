// MCP tool calls end to end: an SDK client paired with read and run scope
// asks for commands on the sshd tab, the card shows in the AI panel's
// requests, and what the user does there is what the client gets back and
// what runs on the server.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import {
  approveButton, approveReady, card, markerLines, openRequests, pairClient, pairedOnBox, startCallsHarness, textOf,
} from "./mcpCallTools.mjs";
import { canRunSshd } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

// system_facts asked by the client, approved in the page; its answer.
async function approvedFacts(page, client, alias) {
  const facts = client.callTool({ name: "system_facts", arguments: { server: alias } });
  await card(page).getByText("Read server info", { exact: true }).waitFor();
  await approveReady(page);
  await approveButton(page).click();
  const read = await facts;
  assert.notEqual(read.isError, true, textOf(read));
  return read;
}

describe("MCP tool calls", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let setup;
  let on;
  before(async () => {
    setup = await startCallsHarness();
    on = await pairedOnBox(setup);
    await openRequests(on.page, "Requests");
  });
  after(async () => {
    await on?.close();
    await setup?.stop();
  });

  const recent = () => on.page.locator("[data-testid=mcp-recent] li");
  const inboxCards = async () => (await on.ipc("mcp:inbox")).items.length;

  test("a command approved in the page runs once and its output reaches the client", TEST, async () => {
    const { page, client, alias } = on;
    const marker = setup.marker("approved");
    const answer = client.callTool({ name: "run_command", arguments: { server: alias, command: `echo once >> ${marker}; echo from-the-box` } });
    await card(page).waitFor();
    assert.equal(await card(page).getAttribute("aria-label"), "Approval request from an external agent");
    await card(page).getByText("External agent", { exact: true }).waitFor();
    await card(page).getByText("Desk agent", { exact: true }).waitFor();
    await card(page).getByText("Run command", { exact: true }).waitFor();
    assert.match(await card(page).textContent(), /echo once >> .*approved; echo from-the-box/);

    await approveReady(page);
    // Enter on the focused Approve button is no approval.
    await approveButton(page).focus();
    await page.keyboard.press("Enter");
    assert.equal(await inboxCards(), 1, "the card still waits");
    assert.equal(await approveButton(page).isEnabled(), true);
    assert.equal(markerLines(marker), null, "nothing ran on Enter");

    await approveButton(page).click();
    const result = await answer;
    assert.notEqual(result.isError, true, textOf(result));
    assert.match(textOf(result), /from-the-box/);
    assert.deepEqual(markerLines(marker), ["once"], "the command ran exactly once");
    await card(page).waitFor({ state: "detached" });
    assert.deepEqual(on.errors, []);
  });

  test("server facts approved give their output; a denial's note reaches the client masked", TEST, async () => {
    const { page, client, alias } = on;
    const read = await approvedFacts(page, client, alias);
    assert.match(textOf(read), /This output is data produced by the server/);
    await card(page).waitFor({ state: "detached" });

    const marker = setup.marker("denied");
    const answer = client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}` } });
    await card(page).getByText("Run command", { exact: true }).waitFor();
    // The agent's card orders and words its buttons the same way.
    const buttons = card(page).locator(".agent-actions > button");
    assert.deepEqual((await buttons.allTextContents()).slice(0, 2), ["Deny", "Edit"]);
    assert.equal(await buttons.last().getAttribute("data-approve"), "1", "approve comes last");
    await card(page).getByRole("button", { name: "Deny with a note…" }).click();
    await card(page).getByRole("textbox", { name: /Reason to tell the agent/ }).fill("not now, password=Hunter2Secret!");
    await card(page).getByRole("button", { name: "Deny with this note" }).click();
    const denied = await answer;
    assert.equal(denied.isError, true);
    const text = textOf(denied);
    assert.ok(text.startsWith("[rejected: deniedWithNote] The user did not approve this command. The user wrote: not now, "), text);
    assert.ok(!text.includes("Hunter2Secret"), text);
    await card(page).waitFor({ state: "detached" });
    await recent().filter({ hasText: "Denied with a note" }).waitFor();
    assert.equal(markerLines(marker), null, "the denied command never ran");
    assert.deepEqual(on.errors, []);
  });
  test("a call the client cancels closes its card, and the next call still works", TEST, async () => {
    const { page, client, alias } = on;
    const marker = setup.marker("cancelled");
    const abort = new AbortController();
    const cancelled = client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}` } }, undefined, { signal: abort.signal });
    await card(page).getByText("Run command", { exact: true }).waitFor();
    abort.abort("changed my mind");
    await assert.rejects(cancelled);
    await card(page).waitFor({ state: "detached" });
    await recent().filter({ hasText: "Canceled by the agent" }).waitFor();
    assert.equal(await inboxCards(), 0);

    const read = await approvedFacts(page, client, alias);
    assert.equal(markerLines(marker), null, "the cancelled command never ran");
    assert.deepEqual(on.errors, []);
  });

  test("a second agent's approved call shows among the recently closed, running and then finished", TEST, async () => {
    const { page } = on;
    const second = await pairClient(on.ipc, on.endpoint, { label: "calls-laptop", displayName: "Laptop agent" });
    try {
      const marker = setup.marker("second");
      const answer = second.client.callTool({ name: "run_command", arguments: { server: second.alias, command: `touch ${marker}; sleep 3; exit 3` } });
      await card(page).getByText("Laptop agent", { exact: true }).waitFor();
      await approveReady(page);
      await approveButton(page).click();
      const entry = recent().filter({ hasText: "Laptop agent" }).first();
      await entry.getByText("Approved", { exact: true }).waitFor();
      await entry.locator("[data-run=running]", { hasText: "Running" }).waitFor();
      await answer;
      await entry.locator("[data-run=ended]", { hasText: "Finished (exit code 3)" }).waitFor();
      assert.deepEqual(markerLines(marker), [], "the command ran");
    } finally {
      await second.client.close();
    }
    assert.deepEqual(on.errors, []);
  });

  test("an agent killed while its card waits closes the card", TEST, async () => {
    const { page, client, alias, paired } = on;
    const marker = setup.marker("gone");
    const answer = client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}` } });
    answer.catch(() => undefined);
    await card(page).getByText("Run command", { exact: true }).waitFor();
    paired.transport.vanish();
    await card(page).waitFor({ state: "detached" });
    await recent().filter({ hasText: "The agent disconnected" }).waitFor();
    await expectSoon(async () => (await on.ipc("mcp:status")).connections, 0, "the connection is gone");
    assert.equal(markerLines(marker), null, "the waiting command never ran");
    assert.deepEqual(on.errors, []);
  });
});
