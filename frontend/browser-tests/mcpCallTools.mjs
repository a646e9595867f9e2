// What the MCP tool-call tests share: a harness with MCP on beside an sshd
// whose "box" tab the page opens, an SDK client paired with read and run
// scope, a folder the server's user writes marker files into, and the
// AI panel's requests view with its approval card.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { pair } from "./mcpSocket.mjs";
import { boxServers, openBox, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";

const CLAIMED = { kind: "codex", name: "SDK test agent", version: "0.167.1" };

/**
 * A harness in `language` with MCP on and box on a fresh sshd; `markers` is a
 * folder the server's user may write into (the sshd runs on this machine).
 */
export async function startCallsHarness({ language = "en", locale = "en_US.UTF-8" } = {}) {
  const sshd = await startSshd();
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-mcp-calls-"));
  const bridge = join(dir, "varnhelm-mcp");
  writeFileSync(bridge, "#!/bin/sh\nexit 64\n");
  chmodSync(bridge, 0o755);
  const markers = mkdtempSync(join(tmpdir(), "varnhelm-markers-"));
  chmodSync(markers, 0o777);
  let harness;
  try {
    harness = await startHarness({
      locale,
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language }, terminal: { renderer: "dom" }, ai: { enabled: true, mcp: { enabled: true } } },
      args: ["--mcp-node-bridge", bridge],
    });
  } catch (error) {
    await sshd.stop();
    throw error;
  }
  return {
    harness,
    sshd,
    marker: (name) => join(markers, name),
    async stop() {
      await stopInOrder(harness, sshd);
      rmSync(dir, { recursive: true, force: true });
      rmSync(markers, { recursive: true, force: true });
    },
  };
}

/** The lines a marker file holds, or null while it does not exist. */
export const markerLines = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter((l) => l !== "") : null);

/**
 * Opens the frame, signs in to box and pairs an SDK client with read and run
 * scope on the open tabs; answers the page, the client, box's alias from
 * list_servers and `close()` for the test's end.
 */
export async function pairedOnBox(setup, { korean = false } = {}) {
  const { harness, sshd } = setup;
  const { context, page, errors } = await openFrame(harness);
  const ipc = (channel, args = []) =>
    page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
  let status = null;
  await expectSoon(async () => {
    status = await ipc("mcp:status");
    return status.listening;
  }, true, "the MCP listener starts");
  await (korean ? openBoxInKorean(page, sshd) : openBox(page, sshd));

  const paired = await pair(status.endpoint, {
    label: "calls-desk",
    claimed: CLAIMED,
    onCode: async (offer) => {
      const typed = `${offer.code.slice(0, 3)}-${offer.code.slice(3)}`;
      assert.deepEqual(await ipc("mcp:pairSubmitCode", [offer.pairId, typed]), { ok: true });
      const allowed = await ipc("mcp:pairAllow", [{
        pairId: offer.pairId,
        displayName: "Desk agent",
        scope: { servers: "openTabs", maxGrade: "prod", showNameFor: ["s-box"], tools: { read: true, run: true } },
      }]);
      assert.equal(allowed.ok, true, JSON.stringify(allowed));
    },
  });
  const client = new Client({ name: "calls-test", version: "1.0.0" });
  await client.connect(paired.transport);
  const tools = (await client.listTools()).tools.map((tool) => tool.name);
  assert.ok(tools.includes("run_command") && tools.includes("system_facts"), tools.join(", "));

  // The servers resource shows when the tab's session is up; tool calls are rate limited.
  await expectSoon(async () => {
    const read = await client.readResource({ uri: "varnhelm://servers" });
    return JSON.parse(read.contents[0].text).servers.some((s) => s.name === "box" && s.connected);
  }, true, "the open tab's server is offered");
  const listed = textOf(await client.callTool({ name: "list_servers", arguments: {} }));
  const alias = JSON.parse(listed).servers.find((s) => s.name === "box")?.alias;
  assert.ok(alias, listed);

  return {
    context,
    page,
    errors,
    ipc,
    client,
    paired,
    alias,
    async close() {
      await client.close().catch(() => undefined);
      await context.close();
    },
  };
}

/** The text of a tool call's answer. */
export const textOf = (result) => result.content.map((c) => c.text ?? "").join("");

/** Opens the AI panel's requests view through the MCP chip. */
export async function openRequests(page, tabLabel) {
  await page.locator(".mcp-chip").click();
  await page.locator("[role=tab][aria-selected=true]", { hasText: tabLabel }).waitFor();
}

export const card = (page) => page.locator("[data-testid=mcp-approval]");
export const approveButton = (page) => card(page).locator("button[data-approve='1']");

/** Waits until the shown card's Approve button is open (its delay run, the window focused). */
export async function approveReady(page) {
  await expectSoon(async () => approveButton(page).isEnabled(), true, "Approve opens after its delay");
}
