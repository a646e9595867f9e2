// The administrator policy in a real browser, in both languages: the banner
// on the settings page, the lock badge of a row the policy pins, and a change of
// the policy file showing within one poll.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, shot, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };
// One poll of three seconds, plus the watcher's settle time, plus room for a busy machine.
const ONE_POLL_MS = 3_000 + 400 + 4_000;

const POLICY = { version: 1, message: "Ask IT first", minRetentionDays: 30, ui: { language: "LANG" } };

for (const [locale, lang, texts] of [
  ["en_US.UTF-8", "en", {
    title: "Admin policy",
    pinned: "Some settings are pinned by admin policy. The retention period is at least 30 days (0 = keep forever is still allowed).",
    source: "The policy file is in effect (on error: allow)",
    broken: "Couldn't apply the policy file: ",
    kept: "(the previous policy stays in effect)",
  }],
  ["ko_KR.UTF-8", "ko", {
    title: "관리자 정책",
    pinned: "일부 설정은 관리자 정책으로 고정되어 있습니다. 보관 기간은 최소 30일입니다(0 = 영구 보관은 그대로 쓸 수 있습니다).",
    source: "정책 파일이 적용 중입니다(오류 시: 허용)",
    broken: "정책 파일을 적용하지 못했습니다: ",
    kept: "(이전 정책이 계속 적용됩니다)",
  }],
]) {
  describe(`administrator policy (${lang})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ locale, policy: { ...POLICY, ui: { language: lang } } });
    });
    after(() => harness.stop());

    test("the banner says what the policy does, a pinned row shows its badge, and a change shows within one poll", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      // The banner belongs to the settings page alone: the window's tabs have none above them.
      await page.locator(".welcome").waitFor();
      assert.equal(await page.locator(".policy-banner").count(), 0);

      await page.keyboard.press("Control+Comma");
      await page.locator(".settings-dialog").waitFor();
      const banner = page.locator(".settings-dialog .settings-content > .policy-banner:first-child");
      await banner.waitFor();
      assert.equal(await page.locator(".policy-banner").count(), 1);
      assert.equal(await banner.getAttribute("class"), "policy-banner policy-banner-info");
      assert.equal(await banner.locator(".policy-banner-title").textContent(), texts.title);
      assert.deepEqual(await banner.locator(".policy-banner-line").allTextContents(), [texts.pinned, "Ask IT first", texts.source]);
      assert.match(await banner.locator(".policy-banner-path").textContent(), /policy\.json$/);
      await shot(page, `policy-settings-${lang}`);
      await page.locator(".settings-search").fill(lang === "en" ? "language" : "언어");
      const badge = page.locator('[data-setting-row="appearance.language"] .badge-lock');
      await badge.waitFor();
      assert.equal(await badge.textContent(), texts.title);
      assert.equal(await badge.getAttribute("data-tip"), "Ask IT first");
      await page.locator(".settings-search").fill("");

      // A broken file keeps the policy read before, and says so as an error.
      harness.writePolicy("{ not json");
      await banner.and(page.locator(".policy-banner-error")).waitFor({ timeout: ONE_POLL_MS });
      const error = (await banner.locator(".policy-banner-line").allTextContents()).find((l) => l.startsWith(texts.broken));
      assert.ok(error, "the file's error is a line of the banner");
      assert.ok(error.endsWith(texts.kept), error);
      assert.equal(await banner.locator(".policy-banner-bad").count(), 1, "the source line warns that the file is not in use");

      // Mended with another message: back to the file's policy.
      harness.writePolicy({ ...POLICY, message: "Call the desk", ui: { language: lang } });
      await banner.and(page.locator(".policy-banner-info")).waitFor({ timeout: ONE_POLL_MS });
      assert.deepEqual(await banner.locator(".policy-banner-line").allTextContents(), [texts.pinned, "Call the desk", texts.source]);
      await page.keyboard.press("Escape");
      await page.locator(".settings-dialog").waitFor({ state: "detached" });
      assert.equal(await page.locator(".policy-banner").count(), 0);
      assert.deepEqual(errors, []);
    });
  });
}
