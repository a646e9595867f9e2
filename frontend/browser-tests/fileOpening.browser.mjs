// Opening a remote file in the terminal's side panel, in a real browser
// against a real OpenSSH server, in English and in Korean: with the Ask
// double-click setting the panel asks how to open it; Download brings it to
// the local folder and names it with Open and Open folder; the file menu
// offers Edit and the compare mark.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, shot, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());

const TEXTS = {
  en: {
    title: "Open file", buttons: ["Cancel", "Download", "Open in editor"], editor: "Open in editor",
    downloaded: (dir, name) => `Downloaded to ${dir}: ${name}`, actions: ["Open", "Open folder"],
    edit: "Edit", mark: "Mark for compare", compare: "Compare with marked file",
  },
  ko: {
    title: "파일 열기", buttons: ["취소", "다운로드", "편집기에서 열기"], editor: "편집기에서 열기",
    downloaded: (dir, name) => `${dir}에 내려받았습니다: ${name}`, actions: ["열기", "폴더 열기"],
    edit: "편집", mark: "비교 대상으로 표시", compare: "표시한 파일과 비교",
  },
};

describe("opening a file in the side panel", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let home;
  before(async () => {
    sshd = await startSshd({ sftp: true, user: "vhopen", password: "open pass 1" });
    home = `/home/${sshd.user}`;
  });
  after(() => stopInOrder(sshd));

  for (const language of ["en", "ko"]) {
    test(`in ${language}`, TEST, async (t) => {
      const texts = TEXTS[language];
      const name = `report-${language}.txt`;
      writeFileSync(join(home, name), `report ${language}\n`);
      chownSync(join(home, name), idOf("-u", sshd.user), idOf("-g", sshd.user));
      const harness = await startHarness({
        files: { "servers.json": boxServers(sshd) },
        settings: { ui: { language, doubleClickAction: "ask" }, terminal: { renderer: "dom" } },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
      t.after(() => context.close());
      if (language === "ko") await openBoxInKorean(page, sshd);
      else await openBox(page, sshd);

      const row = page.locator(`.sftp-side-panel .file-pane[data-side="remote"] [data-row="${name}"]`);
      await row.dblclick();
      const question = page.getByRole("dialog", { name: texts.title });
      await question.waitFor();
      assert.deepEqual(await question.locator(".dialog-buttons button, [data-button]").allTextContents(), texts.buttons);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), texts.editor);
      await shot(page, `file-open-question-${language}`);

      // The panel's local section is folded: the file goes to the home folder, as no Downloads folder exists there.
      await question.getByRole("button", { name: texts.buttons[1], exact: true }).click();
      const notice = page.locator(".sftp-notice").filter({ hasText: texts.downloaded(harness.dataDir, name) });
      await notice.waitFor();
      assert.deepEqual(await notice.getByRole("button").allTextContents(), [...texts.actions, "×"]);
      assert.equal(readFileSync(join(harness.dataDir, name), "utf8"), `report ${language}\n`);
      await shot(page, `file-open-downloaded-${language}`);

      await row.click({ button: "right" });
      const items = await page.getByRole("menuitem").allTextContents();
      assert.ok(items.includes(texts.edit) && items.includes(texts.mark) && !items.includes(texts.compare), items.join(", "));
      await page.getByRole("menuitem", { name: texts.mark, exact: true }).click();
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: texts.compare, exact: true }).waitFor();
      await shot(page, `file-open-menu-${language}`);
      await page.keyboard.press("Escape");
      assert.ok(!existsSync(join(harness.dataDir, "Downloads")));
      assert.deepEqual(errors, []);
    });
  }
});
