// The AI provider dialog against the fake provider program: the panel's
// gate leads to the provider settings, the model list fills the model,
// the connection test reports in place, a CA file without a certificate is
// named as such and its test failure shown in place, and saving with a key
// while the vault is locked asks to unlock it and then stores the key
// sealed, in no settings file.
import assert from "node:assert/strict";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, optionTexts, startHarness } from "./harness.mjs";
import { openPanel, startFakeProvider } from "./aiTools.mjs";
import { crowded } from "./layout.mjs";

const TEST = { timeout: 90_000 };
const MASTER = "correct horse battery 9";
const KEY = "sk-browser-test-Key-0042";
const SLOW = { timeout: 30_000 };

describe("AI provider dialog", () => {
  let fake;
  let harness;
  before(async () => {
    fake = await startFakeProvider(["Hello ", "there."], { models: ["m-alpha", "m-beta"] });
    harness = await startHarness({ testStreams: true, settings: { ui: { language: "en" }, ai: { enabled: true } } });
  });
  after(async () => {
    await harness?.stop();
    await fake?.stop();
  });

  test("models, test, a bad CA file, and save then key after unlocking", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.evaluate((master) => window.varnhelm.vault.setMasterPassword(null, master), MASTER);
    await page.evaluate(() => window.varnhelm.vault.lock());

    const panel = await openPanel(page);
    await panel.getByRole("heading", { name: "Add an AI provider" }).waitFor();
    await panel.getByRole("button", { name: "Open settings" }).click();
    await page.locator("[data-setting-row='ai.profiles']").getByRole("button", { name: "Add provider" }).click();
    const dialog = page.getByRole("dialog", { name: "Add AI provider" });
    await dialog.getByRole("button", { name: /^OpenAI/ }).click();
    await dialog.getByLabel("Name", { exact: true }).fill("Fake OpenAI");
    await dialog.getByLabel("Address", { exact: true }).fill(fake.baseUrl);
    await dialog.getByText(/^This is an http address\./).waitFor();
    await dialog.getByLabel("API key", { exact: true }).fill(KEY);

    // The list the provider names, and the model taken from it.
    await dialog.getByRole("button", { name: "Fetch list" }).click();
    const list = dialog.getByLabel("Fetched models");
    await expectSoon(() => optionTexts(list), ["Choose a model from the list", "m-alpha", "m-beta"], "the fetched models");
    // The list's first row says what it is for, as tall as the others rather than an empty sliver.
    const heights = await page.locator(".dropdown-list [role=option]").evaluateAll((rows) => rows.map((r) => Math.round(r.getBoundingClientRect().height)));
    assert.equal(new Set(heights).size, 1, `rows of one height: ${heights}`);
    await choose(list, "m-beta");
    assert.equal(await dialog.getByLabel("Model", { exact: true }).inputValue(), "m-beta");

    // The test in place, with the typed key.
    await dialog.getByRole("button", { name: "Test connection" }).click();
    await dialog.getByRole("status").filter({ hasText: /^Connected \(\d+\.\d s, model m-beta\)\.$/ }).waitFor();

    // A CA file with no certificate: said so beside it, and the test fails in place with why.
    const ca = join(harness.dataDir, "not-a-ca.pem");
    writeFileSync(ca, "just some text\n");
    t.after(() => rmSync(ca, { force: true }));
    await dialog.getByRole("button", { name: "Advanced settings" }).click();
    await page.evaluate((path) => window.__varnhelm_harness.invoke("harness_choose", { path }), ca);
    await dialog.getByRole("button", { name: "Choose file…" }).click();
    await dialog.getByText("This file has no certificate", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Test connection" }).click();
    await dialog.getByRole("status").filter({ hasText: "No certificate was found in the CA file." }).waitFor();
    await dialog.getByRole("button", { name: "Not used" }).click();
    await dialog.getByText("This file has no certificate", { exact: true }).waitFor({ state: "detached" });

    // Save: the profile first, then the key, which waits for the vault to open.
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    const prompt = page.getByRole("dialog", { name: "Unlock vault" });
    await prompt.getByLabel("Master password").fill(MASTER);
    await prompt.getByRole("button", { name: "Unlock", exact: true }).click();
    await dialog.waitFor({ state: "detached", ...SLOW });
    const row = page.locator("[data-setting-row='ai.profiles']").locator("..");
    await row.getByText("Fake OpenAI").first().waitFor();

    const profiles = harness.settings().ai.profiles;
    assert.deepEqual(profiles.map((p) => [p.name, p.provider, p.baseUrl, p.model]), [["Fake OpenAI", "openai", fake.baseUrl, "m-beta"]]);
    assert.equal(readFileSync(join(harness.dataDir, "data", "settings.json"), "utf8").includes(KEY), false, "the settings hold no key");
    const sealed = readFileSync(join(harness.dataDir, "data", "vault-ai.json"), "utf8");
    assert.equal(sealed.includes(KEY), false, "the key is sealed");
    const listed = await page.evaluate(() => window.varnhelm.ai.profiles());
    assert.equal(listed[0].keys.apiKey, true, "the key is stored");
    assert.deepEqual(errors, []);
  });
});

// The add dialog in a narrow window: the provider kinds apart, the fields one
// to a row clear of the dialog's edge, the agent's tool modes named, why its
// test is off said beside it, and "Add provider" on one line.
for (const [language, words] of Object.entries({
  en: { settings: "Open settings", add: "Add provider", title: "Add AI provider", modes: "Agent tool calls", why: /^Save the profile first/ },
  ko: { settings: "설정 열기", add: "제공자 추가", title: "AI 제공자 추가", modes: "에이전트 도구 호출", why: /^먼저 프로필을 저장하세요/ },
})) {
  describe(`AI provider dialog layout (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language }, ai: { enabled: true } } });
    });
    after(() => harness?.stop());

    test("kinds, fields and the agent field lie apart", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness, { width: 800, height: 760 });
      t.after(() => context.close());
      const panel = await openPanel(page);
      await panel.getByRole("button", { name: words.settings }).click();
      const add = page.locator("[data-setting-row='ai.profiles']").getByRole("button", { name: words.add });
      const lines = await add.evaluate((button) => {
        const range = document.createRange();
        range.selectNodeContents(button);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      assert.equal(lines, 1, `"${words.add}" stays on one line`);
      await add.click();
      const dialog = page.getByRole("dialog", { name: words.title });
      assert.deepEqual(await crowded(page, [".ai-choices > button"], { within: ".dialog-body", margin: 8 }), []);
      await dialog.getByRole("button", { name: /^OpenAI/ }).click();
      await dialog.getByRole("group", { name: words.modes }).waitFor();
      await dialog.getByText(words.why).waitFor();
      assert.deepEqual(await crowded(page, [".ai-profile-form > *", ".ai-radios > label"], { within: ".dialog-body", margin: 8 }), []);
      assert.deepEqual(errors, []);
    });
  });
}

// A new user's first key: the vault has no master password yet. The first
// Save asks for one; closed, the message offers it again, and once it is set
// the key is stored.
for (const [language, words] of Object.entries({
  en: {
    settings: "Open settings", add: "Add provider", title: "Add AI provider", name: "Name", address: "Address", key: "API key",
    save: "Save", setup: "Set master password", cancel: "Cancel", fresh: "New password (at least 8 characters)",
    again: "Confirm new password", set: "Set", recovery: "Create a recovery key", skip: "Skip",
    why: "Set a master password to keep the AI provider's key in the vault.", notAsked: "saved passwords",
  },
  ko: {
    settings: "설정 열기", add: "제공자 추가", title: "AI 제공자 추가", name: "이름", address: "주소", key: "API 키",
    save: "저장", setup: "마스터 비밀번호 설정", cancel: "취소", fresh: "새 비밀번호 (8자 이상)", again: "새 비밀번호 확인", set: "설정",
    recovery: "복구 키 만들기", skip: "건너뛰기",
    why: "AI 제공자의 키를 볼트에 보관하려면 마스터 비밀번호를 설정하세요.", notAsked: "저장된 비밀번호를 쓰려면",
  },
})) {
  describe(`a first AI key without a master password (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language }, ai: { enabled: true } } });
    });
    after(() => harness?.stop());

    test("Save asks for the master password, the message offers it again, and the key is stored once it is set", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const panel = await openPanel(page);
      await panel.getByRole("button", { name: words.settings }).click();
      await page.locator("[data-setting-row='ai.profiles']").getByRole("button", { name: words.add }).click();
      const dialog = page.getByRole("dialog", { name: words.title });
      await dialog.getByRole("button", { name: /^OpenAI/ }).click();
      await dialog.getByLabel(words.name, { exact: true }).fill("Work AI");
      await dialog.getByLabel(words.key, { exact: true }).fill(KEY);
      await dialog.getByRole("button", { name: words.save, exact: true }).click();

      // It says what the password is for: the key, not saved passwords.
      const setup = page.getByRole("dialog", { name: words.setup });
      await setup.getByText(words.why, { exact: false }).waitFor();
      assert.equal((await setup.textContent()).includes(words.notAsked), false);

      // Closed without a password: nothing stored, and the way to set one is in the message.
      await setup.getByRole("button", { name: words.cancel, exact: true }).click();
      await setup.waitFor({ state: "detached" });
      const problem = dialog.getByRole("alert");
      await problem.getByRole("button", { name: words.setup }).click();
      await setup.getByText(words.why, { exact: false }).waitFor();
      await setup.getByLabel(words.fresh).fill(MASTER);
      await setup.getByLabel(words.again).fill(MASTER);
      await setup.getByRole("button", { name: words.set, exact: true }).click();
      await page.getByRole("dialog", { name: words.recovery }).getByRole("button", { name: words.skip, exact: true }).click(SLOW);
      await dialog.waitFor({ state: "detached", ...SLOW });

      const listed = await page.evaluate(() => window.varnhelm.ai.profiles());
      assert.deepEqual(listed.map((p) => [p.name, p.keys.apiKey === true]), [["Work AI", true]]);
      assert.deepEqual(errors, []);
    });
  });
}

