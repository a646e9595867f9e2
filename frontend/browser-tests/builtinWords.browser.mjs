// Words the program writes itself, in the interface's language whichever
// language wrote them, in English and in Korean: the group quick connect
// made (a user's own group of that name stays as named), and an audit row's
// codes (the reason of the first master password).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };

const CASES = [
  {
    lang: "en", locale: "en_US.UTF-8", made: "빠른 연결", shown: "Quick connect", logs: ["logs and audit", "Tools: logs and audit"],
    event: "Master password changed", reason: "Reason: First set up",
  },
  {
    lang: "ko", locale: "ko_KR.UTF-8", made: "Quick connect", shown: "빠른 연결", logs: ["로그와 감사", "도구: 로그와 감사"],
    event: "마스터 비밀번호 변경", reason: "이유: 처음 설정",
  },
];

for (const c of CASES) {
  describe(`words the program wrote (${c.lang})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({
        locale: c.locale,
        settings: { ui: { language: c.lang } },
        files: {
          "servers.json": {
            version: 1,
            groups: [
              { id: "g-made", name: c.made, parentId: null, order: 0, builtin: "quickConnect" },
              { id: "g-mine", name: c.made, parentId: null, order: 1 },
            ],
            servers: [
              { id: "s-1", name: "one", host: "10.0.0.1", port: 22, groupId: "g-made", order: 0 },
              { id: "s-2", name: "two", host: "10.0.0.2", port: 22, groupId: "g-mine", order: 0 },
            ],
          },
        },
      });
    });
    after(() => harness.stop());

    test("the group quick connect made and an audit row's codes are in the interface's language", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const groupName = (id) => page.locator(`.catalogue-row[data-section=tree][data-kind=group][data-id=${id}] .catalogue-name`);
      await expectSoon(async () => (await groupName("g-made").textContent()).trim(), c.shown, "the program's group in this language");
      assert.equal((await groupName("g-mine").textContent()).trim(), c.made, "the user's own group keeps its name");

      await page.evaluate(() => window.varnhelm.vault.setMasterPassword(null, "a long master password 1"));
      await runFromPalette(page, ...c.logs);
      const set = page.locator("tr.logs-row").filter({ hasText: c.event });
      await expectSoon(() => set.count(), 1, "the master password's record");
      assert.equal(await set.locator(".logs-summary").textContent(), c.reason);
      assert.deepEqual(errors, []);
    });
  });
}
