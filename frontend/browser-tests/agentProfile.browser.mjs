// The agent field of a provider profile against a scripted provider, in
// English and Korean: a profile not saved yet cannot be tested; the agent
// test of a saved one reports native tool calls, the text protocol, no tool
// calls with the step that was missing, and a failure; the test it recorded
// shows when the dialog opens again, and as out of date once the model is
// changed.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };

const FENCE = "```varnhelm-action\n{\"tool\": \"echo\", \"args\": {\"text\": \"ping\"}}\n```";
const WORDS = { pieces: ["I would repeat ping."] };
const ECHO = { calls: [{ name: "echo", args: { text: "ping" } }] };
const REFUSED = { status: 400, body: JSON.stringify({ error: { message: "probe refused here", type: "invalid_request_error" } }) };

// Each case: the provider's answers in order, and the field's text (seconds as "S").
const CASES = [
  { name: "no call", answers: [WORDS, WORDS], key: "noCall" },
  { name: "bad arguments", answers: [{ calls: [{ name: "echo", args: { words: 1 } }] }, { pieces: ["ok"] }, WORDS], key: "badArgs" },
  { name: "failure", answers: [REFUSED, REFUSED], key: "failed" },
  { name: "text protocol", answers: [WORDS, { pieces: [FENCE] }, { pieces: ["ok"] }], key: "text" },
  { name: "native", answers: [ECHO, { pieces: ["ok"] }], key: "native" },
];

const LANGUAGES = [
  {
    lang: "en", add: "Add provider", addTitle: "Add AI provider", edit: "Edit", editTitle: "Edit AI provider",
    button: "Test with the agent", saveFirst: "Save the profile first: only a saved profile can be tested.", cancel: "Cancel", model: "Model",
    notTested: "Not tested with the agent yet.", stale: "The model or address changed since the last test.",
    lastNative: /^Last test: native tool calls \(.+\)$/,
    texts: {
      noCall: /^Tool calls don't work with this profile\. \(\d+\.\d s\) Missing: no call arrived\.$/,
      badArgs: /^Tool calls don't work with this profile\. \(\d+\.\d s\) Missing: the call's arguments were wrong\.$/,
      failed: /^The test failed: .*probe refused here.* \(\d+\.\d s\)$/,
      text: /^The text protocol works\. \(\d+\.\d s\)$/,
      native: /^Native tool calls work\. \(\d+\.\d s\)$/,
    },
  },
  {
    lang: "ko", add: "제공자 추가", addTitle: "AI 제공자 추가", edit: "편집", editTitle: "AI 제공자 편집",
    button: "에이전트로 테스트", saveFirst: "먼저 프로필을 저장하세요. 저장한 프로필로만 테스트할 수 있습니다.", cancel: "취소", model: "모델",
    notTested: "아직 에이전트로 테스트하지 않았습니다.", stale: "마지막 테스트 뒤 모델이나 주소가 바뀌었습니다.",
    lastNative: /^마지막 테스트: 기본 도구 호출\(.+\)$/,
    texts: {
      noCall: /^이 프로필에서는 도구 호출이 동작하지 않습니다\.\(\d+\.\d초\) 빠진 단계: 호출이 오지 않음\.$/,
      badArgs: /^이 프로필에서는 도구 호출이 동작하지 않습니다\.\(\d+\.\d초\) 빠진 단계: 호출 인수가 잘못됨\.$/,
      failed: /^테스트 실패: .*probe refused here.*\(\d+\.\d초\)$/,
      text: /^텍스트 프로토콜이 동작합니다\.\(\d+\.\d초\)$/,
      native: /^기본 도구 호출이 동작합니다\.\(\d+\.\d초\)$/,
    },
  },
];

for (const L of LANGUAGES) {
  describe(`agent field of a provider profile (${L.lang})`, () => {
    // No session: only the provider profile, with no tool dialect of its own.
    const suite = agentSuite({ language: L.lang, session: false, tools: null });

    test("unsaved, each test result, the recorded test and its staleness", TEST, async (t) => {
      const { page, errors } = await suite.frame(t);
      await page.keyboard.press("Control+Comma");
      await page.locator(".settings-dialog .settings-category").filter({ hasText: /^AI$/ }).click();
      const profiles = page.locator("[data-setting-row='ai.profiles']");

      // A profile not saved yet has nothing to test.
      await profiles.getByRole("button", { name: L.add }).click();
      let dialog = page.getByRole("dialog", { name: L.addTitle });
      await dialog.getByRole("button", { name: /^OpenAI/ }).first().click();
      const unsaved = dialog.getByRole("button", { name: L.button });
      assert.equal(await unsaved.isDisabled(), true);
      // Why, beside the button.
      await dialog.getByText(L.saveFirst, { exact: true }).waitFor();
      await dialog.getByRole("button", { name: L.cancel, exact: true }).click();
      await dialog.waitFor({ state: "detached" });

      await profiles.locator("..").getByRole("button", { name: L.edit, exact: true }).click();
      dialog = page.getByRole("dialog", { name: L.editTitle });
      const field = dialog.getByRole("group", { name: /^(Agent tool calls|에이전트 도구 호출)$/ });
      const shown = field.getByRole("status");
      assert.equal(await shown.textContent(), L.notTested);
      const button = field.getByRole("button", { name: L.button });
      for (const c of CASES) {
        const before = suite.peer.requests.length;
        for (const answer of c.answers) suite.peer.next(answer);
        await button.click();
        await expectSoon(async () => L.texts[c.key].test(await shown.textContent()), true, `${c.name}: ${await shown.textContent()}`);
        assert.equal(suite.peer.requests.length - before, c.answers.length, `${c.name}: every scripted answer was asked for`);
        assert.equal(await button.isDisabled(), false);
      }
      const recorded = await expectProbe(suite.harness, "native");
      assert.deepEqual([recorded.model, recorded.baseUrl], ["m-test", suite.peer.baseUrl]);

      // The test shown is of the model it ran with: another model makes it out of date.
      const model = dialog.getByLabel(L.model, { exact: true });
      await model.fill("m-other");
      await expectSoon(() => shown.textContent(), L.stale, "a fresh test is out of date after the model changed");
      await dialog.getByRole("button", { name: L.cancel, exact: true }).click();
      await dialog.waitFor({ state: "detached" });

      // Opened again: the recorded test, until the model changes.
      await profiles.locator("..").getByRole("button", { name: L.edit, exact: true }).click();
      assert.match(await shown.textContent(), L.lastNative);
      await model.fill("m-other");
      await expectSoon(() => shown.textContent(), L.stale, "the recorded test is out of date after the model changed");
      await model.fill("m-test");
      assert.match(await shown.textContent(), L.lastNative);
      assert.deepEqual(errors, []);
    });
  });
}

/** The agent test the back end recorded for the profile, once it names `result`. */
async function expectProbe(harness, result) {
  let entry = null;
  await expectSoon(() => {
    entry = harness.settings()?.ai?.agentProbe?.p_fake0001 ?? null;
    return entry?.result;
  }, result, "the test is recorded");
  return entry;
}
