// The pairing card beside the built bridge that asks to pair: its example
// of the agent's terminal is the agent's own command and the very line the
// bridge printed there, in English and Korean windows whose agent terminals
// speak the same language.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { BRIDGE, bridgeHome, haveBridge, sdkBridge, shownCode } from "./bridgeTools.mjs";
import { openRequests } from "./mcpCallTools.mjs";
import { crowded } from "./layout.mjs";

const TEST = { timeout: 120_000 };
const WINDOWS = [
  { language: "en", locale: "en_US.UTF-8", tab: "Requests", deny: "Deny",
    caption: "Example of what the agent terminal shows (the code is a sample value)", denied: /Pairing was denied in Varnhelm\./ },
  { language: "ko", locale: "ko_KR.UTF-8", tab: "요청", deny: "거부", caption: "에이전트 터미널에 보이는 줄의 예(코드는 예시 값)",
    denied: /Varnhelm에서 페어링을 거부했습니다\./ },
];

// The printed line with the example's code, whose Korean particle follows it.
const sample = (line) => line.replace(/\d{3}-\d{3}([을를])?/g, (_, particle) => `000-000${particle ? "을" : ""}`);

for (const { language, locale, tab, deny, caption, denied } of WINDOWS) {
  describe(`the pairing card in the ${language} window`, { skip: !haveBridge() && "VARNHELM_MCP_BRIDGE names no built bridge" }, () => {
    let harness;
    let on;
    let endpoint;
    let home;
    before(async () => {
      home = bridgeHome();
      harness = await startHarness({
        locale,
        settings: { ui: { language }, ai: { enabled: true, mcp: { enabled: true } } },
        args: ["--mcp-bridge", BRIDGE],
      });
      on = await openFrame(harness);
      const ipc = (channel, args = []) =>
        on.page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
      await expectSoon(async () => (await ipc("mcp:status")).listening, true, "the MCP listener starts");
      endpoint = (await ipc("mcp:status")).endpoint;
      await openRequests(on.page, tab);
    });
    after(async () => {
      await on?.context.close();
      await harness?.stop();
      home?.remove();
    });

    test("quotes the agent's command and the line the bridge printed", TEST, async () => {
      const agent = sdkBridge({ home, endpoint, locale, name: "Codex", version: "0.167.1" });
      await shownCode(agent.stderr);
      const printed = agent.stderr.text.split("\n").find((line) => /\d{3}-\d{3}/.test(line));
      const example = on.page.locator(".mcp-pair-card figure");
      await example.waitFor();
      assert.equal(await example.locator("figcaption").textContent(), caption);
      assert.equal(await example.locator("pre").textContent(), `$ codex\n${sample(printed)}`);
      // The code's button and the note under it stand apart, neither run into the other.
      assert.deepEqual(await crowded(on.page, [".mcp-pair-card .mcp-code > *"], { within: ".mcp-pair-card" }), []);

      await on.page.locator(".mcp-pair-card").getByRole("button", { name: deny, exact: true }).click();
      await assert.rejects(agent.connected, denied);
      assert.equal(await agent.exited, 1);
      assert.deepEqual(on.errors, []);
    });
  });
}
