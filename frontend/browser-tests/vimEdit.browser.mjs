// Edit with vim in a real browser against a real OpenSSH server: the remote
// file menu of the file browser (in English) and of the terminal's side panel
// (in Korean) hands the file to a terminal tab that opens it in vim; what is
// written there lands on the server, and quitting vim closes the tab.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { screen } from "./terminalTools.mjs";
import { boxServers, canRunSshd, openBox, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());

const RUNS = {
  en: { panel: ".sftp-view", open: "Open file browser", editVim: "Edit with vim" },
  ko: { panel: ".sftp-side-panel", open: null, editVim: "vim으로 편집" },
};

describe("edit with vim", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let home;
  before(async () => {
    sshd = await startSshd({ sftp: true, user: "vhvim", password: "vim pass 1" });
    home = `/home/${sshd.user}`;
  });
  after(() => stopInOrder(sshd));

  for (const [language, run] of Object.entries(RUNS)) {
    test(`from the ${run.panel === ".sftp-view" ? "file browser" : "side panel"} in ${language}`, TEST, async (t) => {
      const file = join(home, `notes-${language}.txt`);
      writeFileSync(file, "first line\n");
      chownSync(file, idOf("-u", sshd.user), idOf("-g", sshd.user));
      const harness = await startHarness({
        files: { "servers.json": boxServers(sshd) },
        settings: { ui: { language, showVimEdit: true, sftpAutoOpen: run.open === null }, terminal: { renderer: "dom", duplicateMode: "shared" } },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
      t.after(() => context.close());
      if (language === "ko") await openBoxInKorean(page, sshd);
      else await openBox(page, sshd);
      if (run.open) {
        await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
        await page.getByRole("menuitem", { name: run.open, exact: true }).click();
      }
      const row = page.locator(`${run.panel} .file-pane[data-side="remote"] [data-row="notes-${language}.txt"]`);
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: run.editVim, exact: true }).click();

      const vimTab = page.getByRole("tab", { name: new RegExp(`vim: notes-${language}\\.txt`) });
      await vimTab.waitFor();
      assert.equal(await vimTab.getAttribute("aria-selected"), "true");
      await expectSoon(async () => /first line/.test(await screen(page)), true, "vim shows the file");
      await page.locator(".xterm-helper-textarea:visible").first().focus();
      await page.keyboard.type("ggIedited ");
      await page.keyboard.press("Escape");
      await page.keyboard.type(":wq\n");
      await expectSoon(() => readFileSync(file, "utf8"), "edited first line\n", "the save lands on the server");
      await vimTab.waitFor({ state: "detached" });
      assert.equal(await page.getByRole("tab").count(), run.open ? 2 : 1, "quitting vim closes its tab");
      assert.deepEqual(errors, []);
    });
  }
});
