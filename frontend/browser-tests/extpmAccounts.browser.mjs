// A 1Password profile whose tool is signed in to two accounts, in each
// language: the pane asks which account the profile uses, an unlock before
// the choice says so instead of failing with a bare reason word, and once an
// account is chosen the profile keeps it and every call of the tool that
// works on an account names it.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 180_000 };
const here = dirname(fileURLToPath(import.meta.url));
const FAKE_OP = join(here, "..", "..", "libs", "orv-extpm", "tests", "fakes", "op");

/** The stand-in for the tool in a folder of its own, signed in to two accounts. */
function fakeTool() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-fake-op-"));
  const program = join(dir, "op");
  copyFileSync(FAKE_OP, program);
  chmodSync(program, 0o755);
  writeFileSync(join(dir, "state.json"), JSON.stringify({
    version: "2.30.0",
    accounts: [
      { url: "my.example", email: "me@example.org", user_uuid: "USER1", account_uuid: "ACC1" },
      { url: "team.example", email: "ops@team.example", user_uuid: "USER2", account_uuid: "ACC2", shorthand: "team" },
    ],
    items: [{ id: "item1", title: "Database", vault: { id: "vault1", name: "Servers" }, additional_information: "root", urls: [] }],
  }));
  return { dir, program };
}

const calls = (dir) => {
  const file = join(dir, "calls.jsonl");
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l).argv) : [];
};

const WORDS = [
  {
    lang: "en", pane: "External password managers", name: "Profile name", add: "Add profile", program: "Choose program…",
    locked: "Locked", open: "Open", unlock: "Unlock", account: "Account",
    ask: "The 1Password program is signed in to several accounts. Choose the one this profile uses; the profile keeps it.",
    required: "The password manager's program is signed in to several accounts, and this profile does not say which one to use.",
  },
  {
    lang: "ko", locale: "ko_KR.UTF-8", pane: "외부 비밀번호 관리자", name: "프로필 이름", add: "프로필 추가", program: "프로그램 선택…",
    locked: "잠김", open: "열림", unlock: "잠금 해제", account: "계정",
    ask: "1Password 프로그램에 로그인된 계정이 여러 개입니다. 이 프로필이 쓸 계정을 고르세요. 고른 계정은 프로필에 저장됩니다.",
    required: "비밀번호 관리자 프로그램에 로그인된 계정이 여러 개인데 이 프로필이 쓸 계정이 정해져 있지 않습니다.",
  },
];

for (const words of WORDS) {
  describe(`1Password with two accounts, in ${words.lang}`, () => {
    let tool;
    let harness;
    before(async () => {
      tool = fakeTool();
      harness = await startHarness({ ...(words.locale ? { locale: words.locale } : {}), testStreams: true, settings: { ui: { language: words.lang } } });
    });
    after(async () => {
      await harness.stop();
      rmSync(tool.dir, { recursive: true, force: true });
    });

    test("the pane asks for the account, keeps the choice, and every later call names it", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("Control+Comma");
      await page.locator(".settings-dialog").waitFor();
      await page.locator(".settings-category", { hasText: words.pane }).click();
      const pane = page.locator(".extpm-profiles");
      await pane.getByRole("combobox").first().click();
      await page.getByRole("option", { name: "1Password" }).click();
      await pane.getByLabel(words.name).fill("Team");
      await pane.getByRole("button", { name: words.add }).click();
      const profile = pane.locator(".extpm-profile", { hasText: "Team" });
      await page.evaluate((path) => window.__varnhelm_harness.invoke("harness_choose", { path }), tool.program);
      await profile.getByRole("button", { name: words.program }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), words.locked, "two accounts, none chosen: locked");
      await profile.getByText(words.ask).waitFor();

      // Unlocking before the choice says what to do, in words.
      await profile.getByRole("button", { name: words.unlock }).click();
      const refused = await profile.getByRole("alert").textContent({ timeout: 15_000 });
      assert.ok(refused.includes(words.required), refused);
      assert.ok(!refused.includes("accountRequired"), refused);
      assert.equal(calls(tool.dir).filter((argv) => argv[0] === "signin").length, 0, "the tool was not asked to sign in to a guess");

      // The accounts by what the user knows them by; the profile keeps the one chosen.
      await profile.getByRole("combobox", { name: words.account }).click();
      const options = await page.getByRole("listbox", { name: words.account }).getByRole("option").allTextContents();
      assert.ok(options.some((o) => o.includes("me@example.org") && o.includes("my.example")), options.join(" | "));
      await page.getByRole("option", { name: /ops@team\.example/ }).click();
      await expectSoon(() => page.evaluate(async () => (await window.varnhelm.extpm.list()).profiles[0].account), "ACC2", "the profile keeps the account");
      await expectSoon(() => profile.getByText(words.ask).count(), 0, "no more question once chosen");

      writeFileSync(join(tool.dir, "calls.jsonl"), "");
      await profile.getByRole("button", { name: words.unlock }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), words.open, "unlocked with the chosen account");
      const found = await page.evaluate(async () => {
        const id = (await window.varnhelm.extpm.list()).profiles[0].id;
        return window.varnhelm.extpm.search(id, "data");
      });
      assert.equal(found.length, 1);
      const bound = calls(tool.dir).filter((argv) => !["--version", "account"].includes(argv[0]));
      assert.ok(bound.some((argv) => argv[0] === "signin") && bound.some((argv) => argv[0] === "item"), JSON.stringify(bound));
      for (const argv of bound) assert.deepEqual(argv.slice(-2), ["--account", "ACC2"], argv.join(" "));
      assert.deepEqual(errors, []);
    });
  });
}
