// Signing in on a fresh install against a real OpenSSH server, in both
// interface languages, with no master password set: a key file path typed in
// the server editor, a host imported from an ssh config with its
// IdentityFile, and sealed secrets of an older vault that open only once a
// master password is set, asked for on connecting or from the failed
// connection's banner.
import assert from "node:assert/strict";
import { createCipheriv, randomBytes } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { shellAnswers } from "./aiTools.mjs";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { chooseNext, openSettings } from "./pages.mjs";
import {
  boxServers, canRunSshd, fingerprint, HOST_KEY_TEXTS, keyFolder, makeKey, startSshd, stopInOrder, trustNewHost,
} from "./sshTools.mjs";

// Setting a master password runs the key derivation (about a second here).
const TEST = { timeout: 120_000 };
const SLOW = { timeout: 30_000 };
const MASTER = "correct horse 42";

const LANGUAGES = [
  {
    language: "en", addServer: "Add new server", name: "Name", address: "Address", port: "Port", username: "Username",
    methodKey: "Key", key: "Key", keyPath: "Key file path", save: "Save", noKeys: "The vault has no keys yet.",
    category: "Backup and restore", chooseFile: "Choose file", preview: "Import preview", apply: /^Apply \(\d+\)$/,
    done: "Import finished", edit: "Edit", reconnect: "Reconnect", setMaster: "Set master password",
    newPassword: "New password (at least 8 characters)", confirm: "Confirm new password", set: "Set",
    recovery: "Create a recovery key", skip: "Skip",
  },
  {
    language: "ko", addServer: "새 서버 추가", name: "이름", address: "주소", port: "포트", username: "사용자 이름",
    methodKey: "키", key: "키", keyPath: "키 파일 경로", save: "저장", noKeys: "볼트에 키가 없습니다.",
    category: "백업과 복원", chooseFile: "파일 선택", preview: "가져오기 미리 보기", apply: /^적용 \(\d+\)$/,
    done: "가져오기 완료", edit: "편집", reconnect: "다시 연결", setMaster: "마스터 비밀번호 설정",
    newPassword: "새 비밀번호 (8자 이상)", confirm: "새 비밀번호 확인", set: "설정",
    recovery: "복구 키 만들기", skip: "건너뛰기",
  },
];

const harnessSettings = (l) => ({ ui: { language: l.language }, terminal: { renderer: "dom" } });

const vaultStatus = (page) => page.evaluate(() => window.varnhelm.vault.status());

async function keyAccounts(page) {
  const list = await page.evaluate(() => window.varnhelm.vault.list());
  return list.filter((a) => a.kind === "key").map((a) => ({ serverId: a.serverId, username: a.username, keyPath: a.keyPath, hasSecret: a.hasSecret }));
}

/** The selected line of the server editor's key choice. */
const chosenKey = (editor, l) =>
  editor.getByRole("combobox", { name: l.key, exact: true }).evaluate((button) => button.textContent ?? "");

/**
 * A vault file as a vault without the master requirement wrote it, where no
 * OS store sealed its data key: the key in the file, and each account's
 * `sealed` fields ({secret: "…"}) sealed under it. The vault of today opens
 * it but keeps those fields shut until a master password is set.
 */
function masterlessVault(accounts) {
  const dataKey = randomBytes(32);
  const seal = (text, aad) => {
    const nonce = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", dataKey, nonce);
    cipher.setAAD(Buffer.from(aad, "utf8"));
    const sealed = Buffer.concat([cipher.update(text, "utf8"), cipher.final()]);
    return Buffer.concat([nonce, cipher.getAuthTag(), sealed]).toString("base64");
  };
  return {
    version: 2, wrappedKey: dataKey.toString("base64"), osWrapped: false, master: null,
    accounts: accounts.map(({ sealed, ...account }) => ({
      createdAt: 1, updatedAt: 1, ...account,
      ...Object.fromEntries(Object.entries(sealed).map(([field, text]) => [field, seal(text, `${account.id}:${field}`)])),
    })),
  };
}

/** Sets the master password in the setup dialog the frame shows, with no recovery key. */
async function setMasterInDialog(page, l) {
  const setup = page.getByRole("dialog", { name: l.setMaster });
  await setup.getByLabel(l.newPassword).fill(MASTER);
  await setup.getByLabel(l.confirm).fill(MASTER);
  await setup.getByRole("button", { name: l.set, exact: true }).click();
  await page.getByRole("dialog", { name: l.recovery }).getByRole("button", { name: l.skip }).click(SLOW);
}

const masterState = async (page) => {
  const { masterPasswordEnabled, unlocked } = await vaultStatus(page);
  return { masterPasswordEnabled, unlocked };
};

describe("sign-in on a fresh install", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let keys;
  let sshd;
  before(async () => {
    keys = keyFolder();
    makeKey(keys.path("id"), { comment: "signin@test" });
    sshd = await startSshd({ authorizedKey: keys.read("id.pub") });
  });
  after(async () => {
    await stopInOrder(sshd);
    keys?.remove();
  });

  for (const l of LANGUAGES) {
    test(`(${l.language}) a new server given a key file path keeps it as a key account of that path alone and connects without a master password`, TEST, async (t) => {
      const harness = await startHarness({ settings: harnessSettings(l) });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());

      await page.getByRole("button", { name: l.addServer }).click();
      const editor = page.locator(".server-editor");
      await editor.getByLabel(l.name, { exact: true }).fill("box");
      await editor.getByLabel(l.address).fill("127.0.0.1");
      await editor.getByLabel(l.port).fill(String(sshd.port));
      await editor.getByLabel(l.username).fill(sshd.user);
      await editor.getByRole("radio", { name: l.methodKey, exact: true }).check();
      await editor.getByText(l.noKeys).waitFor();
      await editor.getByLabel(l.keyPath).fill(keys.path("id"));
      await editor.getByRole("button", { name: l.save, exact: true }).click();
      await editor.waitFor({ state: "detached", ...SLOW });

      const saved = harness.dataFile("servers.json").servers.find((s) => s.name === "box");
      assert.equal(saved?.authMethod, "key");
      assert.deepEqual(await keyAccounts(page), [{ serverId: saved.id, username: sshd.user, keyPath: keys.path("id"), hasSecret: false }]);
      assert.equal((await vaultStatus(page)).masterPasswordEnabled, false, "no master password was asked for");

      await page.locator(`.catalogue-row[data-kind=server][data-id="${saved.id}"]`).dblclick();
      await trustNewHost(page, sshd.fingerprint, HOST_KEY_TEXTS[l.language]);
      await shellAnswers(page, "keyed");
      assert.deepEqual(errors, []);
    });

    test(`(${l.language}) a host imported from an ssh config shows its IdentityFile as the chosen key and connects without a master password`, TEST, async (t) => {
      keys.write(`config-${l.language}`, [
        "Host imported", "  HostName 127.0.0.1", `  Port ${sshd.port}`, `  User ${sshd.user}`, `  IdentityFile ${keys.path("id")}`, "",
      ].join("\n"));
      // The harness's test commands choose the file in place of a file dialog.
      const harness = await startHarness({ settings: harnessSettings(l), testStreams: true });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());

      const settings = await openSettings(page, l.category);
      await chooseNext(page, keys.path(`config-${l.language}`));
      await settings.locator('[data-tool="ssh-config"]').getByRole("button", { name: l.chooseFile }).click();
      await settings.waitFor({ state: "detached" });
      await page.getByRole("heading", { name: l.preview }).waitFor(SLOW);
      await page.getByRole("button", { name: l.apply }).click();
      await page.getByRole("heading", { name: l.done }).waitFor(SLOW);

      const row = page.locator(".catalogue-row[data-kind=server]", { hasText: "imported" });
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: l.edit, exact: true }).click();
      const editor = page.locator(".server-editor");
      assert.equal(await editor.getByRole("radio", { name: l.methodKey, exact: true }).isChecked(), true);
      const shown = fingerprint(keys.path("id"));
      await expectSoon(() => chosenKey(editor, l), `signin@test · ${sshd.user} · Ed25519 · ${shown.slice(0, 23)}… · ${keys.path("id")}`, "the imported key is the chosen one, named by its comment, account and file");
      await page.keyboard.press("Escape");
      await editor.waitFor({ state: "detached" });

      await row.dblclick();
      await trustNewHost(page, sshd.fingerprint, HOST_KEY_TEXTS[l.language]);
      await shellAnswers(page, "imported");
      assert.equal((await vaultStatus(page)).masterPasswordEnabled, false);
      assert.deepEqual(errors, []);
    });

    test(`(${l.language}) a saved password the vault keeps shut without a master password: connecting asks to set one, and then the password signs in`, TEST, async (t) => {
      const vault = masterlessVault([{ id: "a-box", serverId: "s-box", username: sshd.user, kind: "password", sealed: { secret: sshd.password } }]);
      const harness = await startHarness({ settings: harnessSettings(l), files: { "servers.json": boxServers(sshd), "vault.json": vault } });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      assert.deepEqual(await masterState(page), { masterPasswordEnabled: false, unlocked: true });

      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
      await setMasterInDialog(page, l);
      await trustNewHost(page, sshd.fingerprint, HOST_KEY_TEXTS[l.language]);
      // The saved password signs in: no password question comes.
      await shellAnswers(page, "unsealed");
      assert.deepEqual(await masterState(page), { masterPasswordEnabled: true, unlocked: true });
      assert.deepEqual(errors, []);
    });

    test(`(${l.language}) a key account whose sealed login password the vault keeps shut: the failed connection offers Set master password beside Reconnect and connects once it is set`, TEST, async (t) => {
      const vault = masterlessVault([{
        id: "a-box-key", serverId: "s-box", username: sshd.user, kind: "key", keyPath: keys.path("id"), sealed: { loginPassword: "second step 1" },
      }]);
      const harness = await startHarness({
        settings: harnessSettings(l), files: { "servers.json": boxServers(sshd, { authMethod: "key" }), "vault.json": vault },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());

      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
      const banner = page.locator(".terminal-banner");
      const setMaster = banner.getByRole("button", { name: l.setMaster });
      await setMaster.waitFor(SLOW);
      await banner.getByRole("button", { name: l.reconnect }).waitFor();
      await setMaster.click();
      await setMasterInDialog(page, l);
      await trustNewHost(page, sshd.fingerprint, HOST_KEY_TEXTS[l.language]);
      await shellAnswers(page, "keyed");
      assert.equal(await setMaster.count(), 0);
      assert.deepEqual(await masterState(page), { masterPasswordEnabled: true, unlocked: true });
      assert.deepEqual(errors, []);
    });
  }
});
