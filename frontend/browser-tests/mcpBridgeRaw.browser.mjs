// Raw lines through the built bridge to the real back end, and the bridge's
// own answer when no program listens: what an agent writes that is no tidy
// JSON-RPC, and what comes back from which side.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { BRIDGE, bridgeHome, haveBridge, rawBridge, sdkBridge } from "./bridgeTools.mjs";
import { pair } from "./mcpSocket.mjs";
import { openRequests } from "./mcpCallTools.mjs";

const TEST = { timeout: 120_000 };
const MIB = 1_048_576;
const INIT = { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "raw agent", version: "1" } };
const line = (message) => `${JSON.stringify(message)}\n`;
const request = (id, method, params) => line({ jsonrpc: "2.0", id, method, ...(params ? { params } : {}) });
// A request of exactly `size` bytes before its newline: its params pad it out.
function sized(id, size) {
  const bare = JSON.stringify({ jsonrpc: "2.0", id, method: "ping", params: { pad: "" } });
  const text = JSON.stringify({ jsonrpc: "2.0", id, method: "ping", params: { pad: "p".repeat(size - bare.length) } });
  assert.equal(text.length, size);
  return `${text}\n`;
}

describe("raw lines through the bridge", { skip: !haveBridge() && "VARNHELM_MCP_BRIDGE names no built bridge" }, () => {
  let harness;
  let on;
  let endpoint;
  let credentials;
  let home;
  before(async () => {
    home = bridgeHome();
    // A node client pairs over the socket itself and hands its key to the bridge as a tab's pair.
    harness = await startHarness({
      settings: { ui: { language: "en" }, ai: { enabled: true, mcp: { enabled: true } } },
      args: ["--mcp-node-bridge", BRIDGE],
    });
    on = await openFrame(harness);
    on.ipc = (channel, args = []) =>
      on.page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
    await expectSoon(async () => (await on.ipc("mcp:status")).listening, true, "the MCP listener starts");
    endpoint = (await on.ipc("mcp:status")).endpoint;
    const paired = await pair(endpoint, {
      label: "raw",
      claimed: { kind: "other", name: "raw agent", version: "1" },
      onCode: async (offer) => {
        const typed = `${offer.code.slice(0, 3)}-${offer.code.slice(3)}`;
        assert.deepEqual(await on.ipc("mcp:pairSubmitCode", [offer.pairId, typed]), { ok: true });
        const allowed = await on.ipc("mcp:pairAllow", [{ pairId: offer.pairId, displayName: "Raw agent", scope: { servers: "openTabs" } }]);
        assert.equal(allowed.ok, true, JSON.stringify(allowed));
      },
    });
    paired.transport.vanish();
    credentials = `${paired.clientId}.${paired.secret}`;
  });
  after(async () => {
    await on?.context.close();
    await harness?.stop();
    home?.remove();
  });

  // A bridge on the paired key, initialized by hand.
  async function session() {
    const bridge = rawBridge({ home, endpoint, pair: credentials });
    await bridge.send(request(1, "initialize", INIT));
    const answer = await bridge.line();
    assert.equal(answer.id, 1);
    assert.equal(answer.result.serverInfo.name, "varnhelm");
    await bridge.send(line({ jsonrpc: "2.0", method: "notifications/initialized" }));
    return bridge;
  }
  const connections = async () => (await on.ipc("mcp:status")).connections;

  test("with no program listening, initialize gets Start Varnhelm first under its own id and the bridge exits 2", TEST, async () => {
    const dir = mkdtempSync(join(tmpdir(), "varnhelm-no-socket-"));
    try {
      const agent = sdkBridge({ home, endpoint: join(dir, "mcp.sock") });
      await assert.rejects(agent.connected, (error) => {
        assert.equal(error.code, -32000);
        assert.match(error.message, /Start Varnhelm first/);
        return true;
      });
      assert.equal(await agent.exited, 2);
      assert.match(agent.stderr.text, /^Varnhelm is not running or MCP is turned off \(.*\)\. Start Varnhelm first\.\n$/);

      // A string id comes back as the same string.
      const raw = rawBridge({ home, endpoint: join(dir, "mcp.sock") });
      await raw.send(request("init-7", "initialize", INIT));
      assert.deepEqual(await raw.line(), { jsonrpc: "2.0", id: "init-7", error: { code: -32000, message: "Start Varnhelm first" } });
      assert.equal(await raw.exited, 2);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a line over 1 MiB with an id is answered by the bridge and the session goes on; one without an id ends it", TEST, async () => {
    const bridge = await session();
    await bridge.send(sized(2, MIB));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: 2, result: {} }, "a request of exactly 1 MiB reaches the program");
    await bridge.send(sized(3, MIB + 1));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: 3, error: { code: -32600, message: "Message exceeds the 1 MiB limit" } });
    await bridge.send(request(4, "ping"));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: 4, result: {} });
    assert.equal(await connections(), 1);

    // The id after the params is found past the limit: answered, and the session goes on.
    await bridge.send(`{"jsonrpc":"2.0","method":"ping","params":{"pad":"${"p".repeat(MIB)}"},"id":5}\n`);
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: 5, error: { code: -32600, message: "Message exceeds the 1 MiB limit" } });
    await bridge.send(request(6, "ping"));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: 6, result: {} });
    assert.equal(await connections(), 1);

    // Without any id there is nothing to answer: the session ends.
    await bridge.send(`{"jsonrpc":"2.0","method":"notifications/x","params":{"pad":"${"p".repeat(MIB)}"}}\n`);
    assert.equal(await bridge.exited, 1);
    assert.match(bridge.stderr.text, /message over 1 MiB without a readable id; closing\n$/);
    assert.equal(bridge.pending(), "", "nothing was answered");
    await expectSoon(connections, 0, "the program sees the session end");
  });

  // The SDK writes a request's id after its params, far past the limit: the
  // call is refused under its own id and the session goes on.
  test("an SDK call whose params pass 1 MiB is refused, the session goes on and the window says so", TEST, async () => {
    await openRequests(on.page, "Requests");
    const agent = sdkBridge({ home, endpoint, pair: credentials });
    await agent.connected;
    try {
      const listed = await agent.client.callTool({ name: "list_servers", arguments: {} });
      assert.notEqual(listed.isError, true, JSON.stringify(listed));
      await assert.rejects(agent.client.callTool({ name: "list_servers", arguments: { pad: "p".repeat(MIB) } }),
        { code: -32600, message: "MCP error -32600: Message exceeds the 1 MiB limit" });
      const again = await agent.client.callTool({ name: "list_servers", arguments: {} });
      assert.notEqual(again.isError, true, JSON.stringify(again));
      assert.equal(await connections(), 1);
      await on.page.locator("[data-notice=oversize]")
        .filter({ hasText: "Raw agent sent a request over 1 MiB. It was refused with an error; the connection stays open." }).first().waitFor();
    } finally {
      await agent.close();
    }
  });

  test("bad JSON, odd ids and batches get the program's own answers, and the session survives them", TEST, async () => {
    const bridge = await session();
    await bridge.send("{not json\n");
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } });
    await bridge.send(line([{ jsonrpc: "2.0", id: 6, method: "ping" }, { jsonrpc: "2.0", id: 7, method: "ping" }]));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid Request" } });
    await bridge.send(request({ odd: true }, "ping"));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid Request" } });
    // An answer to nothing is dropped; an unknown method keeps its id.
    await bridge.send(line({ jsonrpc: "2.0", id: 99, result: {} }));
    await bridge.send(request(-8, "no/such"));
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: -8, error: { code: -32601, message: "Method not found" } });
    // Carriage returns and blank lines are the bridge's to strip.
    await bridge.send(`\r\n\n${request("nine", "ping").trimEnd()}\r\n`);
    assert.deepEqual(await bridge.line(), { jsonrpc: "2.0", id: "nine", result: {} });
    assert.equal(await connections(), 1);
    bridge.end();
    assert.equal(await bridge.exited, 0);
  });

  test("a run of unreadable lines makes the program close, and the bridge ends though its input stays open", TEST, async () => {
    const bridge = await session();
    for (let i = 0; i < 10; i += 1) await bridge.send(`garbage ${i}\n`);
    assert.equal(await bridge.exited, 0);
    await expectSoon(connections, 0, "the program closed the session");
  });
});
