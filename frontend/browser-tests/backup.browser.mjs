// Backups on the real back end, in both interface languages: the export
// dialog (tri-state server tree, strength meter, the armed confirmation of a
// vault export without a master password) writes an encrypted file; a second
// data folder whose server and host key differ opens that file in the import
// tab (password, grids, host-key consent, done view), and the backup page
// undoes the import, checked in the data files the back end writes.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, shot, startHarness } from "./harness.mjs";
import { chooseNext, openBackupFile, openSettings } from "./pages.mjs";

const TEST = { timeout: 120_000 };
const KEY_A = `SHA256:${"A".repeat(43)}`;
const KEY_B = `SHA256:${"B".repeat(43)}`;
const HOST = "[db.example]:22";
const PASSWORD = "Zebra-Camel-Fox-91";

const LANGUAGES = [
  {
    language: "en", category: "Backup and restore", exportButton: "Export…", exportTitle: "Export settings", vault: "Vault",
    password: "Export password", confirm: "Confirm password", strength: "Password strength: Very good", export: "Export",
    yes: "Yes, export", secrets: "This file will hold your passwords and keys", exported: (name) => `Exported to ${name}.`,
    chooseFile: "Choose file", filePassword: "File password", passwordLabel: "Password", open: "Open", preview: "Import preview",
    hostKeyTitle: "Replace the host key?", consent: "I checked the fingerprint and agree to replace the key",
    replaceKey: "Replace with imported key", apply: "Apply (2)", done: "Import finished", undo: "Undo",
    undoTitle: "Undo the last import?", undone: "Undid the last import.",
  },
  {
    language: "ko", category: "백업과 복원", exportButton: "내보내기…", exportTitle: "설정 내보내기", vault: "볼트",
    password: "내보내기 비밀번호", confirm: "비밀번호 확인", strength: "비밀번호 강도: 매우 강함", export: "내보내기",
    yes: "예, 내보냅니다", secrets: "이 파일에는 비밀번호와 키가 담깁니다", exported: (name) => `내보냈습니다: ${name}`,
    chooseFile: "파일 선택", filePassword: "파일 비밀번호", passwordLabel: "비밀번호", open: "열기", preview: "가져오기 미리 보기",
    hostKeyTitle: "호스트 키를 바꿀까요?", consent: "지문을 확인했으며 키를 바꾸는 데 동의합니다",
    replaceKey: "가져온 키로 바꾸기", apply: "적용 (2)", done: "가져오기 완료", undo: "되돌리기",
    undoTitle: "마지막 가져오기를 되돌릴까요?", undone: "마지막 가져오기를 되돌렸습니다.",
  },
];

/** The catalogue of the exporting side; the importing side renames "db" and lacks "solo". */
function servers({ importing }) {
  return {
    version: 1,
    groups: [
      { id: "g-prod", name: "Prod", parentId: null, order: 0 },
      { id: "g-web", name: "Web", parentId: "g-prod", order: 0 },
    ],
    servers: [
      { id: "s-db", name: importing ? "db-old" : "db", host: "db.example", port: 22, username: "root", groupId: "g-prod", order: 0 },
      { id: "s-web", name: "web1", host: "web1.example", port: 22, username: "root", groupId: "g-web", order: 0 },
      ...(importing ? [] : [{ id: "s-solo", name: "solo", host: "solo.example", port: 22, username: "root", groupId: null, order: 1 }]),
    ],
  };
}
const knownHosts = (fingerprint) => ({ [HOST]: { algorithm: "ssh-ed25519", fingerprint, addedAt: 1 } });

for (const l of LANGUAGES) {
  describe(`backup (${l.language})`, () => {
    let folder;
    let file;
    before(() => {
      folder = mkdtempSync(join(tmpdir(), "varnhelm-backup-file-"));
      file = join(folder, `backup-${l.language}.orbackup`);
    });
    after(() => rmSync(folder, { recursive: true, force: true }));

    test("the export dialog writes an encrypted file of the chosen servers and the vault", TEST, async (t) => {
      const harness = await startHarness({
        testStreams: true,
        settings: { ui: { language: l.language } },
        files: { "servers.json": servers({ importing: false }), "known_hosts.json": knownHosts(KEY_A) },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());

      const settings = await openSettings(page, l.category);
      await settings.locator('[data-setting-row="backup.exportSettings"]').getByRole("button", { name: l.exportButton }).click();
      const dialog = page.getByRole("dialog", { name: l.exportTitle, exact: true });
      const tree = dialog.getByRole("tree");
      const prod = tree.getByRole("checkbox", { name: "Prod", exact: true });
      await tree.getByRole("checkbox", { name: "web1", exact: true }).click();
      assert.equal(await prod.getAttribute("aria-checked"), "mixed");
      assert.equal(await prod.evaluate((box) => box.indeterminate), true);
      assert.equal(await tree.getByRole("checkbox", { name: "Web", exact: true }).isChecked(), false);
      await prod.click();
      assert.equal(await prod.getAttribute("aria-checked"), "true");

      await dialog.getByRole("checkbox", { name: l.vault, exact: true }).click();
      await dialog.getByLabel(l.password, { exact: true }).fill(PASSWORD);
      await dialog.getByText(l.strength).waitFor();
      assert.equal(await dialog.locator(".strength-lit").count(), 4);
      await dialog.getByLabel(l.confirm, { exact: true }).fill(PASSWORD);
      await dialog.getByRole("button", { name: l.export, exact: true }).click();
      // No master password guards the vault: the first press only arms the export.
      await dialog.getByText(l.secrets).waitFor();
      await shot(page, `backup-${l.language}-export-armed`);
      await chooseNext(page, file);
      await dialog.getByRole("button", { name: l.yes, exact: true }).click();
      await page.getByText(l.exported(`backup-${l.language}.orbackup`)).waitFor({ timeout: 60_000 });
      assert.equal(await dialog.count(), 0);
      assert.ok(existsSync(file), "the backup file was written");
      assert.deepEqual(errors, []);
    });

    test("the import tab opens that file, replaces a host key with consent, and the backup page undoes it", TEST, async (t) => {
      const harness = await startHarness({
        testStreams: true,
        settings: { ui: { language: l.language } },
        files: { "servers.json": servers({ importing: true }), "known_hosts.json": knownHosts(KEY_B) },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());

      const first = await openSettings(page, l.category);
      // The programs to import from take the row's width under its label, not a column beside an empty one.
      const tools = first.locator('[data-setting-row="backup.importTools"]');
      const [row, list] = await Promise.all([tools.boundingBox(), tools.locator(".bk-tools").boundingBox()]);
      assert.ok(list.x - row.x < 24 && list.width > row.width * 0.8, `the list spans its row: ${JSON.stringify({ row, list })}`);
      await page.keyboard.press("Escape");
      await first.waitFor({ state: "detached" });
      await openBackupFile(page, file, PASSWORD, l);
      await page.getByRole("heading", { name: l.preview }).waitFor({ timeout: 60_000 });
      const hostRow = page.locator(`[data-row="knownHosts:${HOST}"]`);
      await hostRow.waitFor();
      await page.locator('[data-row="servers:s-solo"]').waitFor();
      await shot(page, `backup-${l.language}-import-preview`);

      await choose(hostRow.getByRole("combobox"), "import");
      const consent = page.getByRole("dialog", { name: l.hostKeyTitle });
      await consent.getByText(KEY_A).waitFor();
      const replace = consent.getByRole("button", { name: l.replaceKey });
      assert.equal(await replace.isDisabled(), true);
      await consent.getByRole("checkbox", { name: l.consent }).check();
      await shot(page, `backup-${l.language}-host-key`);
      await replace.click();
      assert.equal(await hostRow.getByRole("combobox").getAttribute("value"), "import");

      await page.getByRole("button", { name: l.apply, exact: true }).click();
      await page.getByRole("heading", { name: l.done }).waitFor();
      await shot(page, `backup-${l.language}-import-done`);
      await expectSoon(() => harness.dataFile("known_hosts.json")?.[HOST]?.fingerprint, KEY_A, "the imported host key is stored");
      await expectSoon(() => harness.dataFile("servers.json")?.servers?.some((s) => s.id === "s-solo"), true, "the new server is stored");

      const settings = await openSettings(page, l.category);
      await settings.locator('[data-setting-row="backup.undo"]').getByRole("button", { name: l.undo, exact: true }).click();
      await page.getByRole("dialog", { name: l.undoTitle }).getByRole("button", { name: l.undo, exact: true }).click();
      await page.getByText(l.undone).waitFor();
      await shot(page, `backup-${l.language}-undone`);
      await expectSoon(() => harness.dataFile("known_hosts.json")?.[HOST]?.fingerprint, KEY_B, "the undo brought the old host key back");
      await expectSoon(() => harness.dataFile("servers.json")?.servers?.some((s) => s.id === "s-solo"), false, "the undo removed the new server");
      assert.deepEqual(errors, []);
    });
  });
}
