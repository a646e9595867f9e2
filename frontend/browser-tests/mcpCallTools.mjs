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
// The tests' own limit (node:test's timeout of each).
const CALL_LIMIT_MS = 120_000;

/**
 * A harness in `language` with MCP on and box on a fresh sshd; `markers` is a
 * folder the server's user may write into (the sshd runs on this machine).
 * `box` adds members to box's catalogue entry ({environment: "prod"}, say),
 * `twin` adds "box2" (id "s-box2"), a second entry for the same sshd,
 * `guard` is the settings' guard object, `policy` the administrator policy,
 * and `testStreams` adds the harness's test-only commands (the MCP clock).
 */
export async function startCallsHarness({
  language = "en", locale = "en_US.UTF-8", box = {}, twin = false, guard = null, policy = null, testStreams = false,
} = {}) {
  const sshd = await startSshd();
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-mcp-calls-"));
  const bridge = join(dir, "varnhelm-mcp");
  writeFileSync(bridge, "#!/bin/sh\nexit 64\n");
  chmodSync(bridge, 0o755);
  const markers = mkdtempSync(join(tmpdir(), "varnhelm-markers-"));
  chmodSync(markers, 0o777);
  const servers = boxServers(sshd, box);
  if (twin) servers.servers.push({ ...servers.servers[0], id: "s-box2", name: "box2", order: 1 });
  let harness;
  try {
    harness = await startHarness({
      locale,
      files: { "servers.json": servers },
      settings: {
        ui: { language },
        terminal: { renderer: "dom" },
        ai: { enabled: true, mcp: { enabled: true } },
        ...(guard ? { guard } : {}),
      },
      args: ["--mcp-node-bridge", bridge],
      policy,
      testStreams,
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

/**
 * Opens box2 from the catalogue and signs in; its host key is box's, so the
 * frame asks about it only when it keeps host keys per catalogue entry.
 */
export async function openTwin(page, sshd, { korean = false } = {}) {
  // An open tab shows its files in the sidebar; the catalogue is the sessions view.
  const sessions = page.getByRole("navigation", { name: korean ? "작업 막대" : "Activity bar" }).getByRole("button", { name: korean ? "세션" : "Sessions" });
  if (await sessions.getAttribute("aria-pressed") !== "true") await sessions.click();
  await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box2]").dblclick();
  const hostKey = page.getByRole("dialog").filter({ hasText: korean ? "신뢰하고 접속" : "Trust and connect" });
  const password = page.getByRole("dialog", { name: korean ? /box2: 비밀번호 입력/ : /box2: enter password/ });
  await hostKey.or(password).first().waitFor();
  if (await hostKey.count() > 0) await hostKey.getByRole("button", { name: korean ? "신뢰하고 접속" : "Trust and connect" }).click();
  await password.locator("input[type=password]").fill(sshd.password);
  await password.locator("input[type=password]").press("Enter");
  await page.getByRole("status").filter({ hasText: korean ? "비밀번호를 저장할까요?" : "Save the password?" })
    .getByRole("button", { name: korean ? "이번만" : "This time only" }).click();
}

/**
 * Opens box2 beside box for the client of `on` (pairedOnBox); answers its
 * alias once the client is offered it (box2's name is not shown to it).
 */
export async function twinAlias(on, sshd, { korean = false } = {}) {
  await openTwin(on.page, sshd, { korean });
  await expectSoon(async () => {
    const read = await on.client.readResource({ uri: "varnhelm://servers" });
    return JSON.parse(read.contents[0].text).servers.filter((s) => s.connected).length;
  }, 2, "box2's session is offered");
  const listed = textOf(await on.client.callTool({ name: "list_servers", arguments: {} }));
  const alias = JSON.parse(listed).servers.find((s) => s.alias !== on.alias)?.alias;
  assert.ok(alias, listed);
  return alias;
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
  const { client, paired, alias } = await pairClient(ipc, status.endpoint);
  return {
    context,
    page,
    errors,
    ipc,
    endpoint: status.endpoint,
    client,
    paired,
    alias,
    async close() {
      await client.close().catch(() => undefined);
      await context.close();
    },
  };
}

const FULL_SCOPE = { servers: "openTabs", maxGrade: "prod", showNameFor: ["s-box"], tools: { read: true, run: true } };

/**
 * Pairs an SDK client at `endpoint` through the page's channels (`ipc`),
 * with read and run scope on the open tabs unless `scope` says otherwise;
 * answers the client, its pairing (id, transport) and box's alias from
 * list_servers, which is the client's first counted call.
 */
export async function pairClient(ipc, endpoint, { label = "calls-desk", displayName = "Desk agent", scope = FULL_SCOPE } = {}) {
  const paired = await pair(endpoint, {
    label,
    claimed: CLAIMED,
    onCode: async (offer) => {
      const typed = `${offer.code.slice(0, 3)}-${offer.code.slice(3)}`;
      assert.deepEqual(await ipc("mcp:pairSubmitCode", [offer.pairId, typed]), { ok: true });
      const allowed = await ipc("mcp:pairAllow", [{ pairId: offer.pairId, displayName, scope }]);
      assert.equal(allowed.ok, true, JSON.stringify(allowed));
    },
  });
  const client = new Client({ name: "calls-test", version: "1.0.0" });
  // A call waits for the answer the test gives on the card by driving the
  // page, which on a busy machine can take longer than the SDK's limit of a
  // minute: a call here waits as long as a test may run.
  const callTool = client.callTool.bind(client);
  client.callTool = (params, schema, options) => callTool(params, schema, { timeout: CALL_LIMIT_MS, ...options });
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
  return { client, paired, alias };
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

/**
 * Approves the card `requestId` from inside the page as soon as the back end
 * counts it as shown, and answers the first refusal that is not about focus.
 */
export function approveAtOnce(page, requestId) {
  return page.evaluate(async (id) => {
    const ipc = (channel, args) => window.__varnhelm_harness.invoke("ipc", { channel, args });
    const until = Date.now() + 10_000;
    for (;;) {
      const doc = (await ipc("mcp:inbox", [])).top;
      const reply = await ipc("mcp:approve", [{
        requestId: id, commandSha256: doc.commandSha256, scriptSha256: doc.scriptSha256, guardCheckId: doc.guard?.checkId ?? "",
      }]);
      if (reply.ok || reply.error?.code !== "notFocused" || Date.now() > until) return reply;
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  }, requestId);
}

/** Sets the MCP service's clock to `ms` (Unix milliseconds), or back to the system clock for 0. */
export const setMcpClock = (page, ms) => page.evaluate((at) => window.__varnhelm_harness.invoke("harness_mcpClock", { ms: at }), ms);

/**
 * The text a call ends with, or "closed" when the client's connection went
 * away before its answer (stop-all, a revocation and a scope change close the
 * client's connections as they end its calls). Handles the call at once, so
 * its failure is never unhandled while the test acts.
 */
export const textOrClosed = (call) => call.then(textOf, (error) => {
  if (/Connection closed/.test(String(error?.message))) return "closed";
  throw error;
});

/** Asserts that `result` is the refusal with reason `word`; answers its text. */
export function refusedWith(result, word) {
  const text = textOf(result);
  assert.equal(result.isError, true, text);
  assert.ok(text.startsWith(`[rejected: ${word}] `), text);
  return text;
}

/**
 * Makes the page's window lose or regain focus as far as the page can tell
 * (a headless browser has no window manager to move focus for it).
 */
export const setWindowFocus = (page, focused) => page.evaluate((on) => {
  if (on) delete document.hasFocus;
  else Object.defineProperty(document, "hasFocus", { configurable: true, value: () => false });
  window.dispatchEvent(new Event(on ? "focus" : "blur"));
}, focused);

/** Asks the back end once to approve the inbox's top card as it stands; answers the reply. */
export const approveTopOnce = (page) => page.evaluate(async () => {
  const ipc = (channel, args) => window.__varnhelm_harness.invoke("ipc", { channel, args });
  const doc = (await ipc("mcp:inbox", [])).top;
  return ipc("mcp:approve", [{
    requestId: doc.requestId, commandSha256: doc.commandSha256, scriptSha256: doc.scriptSha256, guardCheckId: doc.guard?.checkId ?? "",
  }]);
});

/** Has the harness withhold the next "mcp:event" of `type` from every window. */
export const dropMcpEvent = (page, type) => page.evaluate((t) => window.__varnhelm_harness.invoke("harness_dropMcpEvent", { type: t }), type);
