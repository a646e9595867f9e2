// The built bridge between the MCP SDK's stdio client and the real back end:
// pairing with the code it shows, the client kind its initialize names
// against the policy, tool calls approved, denied, expired, cancelled and
// cut off by a killed agent, --pair-only and a key rotation.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import {
  BRIDGE, allowPairing, bridgeEnv, bridgeHome, ended, haveBridge, rawBridge, sdkBridge, shownCode,
} from "./bridgeTools.mjs";
import { approveButton, approveReady, card, markerLines, openRequests, textOf } from "./mcpCallTools.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { spawnPeer } from "./peerTools.mjs";

const TEST = { timeout: 180_000 };
const LABEL = "desk";
const AGENT = { name: "Codex", version: "0.167.1" };
const SCOPE = { servers: "openTabs", maxGrade: "prod", showNameFor: ["s-box"], tools: { read: true, run: true } };
// A card nobody answers expires after the shortest wait the policy allows
// beyond one progress beat (every 10 s) of the back end.
const POLICY = { version: 1, ai: { mcp: { approvalWaitSec: 25, ratePerMinute: 30 } } };
const AGENT_SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "bridgeAgent.mjs");

const skip = (!canRunSshd() && "running sshd needs root") || (!haveBridge() && "VARNHELM_MCP_BRIDGE names no built bridge");

describe("the bridge behind the SDK's stdio client", { skip }, () => {
  let sshd;
  let harness;
  let on;
  let endpoint;
  let desk;
  let paired;
  const homes = [];
  const home = () => {
    const made = bridgeHome();
    homes.push(made);
    return made;
  };
  // The desk agent's run of the bridge with its stored key.
  const deskAgent = () => sdkBridge({ home: desk, endpoint, args: ["--client", LABEL], ...AGENT });

  before(async () => {
    sshd = await startSshd();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, ai: { enabled: true, mcp: { enabled: true } } },
      policy: POLICY,
      args: ["--mcp-bridge", BRIDGE],
    });
    on = await openFrame(harness);
    on.ipc = (channel, args = []) =>
      on.page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
    await expectSoon(async () => (await on.ipc("mcp:status")).listening, true, "the MCP listener starts");
    endpoint = (await on.ipc("mcp:status")).endpoint;
    await openBox(on.page, sshd);
    await openRequests(on.page, "Requests");

    // The desk agent pairs once: no key yet, so the bridge shows a code.
    desk = home();
    const first = deskAgent();
    const code = await shownCode(first.stderr);
    const allowed = await allowPairing(on.ipc, code, { displayName: "Desk agent", scope: SCOPE });
    await first.connected;
    paired = { ...allowed, stderr: first.stderr.text, tools: (await first.client.listTools()).tools.map((t) => t.name) };
    await first.close();
    paired.exit = await first.exited;
  });
  after(async () => {
    await on?.context.close();
    await stopInOrder(harness, sshd);
    for (const made of homes) made.remove();
  });

  const recent = () => on.page.locator("[data-testid=mcp-recent] li");
  // The alias of box once the desk agent's session sees the open tab.
  async function boxAlias(client) {
    let alias;
    await expectSoon(async () => {
      const read = await client.readResource({ uri: "varnhelm://servers" });
      alias = JSON.parse(read.contents[0].text).servers.find((s) => s.name === "box" && s.connected)?.alias;
      return typeof alias;
    }, "string", "the open tab's server is offered");
    return alias;
  }

  test("pairing through the bridge stores the granted key, and the next run proves it without a code", TEST, async () => {
    const { pairing, client } = paired;
    assert.equal(pairing.claimedName, AGENT.name, "initialize's clientInfo names the agent");
    assert.match(paired.stderr, /Enter code \d{3}-\d{3} in Varnhelm \(\d+ s\)/);
    assert.ok(paired.stderr.includes(`Paired with Varnhelm as ${client.clientId}.`), paired.stderr);
    assert.ok(paired.tools.includes("run_command") && paired.tools.includes("system_facts"), paired.tools.join(", "));
    assert.equal(paired.exit, 0, "the end of its input ends the bridge normally");
    const record = (await on.ipc("mcp:clients")).find((c) => c.clientId === client.clientId);
    assert.equal(record.claimedKind, "codex", "the kind follows the name the agent gave");

    const key = desk.key(LABEL);
    assert.equal(key.clientId, client.clientId);
    assert.match(key.secret, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(desk.mode(desk.keyFile(LABEL)), 0o600);
    assert.equal(desk.mode(dirname(desk.keyFile(LABEL))), 0o700);

    const again = deskAgent();
    await again.connected;
    assert.equal(again.client.getServerVersion().name, "varnhelm");
    assert.deepEqual((await again.client.listTools()).tools.map((t) => t.name), paired.tools);
    await expectSoon(async () => (await on.ipc("mcp:status")).connections, 1, "the stored key's connection counts");
    assert.ok(!again.stderr.text.includes("Enter code"), again.stderr.text);
    await again.close();
    assert.equal(await again.exited, 0);
    await expectSoon(async () => (await on.ipc("mcp:status")).connections, 0, "the connection ends with the bridge");
  });

  test("the kind that initialize names is what the policy's allowed clients decide on", TEST, async () => {
    harness.writePolicy({ ...POLICY, ai: { mcp: { ...POLICY.ai.mcp, allowedClients: ["claude-code"] } } });
    try {
      await expectSoon(async () => (await on.ipc("mcp:status")).policy.allowedClients, ["claude-code"], "the policy is read");

      const gemini = sdkBridge({ home: home(), endpoint, name: "Gemini CLI", version: "0.68.0" });
      await assert.rejects(gemini.connected, (error) => {
        assert.equal(error.code, -32000);
        assert.match(error.message, /Pairing is blocked by your organization's policy\./);
        return true;
      });
      assert.equal(await gemini.exited, 1);
      assert.equal((await on.ipc("mcp:inbox")).pairing, null, "no pairing request reached the window");

      // The desk agent's key was granted to a Codex client.
      const refused = deskAgent();
      await assert.rejects(refused.connected, { code: -32000, message: "MCP error -32000: Blocked by policy." });
      assert.equal(await refused.exited, 1);
      assert.equal(refused.stderr.text, "varnhelm-mcp: Blocked by policy.\n");

      const claude = sdkBridge({ home: home(), endpoint, name: "Claude Code", version: "2.1.3" });
      await shownCode(claude.stderr);
      const { pairing } = (await on.ipc("mcp:inbox"));
      assert.equal(pairing.claimedName, "Claude Code");
      await on.ipc("mcp:pairDeny", [pairing.pairId]);
      await assert.rejects(claude.connected, /Pairing was denied in Varnhelm\./);
      assert.equal(await claude.exited, 1);
    } finally {
      harness.writePolicy(POLICY);
    }
    await expectSoon(async () => (await on.ipc("mcp:status")).policy.allowedClients.length, 4, "the policy is read again");
  });

  test("a command approved in the window comes back through the bridge; a denied one comes back denied", TEST, async () => {
    // A folder the server's user may write into (the sshd runs on this machine).
    const markers = mkdtempSync(join(tmpdir(), "varnhelm-bridge-marker-"));
    chmodSync(markers, 0o777);
    const marker = join(markers, "ran");
    const agent = deskAgent();
    try {
      await agent.connected;
      const alias = await boxAlias(agent.client);
      const approved = agent.client.callTool({ name: "run_command", arguments: { server: alias, command: `echo once >> ${marker}; echo via-the-bridge` } });
      await card(on.page).getByText("Run command", { exact: true }).waitFor();
      await card(on.page).getByText("Desk agent", { exact: true }).waitFor();
      await approveReady(on.page);
      await approveButton(on.page).click();
      const result = await approved;
      assert.notEqual(result.isError, true, textOf(result));
      assert.match(textOf(result), /via-the-bridge/);
      assert.deepEqual(markerLines(marker), ["once"]);
      await card(on.page).waitFor({ state: "detached" });

      const denied = agent.client.callTool({ name: "run_command", arguments: { server: alias, command: `touch ${marker}-denied` } });
      await card(on.page).getByText("Run command", { exact: true }).waitFor();
      await card(on.page).getByRole("button", { name: "Deny", exact: true }).click();
      const answer = await denied;
      assert.equal(answer.isError, true);
      assert.ok(textOf(answer).startsWith("[rejected: denied] "), textOf(answer));
      assert.equal(markerLines(`${marker}-denied`), null, "the denied command never ran");
      await card(on.page).waitFor({ state: "detached" });
    } finally {
      await agent.close();
      rmSync(markers, { recursive: true, force: true });
    }
    assert.deepEqual(on.errors, []);
  });

  test("a card nobody answers expires, kept waiting past the agent's own time limit by progress notifications", TEST, async () => {
    const agent = deskAgent();
    await agent.connected;
    try {
      const alias = await boxAlias(agent.client);
      const progress = [];
      // Beats come every 10 s and the card expires at 25 s: without each beat
      // passing the bridge at once the agent would give up at 18 s.
      const waited = agent.client.callTool({ name: "system_facts", arguments: { server: alias } }, undefined, {
        timeout: 18_000,
        resetTimeoutOnProgress: true,
        maxTotalTimeout: 120_000,
        onprogress: (note) => progress.push(note),
      });
      await card(on.page).getByText("Read server info", { exact: true }).waitFor();
      const result = await waited;
      assert.equal(result.isError, true);
      assert.equal(textOf(result), "[rejected: approvalExpired] The user did not respond in time. You may ask again.");
      assert.ok(progress.length >= 2, `beats while the card waited: ${progress.length}`);
      for (const [i, note] of progress.entries()) {
        assert.deepEqual(note, { progress: i + 1, message: "Waiting for the user to approve in Varnhelm" });
      }
      await card(on.page).waitFor({ state: "detached" });
      await recent().filter({ hasText: "Expired" }).first().waitFor();
    } finally {
      await agent.close();
    }
  });

  test("a call the agent aborts closes its card, and the same session goes on", TEST, async () => {
    const agent = deskAgent();
    await agent.connected;
    try {
      const alias = await boxAlias(agent.client);
      const abort = new AbortController();
      const cancelled = agent.client.callTool({ name: "system_facts", arguments: { server: alias } }, undefined, { signal: abort.signal });
      await card(on.page).getByText("Read server info", { exact: true }).waitFor();
      abort.abort("changed my mind");
      await assert.rejects(cancelled);
      await card(on.page).waitFor({ state: "detached" });
      await recent().filter({ hasText: "Canceled by the agent" }).first().waitFor();
      assert.equal((await on.ipc("mcp:inbox")).items.length, 0);
      assert.deepEqual(await agent.client.ping(), {});
    } finally {
      await agent.close();
    }
  });

  test("an agent killed mid-call takes the bridge with it within moments, and its card closes", TEST, async (t) => {
    const probe = deskAgent();
    await probe.connected;
    const alias = await boxAlias(probe.client);
    await probe.close();

    const config = {
      command: BRIDGE,
      args: ["--client", LABEL],
      env: bridgeEnv({ home: desk, endpoint }),
      call: { name: "system_facts", arguments: { server: alias } },
    };
    const agent = spawnPeer(process.execPath, [AGENT_SCRIPT, JSON.stringify(config)], { stdio: ["ignore", "pipe", "inherit"] });
    t.after(() => agent.kill("SIGKILL"));
    const lines = createInterface({ input: agent.stdout })[Symbol.asyncIterator]();
    const { pid } = JSON.parse((await lines.next()).value);
    assert.deepEqual(JSON.parse((await lines.next()).value), { calling: true });
    await card(on.page).getByText("Read server info", { exact: true }).waitFor();

    agent.kill("SIGKILL");
    const killed = Date.now();
    // The bridge sees its input end; it should be gone well inside 2 s on an
    // idle machine, and the limit here leaves room for a busy one.
    await expectSoon(async () => ended(pid), true, "the bridge ends with its agent", 10_000);
    const took = Date.now() - killed;
    await card(on.page).waitFor({ state: "detached" });
    await recent().filter({ hasText: "The agent disconnected" }).first().waitFor();
    await expectSoon(async () => (await on.ipc("mcp:status")).connections, 0, "the connection is gone");
    assert.ok(took < 10_000, `the bridge took ${took} ms`);
    // The audit says the agent went away, not that the user stopped the call.
    const refused = async () => {
      const found = await on.ipc("logs:query", [{ events: ["mcp.tool.rejected"], limit: 500 }]);
      return found.events.filter((e) => e.detail?.clientId === paired.client.clientId && e.detail?.tool === "system_facts")
        .map((e) => e.detail.reason);
    };
    // Newest first: the killed agent's call is the latest refusal of the client.
    await expectSoon(async () => (await refused())[0], "clientGone", "the refusal names the agent's end");
  });

  test("--pair-only pairs with the code it shows on standard error, and a second run is already paired", TEST, async () => {
    const only = home();
    const args = ["--pair-only", "--client", "only", "--socket", endpoint];
    const pairing = rawBridge({ home: only, args });
    const code = await shownCode(pairing.stderr);
    const { pairing: request, client } = await allowPairing(on.ipc, code, { displayName: "Only desk", scope: SCOPE });
    assert.equal(request.claimedName, "varnhelm-mcp --pair-only (only)");
    assert.equal(await pairing.exited, 0);
    assert.ok(pairing.stderr.text.endsWith(`Paired with Varnhelm as ${client.clientId}.\nDone. You can now start your agent.\n`), pairing.stderr.text);
    assert.equal(pairing.pending(), "", "nothing on standard output");
    assert.equal(only.key("only").clientId, client.clientId);

    const again = rawBridge({ home: only, args });
    assert.equal(await again.exited, 0);
    assert.equal(again.stderr.text, `Already paired as ${client.clientId} (use --repair to pair again).\n`);

    const agent = sdkBridge({ home: only, endpoint, args: ["--client", "only"] });
    await agent.connected;
    assert.deepEqual(await agent.client.ping(), {});
    await agent.close();
  });

  test("a rotated key is stored by the bridge, and only the new secret proves the client", TEST, async () => {
    const before = desk.key(LABEL);
    const rotated = await on.ipc("mcp:rotate", [before.clientId]);
    assert.notEqual(rotated?.ok, false, JSON.stringify(rotated));
    const agent = deskAgent();
    await agent.connected;
    assert.deepEqual(await agent.client.ping(), {});
    await agent.close();
    const after = desk.key(LABEL);
    assert.equal(after.clientId, before.clientId);
    assert.equal(after.expiresAt, before.expiresAt);
    assert.notEqual(after.secret, before.secret);
    await expectSoon(async () => (await on.ipc("mcp:clients")).find((c) => c.clientId === before.clientId).rotation ?? null,
      null, "the rotation is confirmed");

    // A wrong proof holds off every client for a while, so it comes last.
    const old = sdkBridge({ home: home(), endpoint, pair: `${before.clientId}.${before.secret}` });
    await assert.rejects(old.connected, { code: -32000, message: "MCP error -32000: Authentication failed." });
    assert.equal(await old.exited, 1);
  });
});
