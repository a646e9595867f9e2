// MCP turned off by the administrator's policy while the program runs: an
// agent started through the built bridge is told that, in its terminal's
// language, and not that Varnhelm may not be running.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { bridgeHome, haveBridge, sdkBridge } from "./bridgeTools.mjs";

const TEST = { timeout: 120_000 };
const WORDS = [
  { locale: "C.UTF-8", said: "Varnhelm is running, but your administrator's policy turns MCP off, so agents cannot connect. Ask your administrator." },
  { locale: "ko_KR.UTF-8", said: "Varnhelm은 실행 중이지만 관리자 정책으로 MCP가 꺼져 있어 에이전트가 연결할 수 없습니다. 관리자에게 문의하세요." },
];

describe("MCP off by policy", { skip: !haveBridge() && "VARNHELM_MCP_BRIDGE names no built bridge" }, () => {
  let harness;
  let home;
  before(async () => {
    home = bridgeHome();
    harness = await startHarness({
      settings: { ui: { language: "en" }, ai: { enabled: true, mcp: { enabled: true } } },
      policy: { version: 1, ai: { mcp: { enabled: false } } },
    });
  });
  after(async () => {
    await harness?.stop();
    home?.remove();
  });

  test("the bridge says the administrator turned MCP off, in the terminal's language", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const ipc = (channel, args = []) => page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
    const status = await ipc("mcp:status");
    assert.equal(status.listening, false);
    assert.equal(status.reason, "policy");
    // The socket's path with ".off" is the note the bridge looks for.
    const notes = () => readdirSync(harness.dataDir).filter((name) => name.endsWith(".off"));
    await expectSoon(() => notes().length, 1, "the note beside the socket");
    const note = notes()[0];
    const endpoint = join(harness.dataDir, note.slice(0, -".off".length));

    for (const { locale, said } of WORDS) {
      const agent = sdkBridge({ home, endpoint, locale });
      await assert.rejects(agent.connected, /MCP is turned off by the administrator's policy in Varnhelm/);
      assert.equal(await agent.exited, 2);
      assert.ok(agent.stderr.text.includes(said), agent.stderr.text);
      assert.ok(!agent.stderr.text.includes("Start Varnhelm first"), agent.stderr.text);
    }
    assert.deepEqual(errors, []);
  });

  test("settings offer the first copy of a bridge never copied, and the guide waits for it", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.keyboard.press("Control+Comma");
    await page.locator(".settings-dialog").waitFor();
    await page.locator(".settings-category", { hasText: "AI" }).first().click();
    const bridge = page.locator("[data-mcp=bridge]");
    await bridge.getByText("Not copied yet", { exact: false }).waitFor();
    assert.equal(await bridge.getByRole("button", { name: "Copy again" }).count(), 0);
    await bridge.getByRole("button", { name: "Copy the bridge" }).waitFor();
    await page.locator("[data-mcp=copy-first]").getByText("The bridge has not been copied yet.", { exact: false }).waitFor();
    assert.equal(await page.locator(".mcp-hint").count(), 0, "no registration command for a bridge that is not there");
    assert.deepEqual(errors, []);
  });
});
