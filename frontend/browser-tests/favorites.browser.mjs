// Path favourites from the title bar's menu and the command palette, in a
// real browser against a real OpenSSH server: the menu saves the file
// browser's folders, lists the favourite, and choosing it there or in the
// palette moves the file browser to it; Manage opens the manager.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };

const remotePane = (page) => page.locator('.sftp-view .file-pane[data-side="remote"]');
const remoteFolder = (page) => remotePane(page).locator(".fp-list").getAttribute("aria-label");

async function openFavoritesMenu(page) {
  await page.getByRole("button", { name: "Path favorites", exact: true }).click();
}

describe("path favourites from the menu and the palette", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  let home;
  before(async () => {
    sshd = await startSshd({ sftp: true, user: "vhfav", password: "fav pass 1" });
    home = `/home/${sshd.user}`;
    for (const name of readdirSync(home)) rmSync(join(home, name), { recursive: true, force: true });
    for (const dir of ["site", "site/www"]) {
      mkdirSync(join(home, dir));
      chownSync(join(home, dir), idOf("-u", sshd.user), idOf("-g", sshd.user));
    }
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en", sftpAutoOpen: false }, terminal: { renderer: "dom" } },
    });
  });
  after(() => stopInOrder(harness, sshd));

  test("save from the menu, then open from the menu and from the palette, and manage", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openBox(page, sshd);
    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Open file browser", exact: true }).click();
    const remote = remotePane(page);
    await remote.locator("[data-row=site]").dblclick();
    await expectSoon(() => remoteFolder(page), `${home}/site`, "the remote pane is in the folder to save");

    await openFavoritesMenu(page);
    await page.getByRole("menuitem", { name: /add this folder/i }).click();
    await page.getByText("Saved to path favorites: site").waitFor();

    await remote.locator('[data-row=".."]').dblclick();
    await expectSoon(() => remoteFolder(page), home, "back in the home");
    await openFavoritesMenu(page);
    await page.getByRole("menuitem", { name: "site (box)", exact: true }).click();
    await expectSoon(() => remoteFolder(page), `${home}/site`, "the favourite chosen in the menu opens");

    await remote.locator('[data-row=".."]').dblclick();
    await expectSoon(() => remoteFolder(page), home, "back in the home");
    await page.keyboard.press("Control+K");
    const input = page.locator(".palette-input");
    await input.fill(`${home}/site`);
    await expectSoon(async () => (await page.locator(".palette [role=option] .palette-title").first().textContent()).trim(), "site (box)",
      "the favourite is found by its folder");
    await input.press("Enter");
    await expectSoon(() => remoteFolder(page), `${home}/site`, "the favourite chosen in the palette opens");

    await openFavoritesMenu(page);
    await page.getByRole("menuitem", { name: /manage/i }).click();
    await page.getByRole("dialog", { name: "Manage path favorites" }).waitFor();
    assert.deepEqual(errors, []);
  });
});

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());
