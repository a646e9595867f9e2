// The side panel beside an SSH terminal in a real browser against a real
// OpenSSH server: its remote pane follows the shell's `cd` (also into a
// folder whose name is shell syntax, which is listed and never run), and a
// desktop drop on the terminal uploads into the folder the shell is in.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };
const HOSTILE = "$(touch pwned)";

const remotePane = (page) => page.locator('.sftp-side-panel .file-pane[data-side="remote"]');
const shownFolder = (page) => remotePane(page).locator(".fp-list").getAttribute("aria-label");

async function typeLine(page, text) {
  await page.locator(".xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(`${text}\n`);
}

describe("terminal side panel", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  let home;
  before(async () => {
    sshd = await startSshd({ sftp: true, user: "vhpanel", password: "panel pass 1" });
    home = `/home/${sshd.user}`;
    for (const name of readdirSync(home)) rmSync(join(home, name), { recursive: true, force: true });
    const owned = (path) => chownSync(path, idOf("-u", sshd.user), idOf("-g", sshd.user));
    for (const dir of ["logs", HOSTILE]) {
      mkdirSync(join(home, dir));
      owned(join(home, dir));
    }
    writeFileSync(join(home, "logs", "app.log"), "log");
    owned(join(home, "logs", "app.log"));
    harness = await startHarness({
      testStreams: true,
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" } },
    });
    writeFileSync(join(harness.dataDir, "dropped.txt"), "from the desktop");
  });
  after(() => stopInOrder(harness, sshd));

  test("follows the shell's cd and uploads files dropped on the terminal into its folder", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());

    // The first SSH connection shows the files beside the terminal.
    await openBox(page, sshd);
    await expectSoon(() => shownFolder(page), home, "the panel starts in the home folder");

    await typeLine(page, "cd logs");
    await expectSoon(() => shownFolder(page), `${home}/logs`, "the panel follows cd");
    await remotePane(page).locator('[data-row="app.log"]').waitFor();

    // A drop on the terminal lands in the folder the shell is in.
    const box = await page.locator(".terminal-view:visible").first().boundingBox();
    const drop = (path) => page.evaluate(([paths, x, y]) => window.__varnhelm_harness.invoke("harness_drop", { paths, x, y }),
      [[path], box.x + box.width / 2, box.y + box.height / 2]);
    await drop(join(harness.dataDir, "dropped.txt"));
    const dropped = join(home, "logs", "dropped.txt");
    await expectSoon(() => existsSync(dropped) && readFileSync(dropped, "utf8"), "from the desktop", "the dropped file is uploaded into the shell's folder");

    // A folder named like a command is followed as a name, and nothing runs it.
    await typeLine(page, `cd '../${HOSTILE}'`);
    await expectSoon(() => shownFolder(page), `${home}/${HOSTILE}`, "the panel follows into the oddly named folder");
    await drop(join(harness.dataDir, "dropped.txt"));
    await expectSoon(() => existsSync(join(home, HOSTILE, "dropped.txt")), true, "the drop follows the shell too");
    assert.equal(spawnSync("find", [home, "-name", "pwned"], { encoding: "utf8" }).stdout, "", "no command ran from the folder name");
    assert.deepEqual(errors, []);
  });
});

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());
