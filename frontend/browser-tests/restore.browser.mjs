// Restoring an encrypted backup that carries saved passwords and a key into a
// fresh data folder, in both interface languages, on the real back end: the
// preview says what the vault section brings and that the vault needs a
// master password to keep it; applying without one writes nothing, and once
// one is set every password and the key arrive whole.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { chooseNext, openBackupFile } from "./pages.mjs";
import { keyFolder, makeKey } from "./sshTools.mjs";

// Each master password runs the key derivation (about a second here).
const TEST = { timeout: 150_000 };
const SLOW = { timeout: 60_000 };
const MASTER = "correct horse 42";
const NEW_MASTER = "battery staple 77";
const FILE_PASSWORD = "Zebra-Camel-Fox-91";

// Two servers with the same user name, so that a password that went to the wrong one shows.
const SERVERS = {
  version: 1,
  groups: [],
  servers: [
    { id: "s-web", name: "web1", host: "web1.example", port: 22, username: "deploy", authMethod: "password", order: 0 },
    { id: "s-db", name: "db1", host: "db1.example", port: 22, username: "deploy", authMethod: "password", order: 1 },
    { id: "s-ci", name: "ci1", host: "ci1.example", port: 22, username: "build", authMethod: "key", order: 2 },
  ],
};
const PASSWORDS = { "s-web": "web secret 1", "s-db": "db secret 2" };

const LANGUAGES = [
  {
    language: "en", category: "Backup and restore", chooseFile: "Choose file", filePassword: "File password", passwordLabel: "Password",
    open: "Open", preview: "Import preview", brings: "This backup brings 2 saved passwords and 1 key.",
    needsMaster: "The vault has no master password yet, so it can't keep these passwords.", setMaster: "Set master password",
    apply: /^Apply \(\d+\)$/, newPassword: "New password (at least 8 characters)", confirm: "Confirm new password", set: "Set",
    cancel: "Cancel", recovery: "Create a recovery key", skip: "Skip", nothing: "Nothing was imported: no master password was set.",
    done: "Import finished", nothingToImport: "There is nothing to import.",
  },
  {
    language: "ko", category: "백업과 복원", chooseFile: "파일 선택", filePassword: "파일 비밀번호", passwordLabel: "비밀번호",
    open: "열기", preview: "가져오기 미리 보기", brings: "이 백업에는 저장된 비밀번호 2개와 키 1개가 들어 있습니다.",
    needsMaster: "볼트에 마스터 비밀번호가 없어 비밀번호를 보관할 수 없습니다.", setMaster: "마스터 비밀번호 설정",
    apply: /^적용 \(\d+\)$/, newPassword: "새 비밀번호 (8자 이상)", confirm: "새 비밀번호 확인", set: "설정",
    cancel: "취소", recovery: "복구 키 만들기", skip: "건너뛰기", nothing: "마스터 비밀번호가 설정되지 않아 가져오지 않았습니다.",
    done: "가져오기 완료", nothingToImport: "가져올 것이 없습니다.",
  },
];

/** Each account's server, user, kind and what it holds, with the passwords opened under `master`. */
async function accounts(page, master) {
  const list = await page.evaluate(() => window.varnhelm.vault.list());
  const out = [];
  for (const a of list) {
    const shown = a.kind === "password"
      ? await page.evaluate(({ id, m }) => window.varnhelm.vault.reveal({ id, master: m, action: "show" }), { id: a.id, m: master })
      : null;
    out.push({ serverId: a.serverId, username: a.username, kind: a.kind, hasPrivateKey: a.hasPrivateKey === true, shown });
  }
  return out.sort((x, y) => x.serverId.localeCompare(y.serverId));
}

describe("restore of saved passwords", () => {
  let folder;
  let file;
  let keyText;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "varnhelm-restore-"));
    file = join(folder, "passwords.orbackup");
    const keys = keyFolder();
    makeKey(keys.path("ci"), { comment: "ci@test" });
    keyText = keys.read("ci");
    keys.remove();

    // The profile the backup comes from: a master password, two saved passwords and a pasted key.
    const source = await startHarness({ testStreams: true, files: { "servers.json": SERVERS } });
    try {
      const { context, page } = await openFrame(source);
      await page.evaluate((m) => window.varnhelm.vault.setMasterPassword(null, m), MASTER);
      for (const [serverId, secret] of Object.entries(PASSWORDS)) {
        await page.evaluate((a) => window.varnhelm.vault.save(a), { serverId, username: "deploy", kind: "password", secret });
      }
      const imported = await page.evaluate(
        (text) => window.varnhelm.keys.import({ serverId: "s-ci", username: "build", source: { text }, mode: "store" }), keyText);
      assert.equal(imported.ok, true, JSON.stringify(imported));
      await chooseNext(page, file);
      await page.evaluate(({ password, master }) => window.varnhelm.backup.export({
        sections: ["servers", "vault"], serverIds: null, vaultAccountIds: null, includeDeviceSettings: false,
        encrypt: true, password, masterPassword: master,
      }), { password: FILE_PASSWORD, master: MASTER });
      await context.close();
    } finally {
      await source.stop();
    }
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  for (const l of LANGUAGES) {
    test(`(${l.language}) a fresh data folder is asked for a master password before the backup's passwords are applied, and keeps every one`, TEST, async (t) => {
      const harness = await startHarness({ testStreams: true, settings: { ui: { language: l.language } } });
      t.after(() => harness.stop());
      const { context, page, errors, settled } = await openFrame(harness);
      t.after(() => context.close());

      await openBackupFile(page, file, FILE_PASSWORD, l);
      await page.getByRole("heading", { name: l.preview }).waitFor(SLOW);
      await page.getByText(l.brings).waitFor();
      await page.getByText(l.needsMaster).waitFor();

      // Apply asks first; turned down, nothing is written.
      const setup = page.getByRole("dialog", { name: l.setMaster });
      await page.getByRole("button", { name: l.apply }).click();
      await setup.getByRole("button", { name: l.cancel, exact: true }).click();
      await page.getByRole("alert").filter({ hasText: l.nothing }).waitFor();
      await settled();
      assert.equal(harness.dataFile("servers.json")?.servers?.length ?? 0, 0, "no server was imported");
      assert.deepEqual(await page.evaluate(() => window.varnhelm.vault.list()), [], "no account was imported");

      await page.getByRole("button", { name: l.setMaster, exact: true }).click();
      await setup.getByLabel(l.newPassword).fill(NEW_MASTER);
      await setup.getByLabel(l.confirm).fill(NEW_MASTER);
      await setup.getByRole("button", { name: l.set, exact: true }).click();
      await page.getByRole("dialog", { name: l.recovery }).getByRole("button", { name: l.skip }).click(SLOW);
      await page.getByText(l.needsMaster).waitFor({ state: "detached" });
      await page.getByRole("button", { name: l.apply }).click();
      await page.getByRole("heading", { name: l.done }).waitFor(SLOW);

      await expectSoon(() => (harness.dataFile("servers.json")?.servers ?? []).map((s) => s.id).sort(), ["s-ci", "s-db", "s-web"]);
      assert.deepEqual(await accounts(page, NEW_MASTER), [
        { serverId: "s-ci", username: "build", kind: "key", hasPrivateKey: true, shown: null },
        { serverId: "s-db", username: "deploy", kind: "password", hasPrivateKey: false, shown: { secret: PASSWORDS["s-db"] } },
        { serverId: "s-web", username: "deploy", kind: "password", hasPrivateKey: false, shown: { secret: PASSWORDS["s-web"] } },
      ]);
      assert.deepEqual(errors, []);
    });
  }
  for (const l of LANGUAGES) {
    test(`(${l.language}) a second window restoring the same backup learns of the master password the first one set`, TEST, async (t) => {
      const harness = await startHarness({ testStreams: true, settings: { ui: { language: l.language } } });
      t.after(() => harness.stop());
      const first = await openFrame(harness);
      t.after(() => first.context.close());
      const second = await openFrame(harness, { url: harness.windowUrl({ window: "w-0a1b2c3d", page: "/index.html" }) });
      t.after(() => second.context.close());
      for (const { page } of [first, second]) {
        await openBackupFile(page, file, FILE_PASSWORD, l);
        await page.getByText(l.needsMaster).waitFor(SLOW);
      }

      // The first window sets the master password and restores.
      await first.page.getByRole("button", { name: l.setMaster, exact: true }).click();
      const setup = first.page.getByRole("dialog", { name: l.setMaster });
      await setup.getByLabel(l.newPassword).fill(NEW_MASTER);
      await setup.getByLabel(l.confirm).fill(NEW_MASTER);
      await setup.getByRole("button", { name: l.set, exact: true }).click();
      await first.page.getByRole("dialog", { name: l.recovery }).getByRole("button", { name: l.skip }).click(SLOW);
      await first.page.getByRole("button", { name: l.apply }).click();
      await first.page.getByRole("heading", { name: l.done }).waitFor(SLOW);

      // The second one, still showing a vault without a master password, reads its preview
      // again on Apply instead of asking to set a second one: the first window brought it all.
      await second.page.getByRole("button", { name: l.apply }).click();
      await second.page.getByText(l.needsMaster).waitFor({ state: "detached", ...SLOW });
      await second.page.getByRole("status").filter({ hasText: l.nothingToImport }).waitFor(SLOW);
      assert.equal(await second.page.getByRole("dialog", { name: l.setMaster }).count(), 0, "no second master password was asked for");
      assert.equal(await second.page.getByRole("alert").count(), 0, "no failure is shown");
      assert.deepEqual((await accounts(second.page, NEW_MASTER)).map((a) => a.shown?.secret ?? a.kind),
        ["key", PASSWORDS["s-db"], PASSWORDS["s-web"]], "the passwords are kept once, under the master password that was set");
      assert.deepEqual(first.errors, []);
      assert.deepEqual(second.errors, []);
    });
  }
});
