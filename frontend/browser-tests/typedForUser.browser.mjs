// What the program types on the user's behalf, in a real browser against a
// real OpenSSH server whose entry has a start-up command and signs in by a
// key file: vim opened from the file panel gets no key the user did not type;
// a duplicated tab opens in its source's folder (while another tab of the
// server is open) with nothing typed in sight; the catalogue's Duplicate of
// the server signs in by the same key file.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { screen, typeLine } from "./terminalTools.mjs";
import { boxServers, canRunSshd, makeKey, startSshd, stopInOrder, trustNewHost } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());

describe("typed for the user", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let keys;
  let home;
  before(async () => {
    keys = mkdtempSync(join(tmpdir(), "varnhelm-typed-"));
    makeKey(join(keys, "id"));
    sshd = await startSshd({ sftp: true, user: "vhtyped", password: "typed pass 1", authorizedKey: readFileSync(join(keys, "id.pub"), "utf8") });
    home = `/home/${sshd.user}`;
  });
  after(async () => {
    await stopInOrder(sshd);
    rmSync(keys, { recursive: true, force: true });
  });

  /** The catalogue's row of `id`, with the catalogue shown. */
  async function catalogueRow(page, id) {
    const row = page.locator(`.catalogue-row[data-section=tree][data-kind=server][data-id="${id}"]`);
    if (!(await row.isVisible())) await page.getByRole("button", { name: "Sessions", exact: true }).click();
    return row;
  }

  async function open(t, settings = {}) {
    const harness = await startHarness({
      files: { "servers.json": boxServers(sshd, { authMethod: "key", terminal: { startupCommands: ["echo started-$((6*7))"], startupDelayMs: 0 } }) },
      settings: { ui: { language: "en", showVimEdit: true, sftpAutoOpen: true, ...settings }, terminal: { renderer: "dom" } },
    });
    t.after(() => harness.stop());
    const frame = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => frame.context.close());
    const { page } = frame;
    await page.evaluate(({ user, keyPath }) => window.varnhelm.vault.save({ serverId: "s-box", username: user, kind: "key", keyPath }),
      { user: sshd.user, keyPath: join(keys, "id") });
    await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
    await trustNewHost(page, sshd.fingerprint);
    await expectSoon(async () => /started-42$/m.test(await screen(page)), true, "the start-up command ran in the shell");
    return frame;
  }

  test("vim opened from the side panel next to a live terminal of the server reads only what the user types", TEST, async (t) => {
    const file = join(home, "notes.txt");
    // The account's home outlives a run: a swap file an earlier vim left would ask first.
    rmSync(join(home, ".notes.txt.swp"), { force: true });
    writeFileSync(file, "first line\nsecond line\n");
    chownSync(file, idOf("-u", sshd.user), idOf("-g", sshd.user));
    const { page, errors } = await open(t);
    const row = page.locator('.sftp-side-panel .file-pane[data-side="remote"] [data-row="notes.txt"]');
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Edit with vim", exact: true }).click();
    const vimTab = page.getByRole("tab", { name: /vim: notes\.txt/ });
    await vimTab.waitFor();
    await expectSoon(async () => /second line/.test(await screen(page)), true, "vim shows the file");
    // Saved unchanged and closed by the user's own keys: anything typed for
    // the user would have changed the text or kept vim open.
    await page.locator(".xterm-helper-textarea:visible").first().focus();
    await page.keyboard.type(":wq\n");
    await vimTab.waitFor({ state: "detached" });
    assert.equal(readFileSync(file, "utf8"), "first line\nsecond line\n");
    assert.deepEqual(errors, []);
  });

  test("a duplicate opens in its source's folder with nothing typed, and the catalogue's copy signs in by the key file", TEST, async (t) => {
    const { page, errors } = await open(t);
    // A second tab of the server, then the source moves to another folder.
    await (await catalogueRow(page, "s-box")).dblclick();
    await expectSoon(() => page.getByRole("tab", { name: /^box/ }).count(), 2, "a second tab of the server");
    await expectSoon(async () => /started-42$/m.test(await screen(page)), true, "the second tab's shell");
    await page.getByRole("tab", { name: /^box/ }).first().click();
    await typeLine(page, "cd /var/log && echo moved-$((2*21))");
    await expectSoon(async () => /^moved-42$/m.test(await screen(page)), true, "the source is in /var/log");

    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Duplicate tab", exact: true }).click();
    await expectSoon(() => page.getByRole("tab", { name: /^box/ }).count(), 3, "the copy opens");
    await expectSoon(async () => /started-42$/m.test(await screen(page)), true, "the copy's shell");
    await typeLine(page, `echo "at:$(pwd)"`);
    await expectSoon(async () => /^at:\/var\/log$/m.test(await screen(page)), true, "the copy is in the source's folder");
    assert.doesNotMatch(await screen(page), /cd --/, "no cd was typed into the copy");

    // The catalogue's Duplicate: the copy signs in by the same key file.
    await (await catalogueRow(page, "s-box")).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Duplicate", exact: true }).click();
    const copyRow = page.locator(".catalogue-row[data-section=tree][data-kind=server]", { hasText: "box (copy)" });
    await copyRow.waitFor();
    const copyId = await copyRow.getAttribute("data-id");
    assert.notEqual(copyId, "s-box");
    const accounts = await page.evaluate((id) => window.varnhelm.vault.forServer(id), copyId);
    assert.deepEqual(accounts.map((a) => ({ kind: a.kind, username: a.username, keyPath: a.keyPath })),
      [{ kind: "key", username: sshd.user, keyPath: join(keys, "id") }]);
    await (await catalogueRow(page, copyId)).dblclick();
    await expectSoon(() => page.getByRole("tab", { name: /box \(copy\)/ }).count(), 1, "the copy's tab");
    await expectSoon(async () => /started-42$/m.test(await screen(page)), true, "the copy signed in with the key file");
    assert.deepEqual(errors, []);
  });
});
