// The keyboard is never dropped to the page in a real browser, in both
// languages: switching the server editor's tabs with its keys, removing a
// tag or a tunnel rule by its button, renaming a row of the sidebar tree
// inline, taking a server out of the favourites by its star, ending the
// vault's master password set-up and deleting an account each leave the
// focus on a control, and the keys that control handles go on working.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 120_000 };
const SLOW = { timeout: 30_000 };

const SERVERS = {
  version: 1,
  groups: [],
  servers: [
    { id: "s-alpha", name: "alpha", host: "alpha.test", port: 22, groupId: null, order: 0 },
    { id: "s-beta", name: "beta", host: "beta.test", port: 22, groupId: null, order: 1 },
    { id: "s-gamma", name: "gamma", host: "gamma.test", port: 22, groupId: null, order: 2, favorite: true },
    { id: "s-delta", name: "delta", host: "delta.test", port: 22, groupId: null, order: 3, forwards: [
      { id: "r-web", kind: "local", name: "web", bindPort: 18080, targetHost: "127.0.0.1", targetPort: 80 },
      { id: "r-db", kind: "local", name: "db", bindPort: 15432, targetHost: "127.0.0.1", targetPort: 5432 },
    ] },
  ],
};

/** What has the keyboard: nothing when it fell to the page. */
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  return { tag: el.tagName, role: el.getAttribute("role"), label: el.getAttribute("aria-label"), tab: el.dataset.tab ?? null, inPanel: el.closest(".se-panel") !== null };
});

for (const [language, l] of [
  ["en", { edit: "Edit", tunnels: "Tunnels", deleteRule: (rule) => `Delete ${rule}`, unfavorite: "Remove from favorites", extras: "Extras", addTag: "Add tags (comma separated)", removeTag: (tag) => `Remove tag ${tag}`, rename: "Rename",
    rail: "Vault", vault: "Vault", add: "Add", addAccount: "Add account", deleteAccounts: "Delete accounts?", username: "Username", save: "Save", delete: "Delete", setMaster: "Set master password",
    next: "New password (at least 8 characters)", confirm: "Confirm new password", set: "Set", recovery: "Create a recovery key", skip: "Skip" }],
  ["ko", { edit: "편집", tunnels: "터널", deleteRule: (rule) => `${rule} 삭제`, unfavorite: "즐겨찾기에서 제거", extras: "추가 정보", addTag: "태그 추가 (쉼표로 구분)", removeTag: (tag) => `${tag} 태그 제거`, rename: "이름 바꾸기",
    rail: "볼트", vault: "계정 볼트", add: "추가", addAccount: "계정 추가", deleteAccounts: "계정을 삭제할까요?", username: "사용자 이름", save: "저장", delete: "삭제", setMaster: "마스터 비밀번호 설정",
    next: "새 비밀번호 (8자 이상)", confirm: "새 비밀번호 확인", set: "설정", recovery: "복구 키 만들기", skip: "건너뛰기" }],
]) {
  describe(`the focus after a control goes away (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language } }, files: { "servers.json": SERVERS } });
    });
    after(() => harness?.stop());

    test("the editor's tab keys move the keyboard to the new tab's first field, and its keys keep working", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await runFromPalette(page, "new server", language === "en" ? "File: new server" : "파일:");
      const editor = page.locator(".server-editor");
      await editor.waitFor();
      await expectSoon(async () => (await focused(page))?.inPanel, true, "a field of the first tab has the keyboard");
      for (const keys of ["Control+2", "Control+Tab", "Control+Shift+Tab", "Control+5", "Control+1"]) {
        await page.keyboard.press(keys);
        const now = await focused(page);
        assert.ok(now !== null && (now.inPanel || now.role === "tab"), `after ${keys} a control of the editor has the keyboard: ${JSON.stringify(now)}`);
      }
      await expectSoon(() => editor.locator("[role=tab][aria-selected=true]").getAttribute("data-tab"), "connection");
      // Still the editor's keys: Ctrl+Tab switches on, Ctrl+Enter tries to save (and finds no address).
      await page.keyboard.press("Control+Tab");
      await expectSoon(() => editor.locator("[role=tab][aria-selected=true]").getAttribute("data-tab"), "extras");
      await page.keyboard.press("Control+1");
      await page.keyboard.press("Control+Enter");
      await editor.getByRole("alert").first().waitFor();
      await expectSoon(async () => (await focused(page))?.inPanel, true, "the field with the problem has the keyboard");
      assert.deepEqual(errors, []);
    });

    test("removing a tag by its button from the keyboard moves on to the next tag, then to the tag field", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await runFromPalette(page, "new server", language === "en" ? "File: new server" : "파일:");
      const editor = page.locator(".server-editor");
      await editor.getByRole("tab", { name: l.extras }).click();
      const field = editor.getByLabel(l.addTag);
      await field.fill("red,blue");
      await field.press("Enter");
      await editor.getByRole("button", { name: l.removeTag("blue") }).waitFor();

      await editor.getByRole("button", { name: l.removeTag("red") }).focus();
      await page.keyboard.press("Enter");
      await expectSoon(async () => (await focused(page))?.label, l.removeTag("blue"), "the next tag's button has the keyboard");
      await page.keyboard.press("Space");
      await expectSoon(async () => (await focused(page))?.label, l.addTag, "then the tag field");
      await page.keyboard.type("green");
      assert.equal(await field.inputValue(), "green", "typed text lands in the field");
      assert.deepEqual(errors, []);
    });

    test("deleting a tunnel rule from the keyboard moves on to the next rule, then to the add button", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-delta]").click({ button: "right" });
      await page.getByRole("menuitem", { name: l.edit, exact: true }).click();
      const editor = page.locator(".server-editor");
      await editor.getByRole("tab", { name: l.tunnels }).click();
      await editor.getByRole("button", { name: l.deleteRule("web") }).focus();
      await page.keyboard.press("Enter");
      await expectSoon(async () => (await focused(page))?.label, l.deleteRule("db"), "the next rule's delete button has the keyboard");
      await page.keyboard.press("Enter");
      await expectSoon(() => page.evaluate(() => document.activeElement?.closest(".tunnel-tab-head") !== null), true, "then the add button");
      assert.equal(await editor.locator(".tunnel-table").count(), 0, "both rules are gone from the draft");
      assert.deepEqual(errors, []);
    });

    test("an inline rename in the tree hands the keyboard back to the tree on the renamed row", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const tree = page.getByRole("tree");
      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-alpha]").click();
      await page.keyboard.press("F2");
      const field = page.getByRole("textbox", { name: l.rename });
      await field.fill("alpha-renamed");
      await page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      await expectSoon(() => tree.evaluate((el) => el === document.activeElement), true, "the tree has the keyboard");
      assert.equal(await tree.getAttribute("aria-activedescendant"), "catalogue-tree:server:s-alpha", "on the renamed row");
      await expectSoon(() => (harness.dataFile("servers.json")?.servers ?? []).find((s) => s.id === "s-alpha")?.name, "alpha-renamed");

      // The tree's keys go on: Down moves to the next row, F2 and Escape rename nothing.
      await page.keyboard.press("ArrowDown");
      await expectSoon(() => tree.getAttribute("aria-activedescendant"), "catalogue-tree:server:s-beta");
      await page.keyboard.press("F2");
      await page.keyboard.press("Escape");
      await field.waitFor({ state: "detached" });
      await expectSoon(() => tree.evaluate((el) => el === document.activeElement), true, "the tree has the keyboard after a cancelled rename");
      assert.deepEqual(errors, []);
    });

    test("a favourite's star takes its row out of the favourites and leaves the keyboard with the tree", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const row = page.locator(".catalogue-row[data-section=favorites][data-id=s-gamma]");
      await row.getByRole("button", { name: l.unfavorite }).click();
      await row.waitFor({ state: "detached" });
      await expectSoon(() => page.getByRole("tree").evaluate((el) => el === document.activeElement), true, "the tree has the keyboard");
      await expectSoon(() => (harness.dataFile("servers.json")?.servers ?? []).find((s) => s.id === "s-gamma")?.favorite, undefined);
      assert.deepEqual(errors, []);
    });

    test("the end of the master password set-up and a deleted account give the keyboard to a control of the vault, not to its box", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.getByRole("button", { name: l.rail, exact: true }).click();
      const vault = page.getByRole("dialog", { name: l.vault, exact: true });
      // The banner's button, which goes away once a master password is set.
      await vault.getByRole("button", { name: l.setMaster }).first().click();
      const setup = page.getByRole("dialog", { name: l.setMaster });
      await setup.getByLabel(l.next).fill("correct horse 9");
      await setup.getByLabel(l.confirm).fill("correct horse 9");
      await setup.getByRole("button", { name: l.set, exact: true }).click();
      const recovery = page.getByRole("dialog", { name: l.recovery });
      await recovery.getByRole("button", { name: l.skip }).focus(SLOW);
      await page.keyboard.press("Enter");
      await recovery.waitFor({ state: "detached" });
      const inVault = () => vault.evaluate((el) => el.contains(document.activeElement) && document.activeElement !== el);
      await expectSoon(inVault, true, "a control of the vault has the keyboard");

      // Deleting the only account disables Delete, which had the keyboard: the vault's first control takes it.
      await vault.getByRole("button", { name: l.add, exact: true }).click();
      const account = page.getByRole("dialog", { name: l.addAccount });
      await account.getByLabel(l.username, { exact: true }).fill("deploy");
      await account.locator("input[type=password]").first().fill("s3cret-pass");
      await account.getByRole("button", { name: l.save, exact: true }).click();
      await account.waitFor({ state: "detached" });
      await vault.locator("tbody tr", { hasText: "deploy" }).click();
      await vault.getByRole("button", { name: l.delete, exact: true }).click();
      const confirm = page.getByRole("dialog", { name: l.deleteAccounts });
      await confirm.getByRole("button", { name: l.delete, exact: true }).click();
      await vault.locator("tbody tr", { hasText: "deploy" }).waitFor({ state: "detached" });
      await expectSoon(inVault, true, "a control of the vault has the keyboard after the delete");
      await page.keyboard.press("Escape");
      await vault.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    });
  });
}
