// A provider's key when the vault has no master password and the user does
// not set one: the key waits in the dialog beside its field, and kept for
// this session it goes with the provider's requests while no file holds it;
// and the agent panel follows an untested profile made the default while it
// is open, testing it on Start.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { openPanel, startScriptedPeer } from "./aiTools.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite, channelsSent } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const KEY = "sk-session-Key-0042";

const WORDS = {
  en: {
    settings: "Open settings", add: "Add provider", title: "Add AI provider", own: /^Your own server/, name: "Name", address: "Address",
    model: "Model", key: "API key (many servers don't need one)", save: "Save", setup: "Set master password", cancel: "Cancel",
    notSaved: "The provider was saved, but the key couldn't be saved.", keep: "Use the key for this session only",
    listed: "Key kept for this session only", edit: "Edit", editTitle: "Edit AI provider", kept: "API key (many servers don't need one): Kept for this session",
    test: "Test connection", connected: /^Connected \(/,
  },
  ko: {
    settings: "설정 열기", add: "제공자 추가", title: "AI 제공자 추가", own: /^직접 운영하는 서버/, name: "이름", address: "주소",
    model: "모델", key: "API 키(필요 없는 서버가 많습니다)", save: "저장", setup: "마스터 비밀번호 설정", cancel: "취소",
    notSaved: "제공자는 저장했지만 키를 저장하지 못했습니다.", keep: "이번 실행 동안만 키 사용",
    listed: "키는 이번 실행 동안만 보관", edit: "편집", editTitle: "AI 제공자 편집", kept: "API 키(필요 없는 서버가 많습니다): 이번 실행 동안만 보관",
    test: "연결 테스트", connected: /^연결됨\(/,
  },
};

for (const [language, words] of Object.entries(WORDS)) {
  describe(`an AI key kept for the session (${language})`, () => {
    let peer;
    let harness;
    before(async () => {
      peer = await startScriptedPeer({ fallback: ["ok"] });
      harness = await startHarness({ settings: { ui: { language }, ai: { enabled: true } } });
    });
    after(async () => {
      await harness?.stop();
      await peer?.stop();
    });

    test("the master password declined, the key waits beside its field and then goes with the requests of this session", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const panel = await openPanel(page);
      await panel.getByRole("button", { name: words.settings }).click();
      await page.locator("[data-setting-row='ai.profiles']").getByRole("button", { name: words.add }).click();
      const dialog = page.getByRole("dialog", { name: words.title });
      await dialog.getByRole("button", { name: words.own }).click();
      await dialog.getByLabel(words.name, { exact: true }).fill("Own AI");
      await dialog.getByLabel(words.address, { exact: true }).fill(peer.baseUrl);
      await dialog.getByLabel(words.model, { exact: true }).fill("m-own");
      const key = dialog.getByLabel(words.key, { exact: true });
      await key.fill(KEY);
      await dialog.getByRole("button", { name: words.save, exact: true }).click();

      const setup = page.getByRole("dialog", { name: words.setup });
      await setup.getByRole("button", { name: words.cancel, exact: true }).click();
      await setup.waitFor({ state: "detached" });
      const question = dialog.getByRole("alert");
      await question.getByText(words.notSaved, { exact: false }).waitFor();
      assert.equal(await key.inputValue(), KEY, "the key stays in its field");
      assert.ok(await question.evaluate((box) => {
        const r = box.getBoundingClientRect();
        const body = box.closest(".dialog-body").getBoundingClientRect();
        return r.top >= body.top && r.bottom <= body.bottom;
      }), "the question is in view");

      await question.getByRole("button", { name: words.keep }).click();
      await dialog.waitFor({ state: "detached" });
      const list = page.locator("[data-setting-row='ai.profiles']").locator("..");
      await list.getByText(words.listed, { exact: false }).waitFor();
      assert.equal(readFileSync(join(harness.dataDir, "data", "settings.json"), "utf8").includes(KEY), false, "the settings hold no key");
      let keyFile = "";
      try { keyFile = readFileSync(join(harness.dataDir, "data", "vault-ai.json"), "utf8"); } catch { /* none written */ }
      assert.equal(keyFile.includes(KEY), false, "no key file holds it");

      // The provider's requests carry it.
      await list.getByRole("button", { name: words.edit, exact: true }).click();
      const edit = page.getByRole("dialog", { name: words.editTitle });
      await edit.getByText(words.kept).waitFor();
      await edit.getByRole("button", { name: words.test }).click();
      await edit.getByRole("status").filter({ hasText: words.connected }).waitFor();
      assert.equal(peer.requests.at(-1).headers.authorization, `Bearer ${KEY}`);
      assert.deepEqual(errors, []);
    });
  });
}

describe("an untested profile made the default while the agent panel is open", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({ noticeRead: true });

  test("the panel says Start tests it first, and Start tests it and runs", TEST, async (t) => {
    const { page, panel, commands, errors } = await suite.open(t);
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    const fresh = await page.evaluate((url) => window.varnhelm.ai.saveProfile(
      { id: "p_fresh0000002", name: "Fresh", provider: "openaiCompatible", baseUrl: url, model: "m-two" }), suite.peer.baseUrl);
    await page.keyboard.press("Control+Comma");
    await page.locator(".settings-dialog .settings-category").filter({ hasText: /^AI$/ }).click();
    const row = page.locator(".settings-dialog li").filter({ hasText: "Fresh" });
    await row.getByRole("button", { name: "Make default" }).click();
    await page.keyboard.press("Escape");
    await page.locator(".settings-dialog").waitFor({ state: "detached" });
    await panel.getByText("This provider hasn't been checked for tool calls yet. Start checks it first.", { exact: false }).waitFor();

    // The test's two answers, then the run's.
    suite.peer.next({ calls: [{ name: "echo", args: { text: "ping" } }] });
    suite.peer.next({ pieces: ["ok"] });
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "Looked around." } }] });
    await suite.start(panel, "look around", { write: false });
    await panel.getByText("Looked around.").first().waitFor();
    assert.deepEqual(channelsSent(commands, "aiAgent:probe").map((c) => c.payload.args), [[fresh.id]]);
    assert.equal(await panel.locator(".agent-error").count(), 0);
    assert.deepEqual(errors, []);
  });
});
