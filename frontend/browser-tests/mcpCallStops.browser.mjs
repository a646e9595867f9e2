// MCP tool calls that the user or the command guard ends: a command the
// guard blocks, an edit that keeps the card but needs a fresh look, stop-all
// right after an approval, a narrowed scope and a revocation while the
// command runs. After each, the command's marker file is absent on box. The
// last three also close the client's connections, which may go before the
// call's refusal reaches the client.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import {
  approveButton, approveReady, card, markerLines, openRequests, pairClient, pairedOnBox, refusedWith, startCallsHarness, textOf,
  textOrClosed,
} from "./mcpCallTools.mjs";
import { canRunSshd } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

const NO_HOST = {
  id: "user.nohost", name: "no host names", severity: "danger", mode: "command", program: "hostname",
  actions: { dev: "block" }, message: "Host names stay private here",
};

/**
 * Whether a process of the server's user still runs the command that names
 * `marker` (the sshd runs on this machine). The shell that runs it is what
 * a stop ends; a `sleep` it started may outlive it.
 */
function running(user, marker) {
  try {
    execFileSync("pgrep", ["-u", user, "-f", marker], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

describe("MCP tool calls ended by the guard and the user", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let setup;
  let on;
  before(async () => {
    setup = await startCallsHarness({ box: { environment: "dev" }, guard: { userRules: [NO_HOST] } });
    on = await pairedOnBox(setup);
    await openRequests(on.page, "Requests");
  });
  after(async () => {
    await on?.close();
    await setup?.stop();
  });

  const recent = () => on.page.locator("[data-testid=mcp-recent] li");
  const inbox = () => on.ipc("mcp:inbox");
  let agents = 0;
  // The reasons of the client's refused calls in the audit log, oldest first.
  const refusals = async (clientId) => {
    const found = await on.ipc("logs:query", [{ events: ["mcp.tool.rejected"], limit: 500 }]);
    return found.events.filter((e) => e.detail?.clientId === clientId).map((e) => e.detail.reason).reverse();
  };
  const freshClient = () => {
    agents += 1;
    return pairClient(on.ipc, on.endpoint, { label: `stops-${agents}`, displayName: `Agent ${agents}` });
  };

  test("the guard's block reaches the agent with the rule's sentence and no card", TEST, async () => {
    const { client, alias } = on;
    const blocked = await client.callTool({ name: "run_command", arguments: { server: alias, command: "hostname" } });
    assert.equal(
      refusedWith(blocked, "guardBlock"),
      "[rejected: guardBlock] The guardrail blocked this command (user.nohost): Host names stay private here. Do not try to get around it.",
    );
    assert.equal((await inbox()).items.length, 0);
    assert.deepEqual(on.errors, []);
  });

  test("an edit keeps the card, asks for a fresh look, and an approval of the old command does not match", TEST, async () => {
    const { page, client, alias, ipc } = on;
    const asked = setup.marker("before-edit");
    const edited = setup.marker("after-edit");
    const answer = client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${asked}` } });
    await card(page).getByText("Run command", { exact: true }).waitFor();
    const old = (await inbox()).top;

    // The guard's block of the edit shows on the card, which stays as it was.
    await card(page).getByRole("button", { name: "Edit", exact: true }).click();
    const box = card(page).getByRole("textbox", { name: "Edited command" });
    assert.equal(await card(page).getByText("No change", { exact: true }).count(), 1, "an untouched draft is no change");
    await box.fill("hostname");
    await approveButton(page).click();
    await card(page).getByRole("alert").filter({ hasText: "Host names stay private here" }).waitFor();

    await box.fill(`touch ${edited}`);
    await approveButton(page).click();
    await card(page).getByText("You edited this command. It was checked again and its wait time started again.").waitFor();
    const now = (await inbox()).top;
    assert.equal(now.requestId, old.requestId, "the edit keeps the card");
    assert.notEqual(now.guard.checkId, old.guard.checkId, "the edit has a ticket of its own");
    assert.equal(now.originalCommand, `touch ${asked}`);

    const stale = await ipc("mcp:approve", [{
      requestId: old.requestId, commandSha256: old.commandSha256, scriptSha256: old.scriptSha256, guardCheckId: old.guard.checkId,
    }]);
    assert.deepEqual(stale, { ok: false, error: { code: "mismatch", message: "The command on the card changed. Review the card again." } });

    await approveReady(page);
    await approveButton(page).click();
    const result = await answer;
    assert.notEqual(result.isError, true, textOf(result));
    assert.match(textOf(result), /the user edited the command/);
    await card(page).waitFor({ state: "detached" });
    await expectSoon(() => markerLines(edited), [], "the edited command ran");
    assert.equal(markerLines(asked), null, "the asked command never ran");
    assert.deepEqual(on.errors, []);
  });

  test("a narrowed scope closes the waiting card as out of scope", TEST, async () => {
    const { page, ipc } = on;
    const { client, alias, paired } = await freshClient();
    const marker = setup.marker("scope");
    const answer = textOrClosed(client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}` } }));
    await card(page).getByText("Run command", { exact: true }).waitFor();
    const narrowed = await ipc("mcp:setScope", [paired.clientId, { servers: "picked", serverIds: [], tools: { run: true } }]);
    assert.equal(narrowed.ok, true, JSON.stringify(narrowed));
    assert.ok(["closed", "[rejected: outOfScope] There is no such server."].includes(await answer));
    await card(page).waitFor({ state: "detached" });
    const entry = recent().filter({ hasText: "The scope changed" });
    await entry.waitFor();
    await entry.getByText("Closed because the scope was narrowed").waitFor();
    assert.equal(markerLines(marker), null, "the waiting command never ran");
    await client.close();
    assert.deepEqual(on.errors, []);
  });

  test("a revocation stops a running command promptly", TEST, async () => {
    const { page, ipc } = on;
    const { client, alias, paired } = await freshClient();
    const started = setup.marker("revoke-started");
    const done = setup.marker("revoke-done");
    const answer = textOrClosed(client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${started}; sleep 67; touch ${done}` } }));
    await card(page).getByText("Run command", { exact: true }).waitFor();
    await approveReady(page);
    await approveButton(page).click();
    await card(page).waitFor({ state: "detached" });
    await expectSoon(() => markerLines(started), [], "the command runs");

    await ipc("mcp:revoke", [paired.clientId]);
    // Far below the minute the command would take; the rest is room for a busy machine.
    const stopped = await Promise.race([answer, new Promise((resolve) => { setTimeout(resolve, 20_000, null); })]);
    assert.ok(["closed", "[rejected: revoked] This client was revoked by the user."].includes(stopped), String(stopped));
    await expectSoon(() => running(setup.sshd.user, done), false, "the command is stopped on box", 20_000);
    assert.equal(markerLines(done), null, "the command did not run to its end");
    await expectSoon(async () => (await ipc("mcp:clients")).some((c) => c.clientId === paired.clientId), false, "the client is gone");
    await expectSoon(() => refusals(paired.clientId), ["revoked"], "the audit log records the call as revoked");
    assert.deepEqual(on.errors, []);
  });

  test("stop-all right after an approval refuses the call, and nothing of its command takes effect", TEST, async () => {
    const { page, client, alias } = on;
    const marker = setup.marker("stop-all");
    // The stop may find the command not yet started or just started: either
    // way it never gets as far as the marker.
    const answer = textOrClosed(client.callTool({ name: "run_command", arguments: { server: alias, command: `sleep 2; touch ${marker}` } }));
    await card(page).getByText("Run command", { exact: true }).waitFor();
    await approveReady(page);
    // The approval and the stop leave the page in one turn, the stop a moment after.
    await page.evaluate(async () => {
      const ipc = (channel, args) => window.__varnhelm_harness.invoke("ipc", { channel, args });
      const doc = (await ipc("mcp:inbox", [])).top;
      const approving = ipc("mcp:approve", [{
        requestId: doc.requestId, commandSha256: doc.commandSha256, scriptSha256: doc.scriptSha256, guardCheckId: doc.guard?.checkId ?? "",
      }]);
      await ipc("mcp:stopAll", []);
      await approving;
    });
    assert.ok(["closed", "[rejected: stopAll] The user stopped all agents."].includes(await answer));
    await card(page).waitFor({ state: "detached" });
    await page.getByText("All external agents are stopped. New requests are not accepted until you turn them on again.").waitFor();
    await expectSoon(() => running(setup.sshd.user, marker), false, "nothing of the command runs on box", 20_000);
    assert.equal(markerLines(marker), null, "the command never got to its marker");
    assert.deepEqual(on.errors, []);
  });
});
