// The MCP views on the real back end: the settings section switching agent
// connections on and off (the bridge copied, the socket listening, the
// registration guide and the empty agent list), the status chip following
// the back end's state, and the AI panel's requests with the first-use
// notice, in English and Korean.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };

// Any regular file serves as the bridge program the service copies.
function bridgeFile() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-bridge-"));
  const file = join(dir, "varnhelm-mcp");
  writeFileSync(file, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  return { file, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

async function openAiSettings(page, categoryLabel) {
  await page.keyboard.press("Control+Comma");
  await page.locator(".settings-dialog").waitFor();
  await page.locator(".settings-category", { hasText: categoryLabel }).first().click();
}

const mcpRow = (page) => page.locator('[data-setting-row="ai.mcp"]');
const chip = (page) => page.locator(".mcp-chip");

describe("MCP views", () => {
  let harness;
  let bridge;
  before(async () => {
    bridge = bridgeFile();
    harness = await startHarness({ settings: { ui: { language: "en" }, ai: { enabled: true } }, args: ["--mcp-bridge", bridge.file] });
  });
  after(async () => {
    await harness.stop();
    bridge.remove();
  });

  test("the switch turns agent connections on and off through the back end", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    await settled();
    assert.equal(await chip(page).count(), 0, "no chip while MCP is off");
    await openAiSettings(page, "AI");
    await page.locator(".settings-section h3", { hasText: "External agent (MCP)" }).waitFor();
    await page.locator("[data-mcp=reason]", { hasText: "It is off. You can turn it on with the switch above." }).waitFor();
    await page.getByText("Turn it on to see the registration command for each agent here.").waitFor();
    assert.equal(await mcpRow(page).locator("[role=switch]").isChecked(), false);

    await mcpRow(page).locator(".sc-switch").click();
    const bridgeRow = page.locator("[data-mcp=bridge]");
    await bridgeRow.locator("text=Ready").waitFor();
    assert.match(await bridgeRow.textContent(), /Ready · .*Varnhelm\/bin\/varnhelm-mcp/);
    await page.locator("[data-hint=claude-code]", { hasText: "Claude Code (one command line)" }).waitFor();
    assert.match(await page.locator("[data-hint=claude-code] pre").textContent(), /varnhelm-mcp/);
    await page.getByText("Agents (0 / 8)").waitFor();
    await page.getByText("No agent has connected yet.", { exact: false }).waitFor();
    assert.equal(await mcpRow(page).locator("[role=switch]").isChecked(), true);
    assert.equal(await page.locator("[data-mcp=reason]").count(), 0);
    await expectSoon(() => harness.settings()?.ai?.mcp?.enabled, true, "the back end stored the switch");
    await expectSoon(async () => (await chip(page).textContent())?.trim(), "MCP", "the chip follows the state event");

    await mcpRow(page).locator(".sc-switch").click();
    await page.locator("[data-mcp=reason]", { hasText: "It is off." }).waitFor();
    await bridgeRow.waitFor({ state: "detached" });
    await page.getByText("Turn it on to see the registration command for each agent here.").waitFor();
    await chip(page).waitFor({ state: "detached" });
    await expectSoon(() => harness.settings()?.ai?.mcp?.enabled, false);
    assert.deepEqual(errors, []);
  });
});

describe("MCP views in Korean", () => {
  let harness;
  let bridge;
  before(async () => {
    bridge = bridgeFile();
    harness = await startHarness({
      locale: "ko_KR.UTF-8",
      settings: { ui: { language: "ko" }, ai: { enabled: true, mcp: { enabled: true } } },
      args: ["--mcp-bridge", bridge.file],
    });
  });
  after(async () => {
    await harness.stop();
    bridge.remove();
  });

  test("MCP switched on at start shows its chip, its settings and the AI panel's requests", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await expectSoon(async () => (await chip(page).textContent())?.trim(), "MCP");
    assert.equal(await chip(page).getAttribute("data-tip"), "AI 패널에서 요청 열기");
    await chip(page).click();
    await page.locator("[role=tab][aria-selected=true]", { hasText: "요청" }).waitFor();
    await page.getByText("외부 에이전트 0개 연결됨").waitFor();
    await page.getByText("기다리는 요청이 없습니다.", { exact: false }).waitFor();
    await page.getByText("외부 에이전트를 처음 쓰기 전에 읽어 주세요.").waitFor();
    await page.getByRole("button", { name: "확인했습니다" }).click();
    await page.getByText("외부 에이전트를 처음 쓰기 전에 읽어 주세요.").waitFor({ state: "detached" });
    await expectSoon(() => harness.settings()?.ai?.notices?.mcp, 1, "the back end stored that the notice was read");

    await openAiSettings(page, "AI");
    await page.locator(".settings-section h3", { hasText: "외부 에이전트(MCP)" }).waitFor();
    await page.locator("[data-mcp=bridge]", { hasText: "준비됨" }).waitFor();
    await page.getByText("에이전트 (0 / 8)").waitFor();
    await page.locator("[data-hint=codex]", { hasText: "Codex CLI" }).waitFor();
    assert.equal(await mcpRow(page).locator("[role=switch]").isChecked(), true);
    assert.deepEqual(errors, []);
  });
});
