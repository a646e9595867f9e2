// Opening an encrypted backup that can't be restored, in both interface
// languages, on the real back end: a file made by a newer version and a file
// cut off partway each say so at once, before any password is asked for; the
// whole file still asks for its password.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";
import { chooseNext, openSettings } from "./pages.mjs";

const TEST = { timeout: 90_000 };
const FILE_PASSWORD = "Zebra-Camel-Fox-91";
const SERVERS = {
  version: 1,
  groups: [],
  servers: [{ id: "s-web", name: "web1", host: "web1.example", port: 22, username: "deploy", authMethod: "password", order: 0 }],
};

const LANGUAGES = [
  {
    language: "en", category: "Backup and restore", chooseFile: "Choose file", filePassword: "File password", cantOpen: "Can't open the file.", closeTab: "Close tab",
    newer: "This file was made by a newer version of Varnhelm. Update the app, then try again.", damaged: "The file is damaged or incomplete.",
  },
  {
    language: "ko", category: "백업과 복원", chooseFile: "파일 선택", filePassword: "파일 비밀번호", cantOpen: "파일을 열 수 없습니다.", closeTab: "탭 닫기",
    newer: "더 새로운 버전의 Varnhelm에서 만든 파일입니다. 앱을 업데이트한 뒤 다시 시도하세요.", damaged: "파일이 손상되었거나 일부가 빠져 있습니다.",
  },
];

describe("backups that can't be restored", () => {
  let folder;
  const files = {};
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "varnhelm-restore-damaged-"));
    files.whole = join(folder, "whole.orbackup");
    const source = await startHarness({ testStreams: true, files: { "servers.json": SERVERS } });
    try {
      const { context, page } = await openFrame(source);
      await chooseNext(page, files.whole);
      await page.evaluate((password) => window.varnhelm.backup.export({
        sections: ["servers"], serverIds: null, vaultAccountIds: null, includeDeviceSettings: false, encrypt: true, password,
      }), FILE_PASSWORD);
      await context.close();
    } finally {
      await source.stop();
    }
    const whole = readFileSync(files.whole);
    files.cut = join(folder, "cut.orbackup");
    writeFileSync(files.cut, whole.subarray(0, Math.floor(whole.length * 0.7)));
    // The header's version as a newer program writes it; the rest as it was.
    const h = whole.readUInt32LE(4);
    const header = whole.subarray(8, 8 + h).toString("utf8").replace('"formatVersion":1', '"formatVersion":2');
    assert.equal(Buffer.byteLength(header), h);
    files.newer = join(folder, "newer.orbackup");
    writeFileSync(files.newer, Buffer.concat([whole.subarray(0, 8), Buffer.from(header), whole.subarray(8 + h)]));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  for (const l of LANGUAGES) {
    test(`(${l.language}) a newer or cut-off file says why before a password is asked for`, TEST, async (t) => {
      const harness = await startHarness({ testStreams: true, settings: { ui: { language: l.language } } });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());

      const open = async (file) => {
        const settings = await openSettings(page, l.category);
        await chooseNext(page, file);
        await settings.locator('[data-setting-row="backup.import"]').getByRole("button", { name: l.chooseFile }).click();
        await settings.waitFor({ state: "detached" });
      };
      for (const [file, message] of [[files.newer, l.newer], [files.cut, l.damaged]]) {
        await open(file);
        const failure = page.locator(".bk-import .bk-error").filter({ hasText: l.cantOpen });
        await failure.waitFor();
        assert.equal(await failure.locator("p").textContent(), message);
        assert.equal(await page.getByRole("dialog", { name: l.filePassword }).count(), 0, "no password was asked for");
        await page.locator(".bk-import").getByRole("button", { name: l.closeTab, exact: true }).click();
        await failure.waitFor({ state: "detached" });
      }
      // The whole file is fine: it asks for its password.
      await open(files.whole);
      await page.getByRole("dialog", { name: l.filePassword }).waitFor();
      assert.deepEqual(errors, []);
    });
  }
});
