// The pair an AI tool tab hands to the bridge: a stand-in Claude Code started
// in a linked tab records what the program gave it, the SDK starts the bridge
// the way that tool's registration file says, and the tab's end revokes it.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { BRIDGE, bridgeHome, haveBridge, sdkBridge } from "./bridgeTools.mjs";

const TEST = { timeout: 120_000 };

// "${NAME}" references of the registration file, filled from the tool's environment.
const expand = (value, env) => value.replace(/\$\{([A-Z_]+)\}/g, (_, name) => env[name] ?? "");

describe("a linked AI tool tab's pair", { skip: !haveBridge() && "VARNHELM_MCP_BRIDGE names no built bridge" }, () => {
  let dir;
  let harness;
  let on;
  let home;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "varnhelm-tab-tool-"));
    home = bridgeHome();
    mkdirSync(join(home.dir, "diag"));
    // Answers the version check like the supported series, then records its
    // arguments and environment and waits for the tab to end it.
    const tool = join(dir, "claude");
    writeFileSync(tool, [
      "#!/bin/sh",
      'if [ "$1" = --version ]; then echo "2.1.3 (Claude Code)"; exit 0; fi',
      `printf '%s\\n' "$@" > '${dir}/args.next' && mv '${dir}/args.next' '${dir}/args'`,
      `env > '${dir}/env.next' && mv '${dir}/env.next' '${dir}/env'`,
      "exec sleep 600",
      "",
    ].join("\n"));
    chmodSync(tool, 0o755);
    harness = await startHarness({
      settings: { ui: { language: "en" }, ai: { enabled: true, mcp: { enabled: true, cliPaths: { "claude-code": tool } } } },
      args: ["--mcp-bridge", BRIDGE],
    });
    on = await openFrame(harness);
    on.ipc = (channel, args = []) =>
      on.page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
    await expectSoon(async () => (await on.ipc("mcp:status")).listening, true, "the MCP listener starts");
  });
  after(async () => {
    await on?.context.close();
    await harness?.stop();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("the bridge started from the tab's registration file proves the tab's pair, and the tab's end revokes it", TEST, async () => {
    const started = await on.ipc("mcp:cliStart", [{ kind: "claude-code", cwd: dir, boundaryAck: true }]);
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.mcpAttached, true, JSON.stringify(started));
    await expectSoon(async () => existsSync(join(dir, "env")), true, "the tool starts");
    const args = readFileSync(join(dir, "args"), "utf8").split("\n").filter((a) => a !== "");
    const env = Object.fromEntries(readFileSync(join(dir, "env"), "utf8").split("\n").filter((l) => l.includes("="))
      .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
    assert.equal(args[0], "--mcp-config");
    const { command, args: bridgeArgs, env: refs } = JSON.parse(readFileSync(args[1], "utf8")).mcpServers.varnhelm;
    assert.deepEqual(bridgeArgs, ["--client", "tab"]);
    assert.deepEqual(refs, { VARNHELM_MCP_PAIR: "${VARNHELM_MCP_PAIR}", VARNHELM_MCP_ENDPOINT: "${VARNHELM_MCP_ENDPOINT}" });
    assert.match(env.VARNHELM_MCP_PAIR, new RegExp(`^${env.VARNHELM_MCP_CLIENT}\\.[A-Za-z0-9_-]{43}$`));

    const pair = expand(refs.VARNHELM_MCP_PAIR, env);
    const endpoint = expand(refs.VARNHELM_MCP_ENDPOINT, env);
    const agent = sdkBridge({ command, args: bridgeArgs, home, endpoint, pair, name: "Claude Code", version: "2.1.3" });
    await agent.connected;
    assert.deepEqual((await agent.client.listTools()).tools.map((t) => t.name),
      ["list_servers", "system_facts", "list_dir", "read_file", "search_text"], "a tab's scope reads only");
    await expectSoon(async () => (await on.ipc("mcp:status")).connections, 1, "the tab's agent is connected");
    await agent.close();
    assert.equal(await agent.exited, 0);
    assert.equal(home.key("tab"), null, "a tab's pair is never stored");

    await on.ipc("localpty:close", [started.ptyId]);
    await expectSoon(async () => (await on.ipc("mcp:clients")).some((c) => c.clientId === env.VARNHELM_MCP_CLIENT), false,
      "the tab's client goes with the tab");
    const late = sdkBridge({ command, args: bridgeArgs, home, endpoint, pair });
    await assert.rejects(late.connected, {
      code: -32000,
      message: "MCP error -32000: This client was revoked in Varnhelm. Run `varnhelm-mcp --client tab --repair` to pair again.",
    });
    assert.equal(await late.exited, 1);

    // The log has each run's start and end, and never the pair.
    const log = home.log();
    assert.deepEqual(log.match(/\[bridge\] varnhelm-mcp finished code=\d+/g),
      ["[bridge] varnhelm-mcp finished code=0", "[bridge] varnhelm-mcp finished code=1"]);
    assert.ok(!log.includes(pair.slice(pair.indexOf(".") + 1)), log);
    assert.deepEqual(on.errors, []);
  });
});
