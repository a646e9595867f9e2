// The agent section of the AI settings under an administrator policy, in
// English and Korean: a capped limit shows the policy's range and a stored
// value above it as the cap, a typed value above the cap is held to it, the
// writing switch the policy forbids is off and locked with the policy's
// message, and a policy that turns the agent (then AI) off disables every
// row with the fixed or the policy's lock text.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 90_000 };
// One poll of the policy file, the watcher's settle time, and room for a busy machine.
const ONE_POLL_MS = 3_000 + 400 + 6_000;

const LANGUAGES = [
  {
    lang: "en", badge: "Admin policy",
    steps: "Commands and answers a run may use. Range 1 to 10. The admin policy caps it. The stored value is above the admin policy's cap of 10.",
    minutes: "How long a run may take, pauses not counted. Range 1 to 120.",
    agentOff: "An admin turned off the agent.", aiOff: "An admin turned off AI features.", fixedLock: "Set by the admin policy",
    shortcutLink: "Change it in Shortcuts",
  },
  {
    lang: "ko", badge: "관리자 정책",
    steps: "한 실행이 쓸 수 있는 명령과 답변 수입니다. 범위 1~10. 관리자 정책이 상한을 정했습니다. 저장된 값이 관리자 정책의 상한 10보다 큽니다.",
    minutes: "한 실행이 걸릴 수 있는 시간이며 일시 정지는 세지 않습니다. 범위 1~120.",
    agentOff: "관리자가 에이전트를 꺼 두었습니다.", aiOff: "관리자가 AI 기능을 꺼 두었습니다.", fixedLock: "관리자 정책으로 정해짐",
    shortcutLink: "단축키에서 바꾸기",
  },
];

const ROWS = ["ai.agent", "ai.agent.maxSteps", "ai.agent.maxMinutes", "ai.agent.usageLimit", "ai.agent.commandTimeoutSec",
  "ai.agent.outputLimitKb", "ai.agent.maxServers", "ai.agent.allowWrite", "ai.agent.sessionApproval"];

const MESSAGE = "Ask the ops team";

for (const L of LANGUAGES) {
  describe(`agent settings under a policy (${L.lang})`, () => {
    // Only the settings: no session and no provider.
    const suite = agentSuite({
      language: L.lang, session: false, model: false, agent: { maxSteps: 30, allowWrite: true },
      policy: { version: 1, message: MESSAGE, ai: { agent: { maxSteps: 10, allowWrite: false } } },
    });

    test("caps, the locked writing switch, and every row locked once the policy turns the agent off", TEST, async (t) => {
      const { page, errors } = await suite.frame(t);
      await page.keyboard.press("Control+Comma");
      await page.locator(".settings-dialog .settings-category").filter({ hasText: /^AI$/ }).click();
      const row = (id) => page.locator(`[data-setting-row="${id}"]`);
      const input = (id) => row(id).locator("input").first();
      const badge = (id) => row(id).locator(".badge-lock");

      // The capped row: the policy's range, and the stored 30 shown as the cap.
      await expectSoon(() => row("ai.agent.maxSteps").locator(".setting-description").textContent(), L.steps, "the capped row says so");
      assert.equal(await input("ai.agent.maxSteps").inputValue(), "10");
      assert.equal(await row("ai.agent.maxMinutes").locator(".setting-description").textContent(), L.minutes);
      assert.equal(await input("ai.agent.maxMinutes").inputValue(), "30");
      // A value typed above the cap is held to it.
      await input("ai.agent.maxSteps").fill("45");
      await input("ai.agent.maxSteps").blur();
      await expectSoon(() => input("ai.agent.maxSteps").inputValue(), "10", "the typed value is capped");

      // Writing is forbidden: off and locked, whatever the setting; the policy's message says why.
      assert.equal(await input("ai.agent.allowWrite").isChecked(), false);
      assert.equal(await input("ai.agent.allowWrite").isDisabled(), true);
      assert.equal(await badge("ai.agent.allowWrite").textContent(), L.badge);
      assert.equal(await badge("ai.agent.allowWrite").getAttribute("data-tip"), MESSAGE);
      // Nothing else is locked.
      assert.equal(await input("ai.agent").isChecked(), true);
      assert.equal(await input("ai.agent.sessionApproval").isChecked(), true);
      for (const id of ROWS.filter((r) => r !== "ai.agent.allowWrite")) {
        assert.equal(await badge(id).count(), 0, `${id} is not locked`);
        assert.equal(await input(id).isDisabled(), false, `${id} can be changed`);
      }

      // The emergency stop row leads to the stop-all shortcut, and the way back is the AI category.
      await row("ai.agent.emergency").getByRole("button", { name: L.shortcutLink }).click();
      await expectSoon(() => row("shortcut.aiAgentStopAll").isVisible(), true, "the stop-all shortcut is shown");
      await page.locator(".settings-dialog .settings-category").filter({ hasText: /^AI$/ }).click();
      await expectSoon(() => row("ai.agent.emergency").isVisible(), true, "back in the AI settings");

      // The agent turned off by a policy without a message: every row locked with the fixed text.
      suite.harness.writePolicy({ version: 1, ai: { agent: { enabled: false } } });
      await expectSoon(() => row("ai.agent").locator(".setting-description").textContent(), L.agentOff, "the switch says the admin turned it off", ONE_POLL_MS);
      assert.equal(await input("ai.agent").isChecked(), false, "the enable switch shows off");
      for (const id of ROWS) {
        assert.equal(await input(id).isDisabled(), true, `${id} is disabled`);
        assert.equal(await badge(id).getAttribute("data-tip"), L.fixedLock, `${id} shows the fixed lock text`);
      }

      // AI turned off altogether, with a message: that message is the lock text.
      suite.harness.writePolicy({ version: 1, message: MESSAGE, ai: { enabled: false } });
      await expectSoon(() => row("ai.agent").locator(".setting-description").textContent(), L.aiOff, "the switch says AI is off", ONE_POLL_MS);
      for (const id of ROWS) {
        assert.equal(await input(id).isDisabled(), true, `${id} is disabled`);
        assert.equal(await badge(id).getAttribute("data-tip"), MESSAGE, `${id} shows the policy's message`);
      }
      assert.deepEqual(errors, []);
    });
  });
}
