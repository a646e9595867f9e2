// The vault in a real browser against the real vault of the harness (which
// has no OS secret store, so the key is guarded by the master password
// alone): setting a master password, locking, and unlocking both in the
// vault dialog and in the unlock prompt another view asks for.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { chooseNext } from "./pages.mjs";

// Each unlock attempt runs the key derivation (about a second here).
const TEST = { timeout: 90_000 };
const SLOW = { timeout: 30_000 };
const MASTER = "correct horse 42";

/** The back end's vault status, asked through the page's own request layer. */
function vaultStatus(page) {
  return page.evaluate(() => window.varnhelm.vault.status());
}

function lockedState(status) {
  return { master: status.masterPasswordEnabled, unlocked: status.unlocked };
}

describe("vault unlock", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("a master password set in the vault dialog; once locked, the rail's vault refuses a wrong password and opens with the right one", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const vault = page.getByRole("dialog", { name: "Vault" });

    await page.getByRole("button", { name: "Vault", exact: true }).click();
    await vault.getByRole("button", { name: "Set master password" }).first().click();
    const setup = page.getByRole("dialog", { name: "Set master password" });
    await setup.getByLabel("New password (at least 8 characters)").fill(MASTER);
    await setup.getByLabel("Confirm new password").fill(MASTER);
    await setup.getByRole("button", { name: "Set", exact: true }).click();
    await page.getByRole("dialog", { name: "Create a recovery key" }).getByRole("button", { name: "Skip" }).click(SLOW);
    await expectSoon(async () => lockedState(await vaultStatus(page)), { master: true, unlocked: true });
    assert.ok(harness.dataFile("vault.json")?.master, "vault.json holds the master password's key parameters");

    await vault.getByRole("button", { name: "Lock", exact: true }).click();
    await vault.waitFor({ state: "detached" });
    await page.locator(".toast", { hasText: "The vault is locked." }).waitFor();
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: false });

    await page.getByRole("button", { name: "Vault", exact: true }).click();
    await vault.getByText("The vault is locked. Enter your master password.").waitFor();
    const field = vault.getByLabel("Master password");
    const unlock = vault.getByRole("button", { name: "Unlock", exact: true });
    assert.equal(await unlock.isDisabled(), true, "nothing to send while the field is empty");

    await field.fill("not the password");
    await unlock.click();
    await vault.getByRole("alert").filter({ hasText: "The master password is incorrect." }).waitFor(SLOW);
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: false });

    await field.fill(MASTER);
    await field.press("Enter");
    await vault.getByRole("button", { name: "Lock", exact: true }).waitFor(SLOW);
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: true });
    assert.deepEqual(errors, []);
  });
});

describe("a first master password from the keyboard", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("the recovery key's group typed back and Enter finish the setup; the keyboard is left in the vault", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const vault = page.getByRole("dialog", { name: "Vault" });

    await page.getByRole("button", { name: "Vault", exact: true }).click();
    await vault.getByRole("button", { name: "Set master password" }).first().click();
    const setup = page.getByRole("dialog", { name: "Set master password" });
    await setup.getByLabel("New password (at least 8 characters)").fill(MASTER);
    await setup.getByLabel("Confirm new password").fill(MASTER);
    await setup.getByLabel("Confirm new password").press("Enter");
    await page.getByRole("dialog", { name: "Create a recovery key" }).getByRole("button", { name: "Create a recovery key" }).click(SLOW);

    const shown = page.getByRole("dialog", { name: "Recovery key" });
    const group = (await shown.locator("[data-confirm]").textContent(SLOW)).trim();
    const field = shown.getByLabel(/^Check that you wrote it down/);
    await expectSoon(() => field.evaluate((el) => el === document.activeElement), true);
    await page.keyboard.type("XXXXX");
    await page.keyboard.press("Enter");
    assert.equal(await shown.count(), 1, "a wrong group keeps the key on the screen");
    await field.fill(group);
    await field.press("Enter");
    await shown.waitFor({ state: "detached" });
    // Typing goes on in the vault: its search field has the keyboard.
    await vault.getByRole("searchbox").waitFor();
    await expectSoon(() => vault.getByRole("searchbox").evaluate((el) => el === document.activeElement), true);
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: true });
    assert.deepEqual(errors, []);
  });
});

describe("vault unlock prompt", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("saving a password into the locked vault asks for the master password, keeps asking after a wrong one and saves after the right one", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    // "vault:setMaster" and "vault:lock" through the page, as the dialogs send them.
    await page.evaluate((master) => window.varnhelm.vault.setMasterPassword(null, master), MASTER);
    await page.evaluate(() => window.varnhelm.vault.lock());
    await expectSoon(async () => lockedState(await vaultStatus(page)), { master: true, unlocked: false });

    await page.getByRole("button", { name: "Add new server" }).click();
    const editor = page.locator(".server-editor");
    await editor.getByLabel("Name", { exact: true }).fill("vaulted");
    await editor.getByLabel("Address").fill("vaulted.test");
    await editor.getByLabel("Username").fill("deploy");
    await editor.getByLabel("Password", { exact: true }).last().fill("server-secret-1");
    await editor.getByRole("button", { name: "Save", exact: true }).click();

    const prompt = page.getByRole("dialog", { name: "Unlock vault" });
    await prompt.getByText("Enter the master password to use the saved accounts.").waitFor();
    const unlock = prompt.getByRole("button", { name: "Unlock", exact: true });
    assert.equal(await unlock.isDisabled(), true);
    await prompt.getByLabel("Master password").fill("wrong horse 42");
    await unlock.click();
    await prompt.getByRole("alert").filter({ hasText: "The master password is incorrect." }).waitFor(SLOW);
    assert.equal(await prompt.count(), 1, "the prompt stays open");
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: false });

    await prompt.getByLabel("Master password").fill(MASTER);
    await unlock.click();
    await prompt.waitFor({ state: "detached", ...SLOW });
    await editor.waitFor({ state: "detached", ...SLOW });
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: true });

    const saved = harness.dataFile("servers.json").servers.find((s) => s.name === "vaulted");
    assert.ok(saved, "servers.json holds the server");
    const accounts = await page.evaluate((id) => window.varnhelm.vault.forServer(id), saved.id);
    assert.deepEqual(accounts.map((a) => ({ username: a.username, kind: a.kind, hasSecret: a.hasSecret })),
      [{ username: "deploy", kind: "password", hasSecret: true }], "the vault holds the password for the server");
    const file = JSON.stringify(harness.dataFile("vault.json"));
    assert.equal(file.includes("server-secret-1"), false, "the secret is not in vault.json in the clear");
    assert.equal(JSON.stringify(harness.dataFile("servers.json")).includes("server-secret-1"), false);
    assert.deepEqual(errors, []);
  });
});

/** Sets a master password with a recovery key, then locks: the code the user wrote down. */
async function lockedWithRecoveryKey(page) {
  const code = await page.evaluate(async (master) => {
    await window.varnhelm.vault.setMasterPassword(null, master);
    const made = await window.varnhelm.vault.recoveryCreate(master, "first-set");
    await window.varnhelm.vault.lock();
    return made.code;
  }, MASTER);
  await expectSoon(async () => lockedState(await vaultStatus(page)), { master: true, unlocked: false });
  return code;
}

/** Whether the back end opens the locked vault with this recovery code (and leaves it locked again). */
function recoveryOpens(page, code) {
  return page.evaluate(async ({ code, master }) => {
    try {
      await window.varnhelm.vault.recover(code, master);
      await window.varnhelm.vault.lock();
      return true;
    } catch {
      return false;
    }
  }, { code, master: "another horse 43" });
}

describe("vault recovery from the vault window", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("a recovery from the locked vault window shows the new key until it is confirmed, then says the vault was recovered; only the new key opens it", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const oldCode = await lockedWithRecoveryKey(page);

    await page.getByRole("button", { name: "Vault", exact: true }).click();
    const vault = page.getByRole("dialog", { name: "Vault" });
    await vault.getByRole("button", { name: "Forgot your master password?" }).click();
    const forgot = page.getByRole("dialog", { name: "Forgot your master password?" });
    await forgot.getByLabel(/^Recovery key \(starts with VHRK-/).fill(oldCode.toLowerCase());
    await forgot.getByLabel("New master password (at least 8 characters)").fill("new horse 4242");
    await forgot.getByLabel("Confirm new master password").fill("new horse 4242");
    await forgot.getByRole("button", { name: "Open with recovery key" }).click();

    const shown = page.getByRole("dialog", { name: "New recovery key" });
    await shown.getByText("Recovered. The vault is open with your new master password.", { exact: false }).waitFor(SLOW);
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: true });
    const newCode = (await shown.getByLabel("Recovery key", { exact: true }).textContent()).trim();
    const group = (await shown.locator("[data-confirm]").textContent()).trim();
    const done = shown.getByRole("button", { name: "Done", exact: true });
    assert.equal(await done.isDisabled(), true, "the key stays until its group is typed back");
    await shown.getByLabel(/^Check that you wrote it down/).fill(group);
    await done.click();
    await shown.waitFor({ state: "detached" });
    await vault.getByRole("status").filter({ hasText: "Opened with the recovery key. A new master password is set." }).waitFor();
    await vault.getByRole("button", { name: "Lock", exact: true }).waitFor();

    await vault.getByRole("button", { name: "Lock", exact: true }).click();
    await vault.waitFor({ state: "detached" });
    assert.equal(await recoveryOpens(page, oldCode), false, "the key used is refused");
    assert.equal(await recoveryOpens(page, newCode), true, "the key shown opens the vault");
    assert.deepEqual(errors, []);
  });
});

describe("vault reset from the vault window in Korean", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ settings: { ui: { language: "ko" } } });
  });
  after(() => harness.stop());

  test("a reset from the locked vault window keeps its done view: a new master password set there, then the reset message", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await lockedWithRecoveryKey(page);

    await page.getByRole("button", { name: "볼트", exact: true }).click();
    const vault = page.getByRole("dialog", { name: "계정 볼트" });
    await vault.getByRole("button", { name: "마스터 비밀번호를 잊으셨나요?" }).click();
    await page.getByRole("dialog", { name: "마스터 비밀번호를 잊으셨나요?" }).getByRole("button", { name: "볼트 초기화…" }).click();
    const reset = page.getByRole("dialog", { name: "볼트를 초기화할까요?" });
    await reset.getByLabel('확인을 위해 "볼트 초기화"를 입력하세요').fill("볼트 초기화");
    await reset.getByRole("button", { name: "초기화", exact: true }).click();

    const done = page.getByRole("dialog", { name: "볼트를 초기화했습니다" });
    await done.getByText("새 마스터 비밀번호를 설정하면 처음부터 다시 쓸 수 있습니다.").waitFor();
    await done.getByText("만들어 둔 백업 파일(.orbackup)이 있으면 불러와서 계정을 복원할 수 있습니다.").waitFor();
    await done.getByRole("button", { name: "백업 파일에서 불러오기" }).waitFor();
    assert.equal((await vaultStatus(page)).masterPasswordEnabled, false, "the reset removed the master password");

    await done.getByRole("button", { name: "마스터 비밀번호 설정" }).click();
    const setup = page.getByRole("dialog", { name: "마스터 비밀번호 설정" });
    await setup.getByLabel("새 비밀번호 (8자 이상)").fill("new horse 4242");
    await setup.getByLabel("새 비밀번호 확인").fill("new horse 4242");
    await setup.getByRole("button", { name: "설정", exact: true }).click();
    await page.getByRole("dialog", { name: "복구 키 만들기" }).getByRole("button", { name: "건너뛰기" }).click(SLOW);
    await done.getByText("새 마스터 비밀번호를 설정했습니다. 이제 비밀번호를 다시 저장할 수 있습니다.").waitFor(SLOW);
    await done.locator(".dialog-buttons").getByRole("button", { name: "닫기", exact: true }).click();
    await vault.getByRole("status").filter({ hasText: "볼트를 초기화했습니다. 저장된 비밀번호를 모두 지웠습니다." }).waitFor();
    assert.deepEqual(lockedState(await vaultStatus(page)), { master: true, unlocked: true });
    assert.deepEqual(errors, []);
  });
});

describe("a backup imported from the vault window's reset", () => {
  const SERVERS = {
    version: 1,
    groups: [],
    servers: [{ id: "s-web", name: "web1", host: "web1.example", port: 22, username: "deploy", authMethod: "password", order: 0 }],
  };
  const FILE_PASSWORD = "Zebra-Camel-Fox-91";
  let harness;
  let folder;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "varnhelm-vault-import-"));
    harness = await startHarness({ testStreams: true, files: { "servers.json": SERVERS } });
  });
  after(async () => {
    await harness.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  test("the reset's Import from a backup file steps the vault window aside: the file's password question and its preview come to the front", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const file = join(folder, "servers.orbackup");
    await chooseNext(page, file);
    await page.evaluate((password) => window.varnhelm.backup.export({
      sections: ["servers"], serverIds: null, vaultAccountIds: null, includeDeviceSettings: false, encrypt: true, password, masterPassword: null,
    }), FILE_PASSWORD);
    await lockedWithRecoveryKey(page);

    await page.getByRole("button", { name: "Vault", exact: true }).click();
    const vault = page.getByRole("dialog", { name: "Vault" });
    await vault.getByRole("button", { name: "Forgot your master password?" }).click();
    await page.getByRole("dialog", { name: "Forgot your master password?" }).getByRole("button", { name: "Reset vault…" }).click();
    const reset = page.getByRole("dialog", { name: "Reset the vault?" });
    await reset.getByLabel('To confirm, type "Reset vault"').fill("Reset vault");
    await reset.getByRole("button", { name: "Reset", exact: true }).click();
    const done = page.getByRole("dialog", { name: "The vault was reset" });
    await chooseNext(page, file);
    await done.getByRole("button", { name: "Import from a backup file" }).click(SLOW);

    const asked = page.getByRole("dialog", { name: "File password" });
    await asked.getByLabel("Password", { exact: true }).fill(FILE_PASSWORD);
    await asked.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("heading", { name: "Import preview" }).waitFor(SLOW);
    assert.equal(await vault.count(), 0, "the vault window is not left over the preview");
    assert.equal(await done.count(), 0);
    assert.deepEqual(errors, []);
  });
});
