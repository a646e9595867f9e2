// Including production in the scope an agent is paired with, through the
// pairing card of the real page: the confirmation raises the highest
// environment to production, so a server without an environment (which
// counts as production) is offered to the paired SDK client while its tab is
// open, in English and Korean windows.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { expectSoon, openFrame } from "./harness.mjs";
import { openRequests, startCallsHarness, textOf } from "./mcpCallTools.mjs";
import { pair } from "./mcpSocket.mjs";
import { canRunSshd, openBox, openBoxInKorean } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };
const WINDOWS = [
  { language: "en", locale: "en_US.UTF-8", requests: "Requests", card: "External agent connection request", enterCode: "Enter the code shown in the terminal where the agent runs",
    setScope: "Choose allowed scope…", scope: "Scope this agent can see", name: "Display name", openTabs: "All SSH tabs that are open now",
    includeRef: "Include production servers…", include: "Include production servers", stage: "Staging", prod: "Includes production", allow: "Allow" },
  { language: "ko", locale: "ko_KR.UTF-8", requests: "요청", card: "외부 에이전트 연결 요청", enterCode: "에이전트가 실행 중인 터미널에 표시된 코드를 입력하세요",
    setScope: "허용 범위 고르기…", scope: "이 에이전트가 볼 수 있는 범위", name: "표시 이름", openTabs: "지금 열린 모든 SSH 탭",
    includeRef: "운영 서버 포함…", include: "운영 서버 포함", stage: "스테이징", prod: "운영 포함", allow: "허용" },
];

for (const words of WINDOWS) {
  describe(`including production in the ${words.language} window`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    let setup;
    before(async () => {
      setup = await startCallsHarness({ language: words.language, locale: words.locale });
    });
    after(() => setup?.stop());

    test("the confirmation sets the highest environment to production and the agent sees the open server without an environment", TEST, async (t) => {
      const { context, page, errors } = await openFrame(setup.harness);
      const client = new Client({ name: "scope-test", version: "1.0.0" });
      t.after(async () => {
        await client.close().catch(() => undefined);
        await context.close();
      });
      const ipc = (channel, args = []) =>
        page.evaluate(([c, a]) => window.__varnhelm_harness.invoke("ipc", { channel: c, args: a }), [channel, args]);
      await expectSoon(async () => (await ipc("mcp:status")).listening, true, "the MCP listener starts");
      const { endpoint } = await ipc("mcp:status");
      await (words.language === "ko" ? openBoxInKorean(page, setup.sshd) : openBox(page, setup.sshd));
      await openRequests(page, words.requests);

      const paired = await pair(endpoint, {
        label: "scope-desk",
        claimed: { kind: "codex", name: "Scope agent", version: "0.167.1" },
        onCode: async (offer) => {
          const card = page.getByRole("region", { name: words.card });
          await card.getByLabel(words.enterCode).fill(offer.code);
          await card.getByRole("button", { name: words.setScope }).click();
          const scope = page.getByRole("dialog", { name: words.scope });
          await scope.getByLabel(words.name).fill("Scope agent");
          await scope.getByRole("radio", { name: words.openTabs }).check();
          const grade = scope.getByRole("combobox");
          assert.equal((await grade.textContent()).trim(), words.stage);
          await scope.getByRole("button", { name: words.includeRef }).click();
          await scope.getByRole("alertdialog").getByRole("button", { name: words.include, exact: true }).click();
          assert.equal((await grade.textContent()).trim(), words.prod, "the ceiling the confirmation names");
          await scope.getByRole("button", { name: words.allow, exact: true }).click();
        },
      });
      const stored = (await ipc("mcp:clients")).find((c) => c.clientId === paired.clientId);
      assert.equal(stored?.scope?.maxGrade, "prod", JSON.stringify(stored));

      await client.connect(paired.transport);
      await expectSoon(async () => {
        const read = await client.readResource({ uri: "varnhelm://servers" });
        return JSON.parse(read.contents[0].text).servers.some((s) => s.connected);
      }, true, "the open tab's server is offered");
      const listed = JSON.parse(textOf(await client.callTool({ name: "list_servers", arguments: {} })));
      assert.equal(listed.servers.length, 1, JSON.stringify(listed));
      assert.deepEqual(errors, []);
    });
  });
}
