// The import preview on the real back end, in both interface languages: an
// OpenSSH config of ten hosts, the most a grid shows before it scrolls, opens
// in the import tab of a window too short for the whole page. The servers'
// grid shows every row with no scrolling of its own, and the page scrolls as
// a whole.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";
import { chooseNext, openSettings } from "./pages.mjs";

const TEST = { timeout: 120_000 };
const SLOW = { timeout: 30_000 };
const HOSTS = 10;
// Room for the grid, not for the whole page.
const WINDOW = { width: 1280, height: 640 };

const LANGUAGES = [
  { language: "en", category: "Backup and restore", chooseFile: "Choose file", preview: "Import preview" },
  { language: "ko", category: "백업과 복원", chooseFile: "파일 선택", preview: "가져오기 미리 보기" },
];

const config = Array.from({ length: HOSTS }, (_, i) =>
  [`Host web${i + 1}`, `  HostName 10.0.0.${i + 1}`, "  User deploy", ""].join("\n")).join("\n");

for (const l of LANGUAGES) {
  describe(`import preview (${l.language})`, () => {
    let folder;
    before(() => {
      folder = mkdtempSync(join(tmpdir(), "varnhelm-import-preview-"));
      writeFileSync(join(folder, "config"), config);
    });
    after(() => rmSync(folder, { recursive: true, force: true }));

    test("the servers' grid shows every row without a scroll box of its own", TEST, async (t) => {
      const harness = await startHarness({ settings: { ui: { language: l.language } }, testStreams: true });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, WINDOW);
      t.after(() => context.close());

      const settings = await openSettings(page, l.category);
      await chooseNext(page, join(folder, "config"));
      await settings.locator('[data-tool="ssh-config"]').getByRole("button", { name: l.chooseFile }).click();
      await settings.waitFor({ state: "detached" });
      await page.getByRole("heading", { name: l.preview }).waitFor(SLOW);

      const grid = page.locator('[data-section="servers"] .bk-grid-wrap');
      await grid.locator("tbody tr").nth(HOSTS - 1).waitFor();
      const box = await grid.evaluate((wrap) => {
        const shown = wrap.getBoundingClientRect();
        const rows = [...wrap.querySelectorAll("tbody tr")];
        const inside = rows.filter((row) => {
          const r = row.getBoundingClientRect();
          return r.top >= shown.top - 0.5 && r.bottom <= shown.bottom + 0.5;
        });
        const page = wrap.closest(".bk-import");
        return { rows: rows.length, inside: inside.length, scrollHeight: wrap.scrollHeight, clientHeight: wrap.clientHeight,
                 pageScroll: page.scrollHeight, pageHeight: page.clientHeight };
      });
      assert.equal(box.rows, HOSTS);
      assert.equal(box.inside, HOSTS, `every row shows in the grid's box: ${JSON.stringify(box)}`);
      assert.ok(box.scrollHeight <= box.clientHeight, `the grid does not scroll on its own: ${JSON.stringify(box)}`);
      assert.ok(box.pageScroll > box.pageHeight, `the page is longer than the window and scrolls: ${JSON.stringify(box)}`);
      assert.deepEqual(errors, []);
    });
  });
}
