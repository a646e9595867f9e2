// MCP tool calls held back by time and counters: a card nobody answers
// expires, a connection over its read budget needs the user's go-on, a
// command denied three times rests the agent and is then refused without a
// card, and a client over its rate is told to wait. The denials and the rate
// have a client of their own, so one case's counters never reach the next
// (the service allows three pairings in ten minutes). Those two move the
// clock a minute on and back, which is a clock set back for every client
// looked up meanwhile (each call lists them all), so they come last.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import {
  approveButton, approveReady, card, markerLines, openRequests, pairClient, pairedOnBox, refusedWith, setMcpClock,
  startCallsHarness, textOf,
} from "./mcpCallTools.mjs";
import { canRunSshd } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };
// The shortest approval wait and read budget a policy may set; output up to
// 64 KB passes, so one command can go over the budget.
const MCP_POLICY = { approvalWaitSec: 10, maxReadKbPerConnection: 16, outputLimitKb: 64 };

describe("MCP tool-call limits", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let setup;
  let on;
  before(async () => {
    setup = await startCallsHarness({ policy: { version: 1, ai: { mcp: MCP_POLICY } }, testStreams: true });
    on = await pairedOnBox(setup);
    await openRequests(on.page, "Requests");
  });
  after(async () => {
    await on?.close();
    await setup?.stop();
  });

  const recent = () => on.page.locator("[data-testid=mcp-recent] li");
  const inboxCards = async () => (await on.ipc("mcp:inbox")).items.length;
  let agents = 0;
  const freshClient = () => {
    agents += 1;
    return pairClient(on.ipc, on.endpoint, { label: `limits-${agents}`, displayName: `Agent ${agents}` });
  };

  test("a card nobody answers expires: the agent may ask again, and nothing ran", TEST, async () => {
    const { page, client, alias } = on;
    const marker = setup.marker("expired");
    const answer = client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}` } });
    await card(page).waitFor();
    // Ten seconds to decide is "soon" from the first look.
    await card(page).getByText(/^Expiring soon 0:(10|0\d)$/).waitFor();

    const expired = await answer;
    assert.equal(refusedWith(expired, "approvalExpired"), "[rejected: approvalExpired] The user did not respond in time. You may ask again.");
    await card(page).waitFor({ state: "detached" });
    const entry = recent().filter({ hasText: "Expired" });
    await entry.waitFor();
    await entry.getByText("If the agent asks again, a new card appears").waitFor();
    assert.equal(markerLines(marker), null, "the expired command never ran");
    assert.deepEqual(on.errors, []);
  });

  test("a connection over its read budget is approved only after the user lets it continue", TEST, async () => {
    const { page, client, alias } = on;
    // More than the policy's 16 KB of output on this connection.
    const first = client.callTool({ name: "run_command", arguments: { server: alias, command: "head -c 20000 /dev/zero | tr '\\0' x; echo" } });
    await card(page).getByText("Run command", { exact: true }).waitFor();
    await approveReady(page);
    await approveButton(page).click();
    const long = await first;
    assert.notEqual(long.isError, true, textOf(long));
    assert.match(textOf(long), /x{20000}/);
    await card(page).waitFor({ state: "detached" });

    const facts = client.callTool({ name: "system_facts", arguments: { server: alias } });
    await card(page).getByText("Read server info", { exact: true }).waitFor();
    const over = card(page).locator("[data-notice=readTotal]");
    // The notice gives what the connection has read so far.
    await over.getByText(/^This connection has already read more than (19|2\d) KB\.$/).waitFor();
    assert.match(await over.textContent(), /To continue, select Continue this connection first\. You can't approve before that\./);
    await expectSoon(async () => approveButton(page).getAttribute("data-block"), "readTotalOver", "Approve waits for the go-on");
    assert.equal(await approveButton(page).isDisabled(), true);
    assert.equal(await approveButton(page).getAttribute("data-tip"), "This connection has read a lot. Select Continue this connection first");

    await over.getByRole("button", { name: "Continue this connection" }).click();
    await over.waitFor({ state: "detached" });
    await approveReady(page);
    await approveButton(page).click();
    const read = await facts;
    assert.notEqual(read.isError, true, textOf(read));
    await card(page).waitFor({ state: "detached" });
    assert.deepEqual(on.errors, []);
  });

  test("three denials of one command rest the agent, then the command is refused without a card", TEST, async () => {
    const { page } = on;
    const { client, alias } = await freshClient();
    const marker = setup.marker("repeat");
    const ask = () => client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}` } });
    for (let n = 1; n <= 3; n += 1) {
      const answer = ask();
      await card(page).getByText("Run command", { exact: true }).waitFor();
      await card(page).getByRole("button", { name: "Deny", exact: true }).click();
      assert.equal(textOf(await answer), "[rejected: denied] The user did not approve this command.", `denial ${n}`);
      await card(page).waitFor({ state: "detached" });
    }
    const notice = page.locator("[data-notice=coolingDown]");
    await notice.filter({ hasText: "Requests keep being denied, so this agent is paused for a while." }).waitFor();

    assert.equal(refusedWith(await ask(), "coolingDown"), "[rejected: coolingDown] Requests were refused or expired repeatedly. Pausing for a minute.");
    // A minute on, the rest is over but the command stays refused for five.
    await setMcpClock(page, Date.now() + 61_000);
    try {
      assert.equal(refusedWith(await ask(), "repeatRefused"), "[rejected: repeatRefused] The user refused this command repeatedly. Do not ask again.");
    } finally {
      await setMcpClock(page, 0);
    }
    assert.equal(await inboxCards(), 0, "no card asked the user again");
    assert.equal(markerLines(marker), null, "the refused command never ran");
    await client.close();
    assert.deepEqual(on.errors, []);
  });

  test("at two requests a minute the third is refused, and a minute later one passes again", TEST, async () => {
    const { page, ipc } = on;
    // Paired first: the pairing's list_servers is the client's first request.
    const { client } = await freshClient();
    setup.harness.writePolicy({ version: 1, ai: { mcp: { ...MCP_POLICY, ratePerMinute: 2 } } });
    await expectSoon(async () => JSON.stringify(await ipc("policy:get")).includes('"ratePerMinute":2'), true, "the new policy is read");

    const list = () => client.callTool({ name: "list_servers", arguments: {} });
    const second = await list();
    assert.notEqual(second.isError, true, textOf(second));
    assert.equal(refusedWith(await list(), "rateLimited"), "[rejected: rateLimited] Too many requests. Wait a minute.");
    assert.equal(await inboxCards(), 0);
    await setMcpClock(page, Date.now() + 61_000);
    try {
      const later = await list();
      assert.notEqual(later.isError, true, textOf(later));
    } finally {
      await setMcpClock(page, 0);
    }
    await client.close();
    assert.deepEqual(on.errors, []);
  });
});
