// The keys view in a real browser against the real keys, certificate and
// agent services: keys made by ssh-keygen are imported and generated through
// the key manager, a certificate signed by a test CA is attached in the server
// editor, and the agent check lists what a real ssh-agent holds.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { fingerprint, keyFolder, makeKey, signUserKey, startAgent } from "./sshTools.mjs";

// Setting the master password runs the key derivation (about a second here).
const TEST = { timeout: 120_000 };
const SLOW = { timeout: 30_000 };
const MASTER = "correct horse 42";
const PEM_PASSPHRASE = "pem pass 1";

const SERVERS = {
  version: 1,
  groups: [],
  servers: [
    { id: "s-web", name: "web one", host: "web1.test", port: 22, username: "deploy", authMethod: "key", order: 0 },
    { id: "s-db", name: "db one", host: "db1.test", port: 2222, username: "admin", order: 1 },
  ],
};

/** Sets the master password through the page's request layer, so that the vault can keep keys and passphrases. */
async function setMaster(page) {
  if ((await page.evaluate(() => window.varnhelm.vault.status())).masterPasswordEnabled) return;
  await page.evaluate((master) => window.varnhelm.vault.setMasterPassword(null, master), MASTER);
  await expectSoon(() => page.evaluate(async () => (await window.varnhelm.vault.status()).unlocked), true);
}

/** The vault's key accounts as the back end lists them. */
async function keyAccounts(page) {
  const list = await page.evaluate(() => window.varnhelm.vault.list());
  return list
    .filter((a) => a.kind === "key")
    .map((a) => ({
      serverId: a.serverId, username: a.username, type: a.key?.type, fingerprint: a.key?.fingerprint,
      encrypted: a.key?.encrypted, hasSecret: a.hasSecret,
    }))
    .sort((a, b) => a.username.localeCompare(b.username));
}

async function openKeyManager(page, { vault = "Vault", manage = "Manage keys" } = {}) {
  await page.getByRole("button", { name: vault, exact: true }).click();
  await page.getByRole("button", { name: manage, exact: true }).click();
  return page.getByRole("dialog", { name: manage });
}

/** The key manager's rows in table order: server, user name, type, full fingerprint, comment and protection. */
async function managerRows(manager) {
  const rows = manager.getByRole("table", { name: "SSH keys" }).locator("tbody tr");
  const out = [];
  for (const row of await rows.all()) {
    const cells = (await row.locator("td").allTextContents()).map((s) => s.trim());
    out.push({
      server: cells[0], username: cells[1], type: cells[2],
      fingerprint: await row.locator("td").nth(3).locator("[data-tip]").getAttribute("data-tip"),
      comment: cells[4], protect: cells[5],
    });
  }
  return out;
}

const byUsername = (rows) => [...rows].sort((a, b) => a.username.localeCompare(b.username));

describe("key manager", () => {
  let harness;
  let keys;
  before(async () => {
    keys = keyFolder();
    makeKey(keys.path("plain"), { comment: "plain@test" });
    makeKey(keys.path("legacy"), { type: "rsa", bits: 2048, passphrase: PEM_PASSPHRASE, extra: ["-m", "PEM"] });
    assert.match(keys.read("legacy"), /^-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED/);
    harness = await startHarness({ files: { "servers.json": SERVERS } });
  });
  after(async () => {
    await harness?.stop();
    keys?.remove();
  });

  test("imports a pasted OpenSSH key and a passphrase-protected PEM key, generates an ed25519 key, and lists and exports them", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    await setMaster(page);
    const manager = await openKeyManager(page);
    await manager.getByText("No SSH keys in the vault").waitFor();
    assert.equal(await manager.getByRole("button", { name: "Public key", exact: true }).isDisabled(), true);

    // A pasted OpenSSH key is described before it is imported.
    await manager.getByRole("button", { name: "Import key", exact: true }).click();
    let dialog = page.getByRole("dialog", { name: "Import key" });
    const importButton = dialog.getByRole("button", { name: "Import", exact: true });
    await choose(dialog.getByLabel("Server"), "s-web");
    await dialog.getByLabel("Username").fill("deploy");
    await dialog.getByLabel("Paste the private key").fill(keys.read("plain"));
    const summary = dialog.getByTestId("key-summary");
    await summary.waitFor();
    assert.deepEqual(await summary.locator("> *").allTextContents(), ["OpenSSH", "Ed25519", fingerprint(keys.path("plain"))]);
    await importButton.click();
    await dialog.waitFor({ state: "detached", ...SLOW });
    await manager.getByRole("status").filter({ hasText: "Imported the key for deploy." }).waitFor();

    // An encrypted PEM key: the passphrase is asked for, a wrong one is refused, the right one imports and is kept.
    await manager.getByRole("button", { name: "Import key", exact: true }).click();
    dialog = page.getByRole("dialog", { name: "Import key" });
    await choose(dialog.getByLabel("Server"), "s-db");
    await dialog.getByLabel("Username").fill("admin");
    await dialog.getByLabel("Paste the private key").fill(keys.read("legacy"));
    await dialog.getByText("This is a PEM (PKCS#1) key. Importing converts it to the OpenSSH format.").waitFor();
    await dialog.getByText("This key is protected by a passphrase.").waitFor();
    const passphrase = dialog.getByLabel("Key passphrase");
    const savePassphrase = dialog.getByLabel("Save the passphrase in the vault");
    assert.equal(await importButton.isDisabled(), true, "no import without the passphrase");
    assert.equal(await savePassphrase.isDisabled(), true, "nothing to save yet");

    await passphrase.fill("not the passphrase");
    const wrong = dialog.getByRole("alert").filter({ hasText: "The key passphrase is incorrect." });
    await wrong.waitFor();
    await importButton.click();
    await settled();
    await wrong.waitFor();
    assert.equal(await dialog.count(), 1, "the dialog stays open");
    assert.deepEqual((await keyAccounts(page)).map((a) => a.username), ["deploy"], "nothing was stored for admin");

    await passphrase.fill(PEM_PASSPHRASE);
    await expectSoon(() => summary.locator("> *").allTextContents(), ["PEM (PKCS#1)", "RSA 2048", fingerprint(keys.path("legacy"))]);
    assert.equal(await dialog.getByRole("alert").count(), 0);
    await savePassphrase.check();
    await importButton.click();
    await dialog.waitFor({ state: "detached", ...SLOW });
    await manager.getByRole("status").filter({ hasText: "Imported the key for admin." }).waitFor();

    // A generated key with a passphrase that is not kept: Generate waits for a matching confirmation.
    await manager.getByRole("button", { name: "Generate key", exact: true }).click();
    dialog = page.getByRole("dialog", { name: "Generate key" });
    const generate = dialog.getByRole("button", { name: "Generate", exact: true });
    await choose(dialog.getByLabel("Server"), "s-web");
    await dialog.getByLabel("Username").fill("ci");
    assert.equal(await dialog.getByLabel("Key type").getAttribute("value"), "ed25519");
    await dialog.getByLabel("Comment").fill("ci@build");
    await dialog.getByLabel("Passphrase (optional)").fill("gen pass 1");
    await dialog.getByLabel("Confirm passphrase").fill("gen pass 2");
    await dialog.getByText("The passphrases do not match.").waitFor();
    assert.equal(await generate.isDisabled(), true);
    await dialog.getByLabel("Confirm passphrase").fill("gen pass 1");
    await generate.click();
    const done = page.getByRole("dialog", { name: "Key generated" });
    const line = (await done.getByTestId("public-key-line").textContent(SLOW)).trim();
    assert.match(line, /^ssh-ed25519 AAAA[A-Za-z0-9+/=]+ ci@build$/);
    keys.write("generated.pub", `${line}\n`);
    const generated = fingerprint(keys.path("generated.pub"));
    await done.getByText(generated, { exact: true }).waitFor();
    assert.equal(await done.getByRole("button", { name: "Install on server" }).isDisabled(), true, "no connected tab to install through");
    await done.locator("[data-button=close]").click();
    await done.waitFor({ state: "detached" });
    await manager.getByRole("status").filter({ hasText: "Generated a new key for ci." }).waitFor();

    const legacyFingerprint = fingerprint(keys.path("legacy"));
    const plainFingerprint = fingerprint(keys.path("plain"));
    await expectSoon(async () => byUsername(await managerRows(manager)), [
      { server: "db one", username: "admin", type: "RSA 2048", fingerprint: legacyFingerprint, comment: "", protect: "Protected · saved" },
      { server: "web one", username: "ci", type: "Ed25519", fingerprint: generated, comment: "ci@build", protect: "Protected" },
      { server: "web one", username: "deploy", type: "Ed25519", fingerprint: plainFingerprint, comment: "plain@test", protect: "None" },
    ]);
    assert.deepEqual((await managerRows(manager)).map((r) => r.server), ["db one", "web one", "web one"], "sorted by server");
    assert.deepEqual(await keyAccounts(page), [
      { serverId: "s-db", username: "admin", type: "ssh-rsa", fingerprint: legacyFingerprint, encrypted: true, hasSecret: true },
      { serverId: "s-web", username: "ci", type: "ssh-ed25519", fingerprint: generated, encrypted: true, hasSecret: false },
      { serverId: "s-web", username: "deploy", type: "ssh-ed25519", fingerprint: plainFingerprint, encrypted: false, hasSecret: false },
    ]);
    const vaultFile = JSON.stringify(harness.dataFile("vault.json"));
    const privateBody = keys.read("plain").split("\n")[2];
    assert.ok(privateBody.length > 40);
    assert.equal(vaultFile.includes(privateBody), false, "the private key is not in vault.json in the clear");
    assert.equal(vaultFile.includes(PEM_PASSPHRASE), false, "nor the saved passphrase");

    // The public-key line of the imported key is the one ssh-keygen wrote beside it.
    await manager.locator("tbody tr", { hasText: "plain@test" }).click();
    await manager.getByRole("button", { name: "Public key", exact: true }).click();
    const shown = page.getByRole("dialog", { name: "Public key: web one deploy" });
    assert.equal((await shown.getByTestId("public-key-line").textContent(SLOW)).trim(), keys.read("plain.pub").trim());
    await shown.getByText(plainFingerprint, { exact: true }).waitFor();
    assert.deepEqual(errors, []);
  });

  test("the vault's account editor generates the key of a new account and replaces it by an import", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await setMaster(page);
    await page.getByRole("button", { name: "Vault", exact: true }).click();
    const vault = page.getByRole("dialog", { name: "Vault" });
    await vault.getByRole("button", { name: "Add", exact: true }).click();
    let editor = page.getByRole("dialog", { name: "Add account" });
    await choose(editor.getByLabel("Authentication"), "key");
    const generateButton = editor.getByRole("button", { name: "Generate key…" });
    assert.equal(await generateButton.isDisabled(), true);
    assert.equal(await generateButton.getAttribute("data-tip"), "Choose a server and username first");
    await choose(editor.getByLabel("Server"), "s-db");
    await editor.getByLabel("Username").fill(" backup ");
    await generateButton.click();

    // The target is fixed by the editor: no server or user name to choose.
    const dialog = page.getByRole("dialog", { name: "Generate key" });
    await dialog.getByLabel("Key type").waitFor();
    assert.equal(await dialog.getByLabel("Server").count(), 0);
    await dialog.getByRole("button", { name: "Generate", exact: true }).click();
    const done = page.getByRole("dialog", { name: "Key generated" });
    const line = (await done.getByTestId("public-key-line").textContent(SLOW)).trim();
    keys.write("backup.pub", `${line}\n`);
    await done.locator("[data-button=close]").click();
    await editor.waitFor({ state: "detached" });
    const backup = async () => (await keyAccounts(page)).filter((a) => a.username === "backup");
    assert.deepEqual((await backup()).map((a) => ({ serverId: a.serverId, fingerprint: a.fingerprint })),
      [{ serverId: "s-db", fingerprint: fingerprint(keys.path("backup.pub")) }]);
    const [created] = (await page.evaluate(() => window.varnhelm.vault.list())).filter((a) => a.username === "backup");

    // Importing into the account being edited replaces its key in place.
    await vault.locator(`tr[data-account="${created.id}"]`).dblclick();
    editor = page.getByRole("dialog", { name: "Edit account" });
    await editor.getByRole("button", { name: "Import key…" }).click();
    const importing = page.getByRole("dialog", { name: "Import key" });
    await importing.getByLabel("Paste the private key").fill(keys.read("plain"));
    await importing.getByTestId("key-summary").waitFor();
    await importing.getByRole("button", { name: "Import", exact: true }).click();
    await editor.waitFor({ state: "detached", ...SLOW });
    const after = (await page.evaluate(() => window.varnhelm.vault.list())).filter((a) => a.username === "backup");
    assert.deepEqual(after.map((a) => ({ id: a.id, fingerprint: a.key?.fingerprint })),
      [{ id: created.id, fingerprint: fingerprint(keys.path("plain")) }]);
    assert.deepEqual(errors, []);
  });
});

describe("certificates and agent checks", () => {
  let harness;
  let keys;
  let agent;
  let pathAgent;
  before(async () => {
    keys = keyFolder();
    makeKey(keys.path("ca"), { comment: "test ca" });
    makeKey(keys.path("deploy"), { comment: "deploy@test" });
    makeKey(keys.path("other"), { comment: "other@test" });
    makeKey(keys.path("agent-only"), { type: "ecdsa", comment: "agent only" });
    // Loaded before signing: ssh-add would load the certificate beside a key too.
    agent = await startAgent(keys.path("agent.sock"));
    agent.add(keys.path("deploy"));
    agent.add(keys.path("agent-only"));
    // A second agent that only a custom path reaches.
    pathAgent = await startAgent(keys.path("path-agent.sock"));
    pathAgent.add(keys.path("other"));
    // Three and a half days: "Expires soon", with a whole number of days left however slow the test is.
    signUserKey(keys.path("ca"), keys.path("deploy.pub"), { id: "deploy-cert", serial: 42, principals: ["ops", "admin"], validity: "-5m:+84h" });
    signUserKey(keys.path("ca"), keys.path("other.pub"), { id: "other-cert", serial: 7, principals: ["deploy"], validity: "-5m:+30d" });
    harness = await startHarness({ files: { "servers.json": SERVERS }, env: { SSH_AUTH_SOCK: agent.socket } });
  });
  after(async () => {
    await harness?.stop();
    await agent?.stop();
    await pathAgent?.stop();
    keys?.remove();
  });

  test("a certificate of another key is refused; the key's own, typed as a path, is attached with its validity and warnings, then detached; the agent check lists the agent's keys", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await setMaster(page);
    const imported = await page.evaluate(
      (text) => window.varnhelm.keys.import({ serverId: "s-web", username: "deploy", source: { text }, mode: "store" }),
      keys.read("deploy"),
    );
    assert.equal(imported.ok, true, JSON.stringify(imported));

    await page.locator(".catalogue-row[data-kind=server]", { hasText: "web one" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const editor = page.locator(".server-editor");
    const panel = editor.getByRole("group", { name: "Certificate" });
    await panel.getByText("No certificate").waitFor();
    await panel.getByRole("button", { name: "Attach certificate" }).click();

    const check = panel.getByRole("button", { name: "OK", exact: true });
    const attach = panel.getByRole("button", { name: "Attach", exact: true });
    const result = panel.getByTestId("cert-check");
    await panel.getByLabel("Or paste the contents").fill(keys.read("other-cert.pub"));
    await check.click();
    await result.getByText("This certificate does not belong to this key.").waitFor();
    await result.getByText("This certificate does not match the key of this account.").waitFor();
    assert.equal(await attach.isDisabled(), true, "a certificate of another key cannot be attached");

    // The path wins over the pasted text that is still there.
    await panel.getByLabel("Certificate file path").fill(keys.path("deploy-cert.pub"));
    await check.click();
    await result.getByText("deploy-cert · serial 42 · principals ops, admin").waitFor();
    const warnings = (await result.locator(".keys-note-warning").allTextContents()).map((s) => s.trim());
    assert.equal(warnings.length, 2, JSON.stringify(warnings));
    assert.match(warnings[0], /^Expires in 3 days \(.+\)\.$/);
    assert.equal(warnings[1], "The username deploy is not in the principals.");
    assert.equal(await result.getByText("This certificate does not belong to this key.").count(), 0);
    await attach.click();

    await panel.getByRole("button", { name: "Detach" }).waitFor(SLOW);
    await panel.locator(".badge", { hasText: "Expires soon" }).waitFor();
    await panel.getByText("deploy-cert · serial 42 · principals ops, admin").waitFor();
    assert.match(await panel.locator(".keys-row").first().textContent(), / ~ /, "the validity shows its start and end");
    const [stored] = await page.evaluate(() => window.varnhelm.vault.forServer("s-web"));
    assert.equal(stored.hasCertificate, true);
    assert.deepEqual({ keyId: stored.key.cert.keyId, principals: stored.key.cert.principals },
      { keyId: "deploy-cert", principals: ["ops", "admin"] });
    assert.equal(stored.key.fingerprint, fingerprint(keys.path("deploy")));

    await panel.getByRole("button", { name: "Detach" }).click();
    await panel.getByText("No certificate").waitFor(SLOW);
    const [detached] = await page.evaluate(() => window.varnhelm.vault.forServer("s-web"));
    assert.deepEqual({ has: detached.hasCertificate === true, cert: detached.key.cert }, { has: false, cert: undefined });

    // The agent the harness was started with, reached through the application default ("auto").
    await editor.getByRole("radio", { name: "Agent" }).check();
    await editor.getByLabel("Agent location").waitFor();
    await editor.getByRole("button", { name: "Check agent" }).click();
    // The outcome line, success or refusal, so that a refusal shows its message.
    const outcome = editor.locator(".keys-agent-check").locator("[role=status], [role=alert]");
    await expectSoon(() => outcome.allTextContents(), ["SSH_AUTH_SOCK: 2 keys"], "the agent check's outcome", SLOW.timeout);
    const identities = editor.getByRole("list", { name: "Keys in the agent" }).locator("li");
    assert.deepEqual((await identities.allTextContents()).map((s) => s.replace(/ · SHA256:.*$/, "")),
      ["Ed25519 · deploy@test", "ECDSA P-256 · agent only"]);
    const titles = [];
    for (const item of await identities.all()) titles.push(await item.locator("[data-tip]").getAttribute("data-tip"));
    assert.deepEqual(titles, [fingerprint(keys.path("deploy")), fingerprint(keys.path("agent-only"))]);
    assert.deepEqual(errors, []);
  });

  test("the security pane's agent check asks the agent at a custom path", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.keyboard.press("Control+Comma");
    const settings = page.locator(".settings-dialog");
    await settings.locator(".settings-category", { hasText: "Connection and security" }).click();
    await choose(settings.getByLabel("Agent location"), "custom");
    await settings.getByLabel("Socket or pipe path").fill(pathAgent.socket);
    const check = settings.locator("[data-agent-check]");
    await check.getByRole("button", { name: "Check agent" }).click();
    const outcome = check.locator("[role=status], [role=alert]");
    await expectSoon(() => outcome.allTextContents(), [`${pathAgent.socket}: 1 key`], "the agent check's outcome", SLOW.timeout);
    const item = check.getByRole("list", { name: "Keys in the agent" }).locator("li");
    assert.deepEqual((await item.allTextContents()).map((s) => s.replace(/ · SHA256:.*$/, "")), ["Ed25519 · other@test"]);
    assert.equal(await item.locator("[data-tip]").getAttribute("data-tip"), fingerprint(keys.path("other")));
    assert.deepEqual(errors, []);
  });
});

describe("key manager in Korean", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ locale: "ko_KR.UTF-8" });
  });
  after(() => harness.stop());

  test("the key manager's title, buttons and empty state are in Korean", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const manager = await openKeyManager(page, { vault: "볼트", manage: "키 관리" });
    await manager.getByText("볼트에 SSH 키가 없습니다").waitFor();
    const enabled = async (name) => !(await manager.getByRole("button", { name, exact: true }).isDisabled());
    assert.deepEqual(
      { import: await enabled("키 가져오기"), generate: await enabled("키 만들기"), publicKey: await enabled("공개 키"), export: await enabled("개인 키 내보내기") },
      { import: true, generate: true, publicKey: false, export: false },
    );
    await manager.locator("[data-button=close]").click();
    await manager.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
