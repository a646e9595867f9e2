// The AI panel's answers that do not simply end, in English and Korean,
// against a scripted provider: with no terminal its chips are locked, Stop
// ends a stream the provider holds open (and the connection closes), Ask
// again sends once more, a 429 with Retry-After says when to try again and
// its retry succeeds, a refused key offers the provider settings, and a
// fifth request at once waits in the queue until one of the four streaming
// gives up its slot.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { aiSettings, askReady, lastAnswer, openPanel, startScriptedPeer } from "./aiTools.mjs";

const TEST = { timeout: 90_000 };

const LANGUAGES = [
  {
    lang: "en", locale: "en_US.UTF-8", firstUse: "Before sending to AI", confirmFirst: "Confirm and continue",
    send: "Send", stop: "Stop", stopped: "Stopped", askAgain: "Ask again", retry: "Try again shortly",
    retryAfter: "Try again in 7 seconds.", settings: "Open settings",
    noKeySent: "No key is saved for this provider, and the server asked for one (401). Enter the key in Settings > AI.", needTerminal: "Available once you open a terminal tab.",
    newChat: "New chat", queuedFirst: "Waiting for the previous request to finish (number 1 in the queue)",
  },
  {
    lang: "ko", locale: "ko_KR.UTF-8", firstUse: "AI에 보내기 전에", confirmFirst: "확인하고 계속",
    send: "보내기", stop: "중지", stopped: "중지됨", askAgain: "다시 묻기", retry: "잠시 후 다시 시도",
    retryAfter: "7초 뒤에 다시 시도하세요.", settings: "설정 열기",
    noKeySent: "이 제공자에 저장된 키가 없는데 서버가 키를 요구했습니다(401). 설정 > AI에서 키를 입력하세요.", needTerminal: "터미널 탭을 열면 쓸 수 있습니다.",
    newChat: "새 대화", queuedFirst: "앞의 요청이 끝나기를 기다리는 중(대기 1번째)",
  },
];

for (const L of LANGUAGES) {
  describe(`AI answers that stop or fail (${L.lang})`, () => {
    let peer;
    let harness;
    before(async () => {
      peer = await startScriptedPeer({ fallback: ["All ", "good."] });
      harness = await startHarness({ locale: L.locale, settings: { ui: { language: L.lang }, ai: aiSettings(peer.baseUrl) } });
    });
    after(async () => {
      await harness?.stop();
      await peer?.stop();
    });

    test("stop, ask again, a rate limit's wait and retry, a refused key", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const panel = await openPanel(page);
      const sendButton = panel.getByRole("button", { name: L.send, exact: true });
      // With no terminal, every context chip is locked and says why.
      const chips = panel.getByRole("switch");
      await expectSoon(async () => {
        const all = await chips.all();
        return Promise.all(all.map(async (c) => [await c.isDisabled(), await c.getAttribute("data-tip")]));
      }, [[true, L.needTerminal], [true, L.needTerminal], [true, L.needTerminal]], "the chips are locked");

      // A stream held open: Stop ends it here and at the provider.
      peer.next({ hold: true, first: "Thinking about " });
      await askReady(panel, "Hold on");
      await sendButton.click();
      await page.getByRole("dialog", { name: L.firstUse }).getByRole("button", { name: L.confirmFirst }).click();
      const held = lastAnswer(panel);
      await held.getByText("Thinking about").waitFor();
      await panel.getByRole("button", { name: L.stop, exact: true }).click();
      await held.locator(".ai-meta").getByText(L.stopped).waitFor();
      await expectSoon(() => peer.closed(), 1, "the provider's connection closed");
      await sendButton.waitFor();

      // Ask again sends the same question once more; the fallback answers it.
      await held.getByRole("button", { name: L.askAgain }).click();
      await lastAnswer(panel).getByText("All good.").waitFor();
      assert.equal(peer.requests.filter((r) => r.method === "POST").length, 2);

      // A rate limit with Retry-After: its wait in the message, then a retry that succeeds.
      peer.next({ status: 429, headers: { "Retry-After": "7" }, body: JSON.stringify({ error: { message: "slow down", type: "rate_limit" } }) });
      await askReady(panel, "Busy?");
      await sendButton.click();
      const limited = panel.getByRole("alert").filter({ hasText: L.retryAfter });
      await limited.waitFor();
      const good = panel.locator(".ai-answer").filter({ hasText: "All good." });
      assert.equal(await good.count(), 1);
      await limited.getByRole("button", { name: L.retry }).click();
      await limited.waitFor({ state: "detached" });
      await expectSoon(() => good.count(), 2, "the retry answers in place of the error");
      assert.equal(peer.requests.filter((r) => r.method === "POST").length, 4);

      // Refused for want of a key, none being saved: it says so, and the alert
      // offers the provider settings, which open there.
      peer.next({ status: 401, body: JSON.stringify({ error: { message: "bad key", type: "invalid_request_error" } }) });
      await askReady(panel, "Key?");
      await sendButton.click();
      const refused = panel.getByRole("alert").last();
      await refused.getByRole("button", { name: L.settings }).waitFor();
      await refused.getByText(L.noKeySent, { exact: false }).waitFor();
      assert.equal(await refused.getByRole("button", { name: L.retry }).count(), 0, "a refused key offers no retry");
      await refused.getByRole("button", { name: L.settings }).click();
      await page.locator(".setting-row-highlight[data-setting-row='ai.profiles']").waitFor();
      await page.keyboard.press("Escape");
      await page.locator(".settings-dialog").waitFor({ state: "detached" });

      // Four requests stream at once; a fifth waits its turn, and takes the slot one gives up.
      const sentBefore = peer.requests.length;
      for (let i = 0; i < 5; i++) {
        peer.next({ hold: true, first: `held-${i} ` });
        await panel.getByRole("button", { name: L.newChat }).click();
        await askReady(panel, `Queue ${i}`);
        await sendButton.click();
        if (i < 4) await lastAnswer(panel).getByText(`held-${i}`).waitFor();
      }
      await lastAnswer(panel).getByText(L.queuedFirst).waitFor();
      assert.equal(peer.requests.length, sentBefore + 4, "the fifth is not sent while four stream");
      await panel.getByRole("tab", { name: "Queue 0" }).click();
      await panel.getByRole("button", { name: L.stop, exact: true }).click();
      await lastAnswer(panel).locator(".ai-meta").getByText(L.stopped).waitFor();
      await panel.getByRole("tab", { name: "Queue 4" }).click();
      await lastAnswer(panel).getByText("held-4").waitFor();
      assert.equal(peer.requests.length, sentBefore + 5);
      assert.deepEqual(errors, []);
    });
  });
}
