// The vault in a real browser against the real vault of the harness (which
// has no OS secret store, so the key is guarded by the master password
// alone): setting a master password, locking, and unlocking both in the
// vault dialog and in the unlock prompt another view asks for.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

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
