// An MCP client built on the MCP SDK against the real back end: it pairs
// with a code the page enters, initializes, sees the tools its scope allows,
// reads the servers of the open terminal tabs, pings, and when it vanishes
// its connection is gone from the client list.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { hello, pair } from "./mcpSocket.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };
const LABEL = "sdk-desk";
const CLAIMED = { kind: "codex", name: "SDK test agent", version: "0.167.1" };
const READ_TOOLS = ["list_servers", "system_facts", "list_dir", "read_file", "search_text"];

describe("MCP through the SDK", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let harness;
  let sshd;
  let bridgeDir;
  before(async () => {
    sshd = await startSshd();
    bridgeDir = mkdtempSync(join(tmpdir(), "varnhelm-bridge-"));
    const bridge = join(bridgeDir, "varnhelm-mcp");
    writeFileSync(bridge, "#!/bin/sh\nexit 64\n");
    chmodSync(bridge, 0o755);
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, ai: { mcp: { enabled: true } } },
      args: ["--mcp-node-bridge", bridge],
    });
  });
  after(async () => {
    await stopInOrder(harness, sshd);
    if (bridgeDir) rmSync(bridgeDir, { recursive: true, force: true });
  });

  test("pairs, lists tools by scope, reads the open servers, pings and vanishes", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const ipc = (channel, args = []) =>
      page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
    const clients = [];
    t.after(() => Promise.all(clients.map((c) => c.close().catch(() => undefined))));
    const connect = async (transport) => {
      const client = new Client({ name: "sdk-test", version: "1.0.0" });
      clients.push(client);
      await client.connect(transport);
      return client;
    };
    const toolNames = async (client) => (await client.listTools()).tools.map((tool) => tool.name);

    let status = null;
    await expectSoon(async () => {
      status = await ipc("mcp:status");
      return status.listening;
    }, true, "the MCP listener starts");
    const endpoint = status.endpoint;

    const paired = await pair(endpoint, {
      label: LABEL,
      claimed: CLAIMED,
      onCode: async (offer) => {
        const inbox = await ipc("mcp:inbox");
        assert.equal(inbox.pairing.pairId, offer.pairId);
        assert.equal(inbox.pairing.claimedName, CLAIMED.name);
        assert.ok(!JSON.stringify(inbox).includes(offer.code), "the window never sees the code");
        const typed = `${offer.code.slice(0, 3)}-${offer.code.slice(3)}`;
        assert.deepEqual(await ipc("mcp:pairSubmitCode", [offer.pairId, typed]), { ok: true });
        const allowed = await ipc("mcp:pairAllow", [{
          pairId: offer.pairId,
          displayName: "Desk agent",
          scope: { servers: "openTabs", maxGrade: "prod", showNameFor: ["s-box"] },
        }]);
        assert.equal(allowed.ok, true, JSON.stringify(allowed));
        assert.equal(allowed.client.displayName, "Desk agent");
      },
    });
    assert.match(paired.clientId, /^c-/);

    const first = await connect(paired.transport);
    assert.equal(paired.transport.protocolVersion, LATEST_PROTOCOL_VERSION);
    assert.equal(first.getServerVersion().name, "varnhelm");
    assert.deepEqual(await toolNames(first), READ_TOOLS);
    assert.deepEqual(await first.ping(), {});

    // The servers resource follows the terminal tabs.
    const servers = async () => {
      const read = await first.readResource({ uri: "varnhelm://servers" });
      return JSON.parse(read.contents[0].text).servers;
    };
    assert.deepEqual(await servers(), []);
    await openBox(page, sshd);
    await expectSoon(async () => (await servers()).map((s) => [s.alias, s.name, s.connected]),
      [["s1", "box", true]], "the open tab's server is offered");

    // A scope change closes the connection; the next one sees the new tools.
    const closed = new Promise((resolve) => { first.onclose = resolve; });
    assert.deepEqual(await ipc("mcp:setScope", [paired.clientId, { servers: "openTabs", tools: { read: false } }]), { ok: true });
    await closed;
    const credentials = { label: LABEL, clientId: paired.clientId, secret: paired.secret, claimed: CLAIMED };
    const narrow = await connect((await hello(endpoint, credentials)).transport);
    assert.deepEqual(await toolNames(narrow), ["list_servers"]);

    const wideClosed = new Promise((resolve) => { narrow.onclose = resolve; });
    assert.deepEqual(await ipc("mcp:setScope", [paired.clientId, { servers: "openTabs", tools: { run: true } }]), { ok: true });
    await wideClosed;
    const wide = await hello(endpoint, credentials);
    const widest = await connect(wide.transport);
    assert.deepEqual(await toolNames(widest), [...READ_TOOLS, "run_command"]);
    await expectSoon(async () => (await ipc("mcp:clients"))[0].connections, 1, "the client list counts the connection");

    // An agent killed mid-connection leaves nothing behind.
    wide.transport.vanish();
    await expectSoon(async () => (await ipc("mcp:status")).connections, 0, "the vanished connection is gone");
    const [record] = await ipc("mcp:clients");
    assert.equal(record.clientId, paired.clientId);
    assert.equal(record.connections, 0);
    assert.deepEqual(errors, []);
  });
});
