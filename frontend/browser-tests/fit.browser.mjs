// What a new user meets in English and Korean: texts that fit their boxes in
// the batch view, the saved-set choice and the result headings.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { freePort } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };
const TEXT = {
  en: { rail: "Batch run", select: (n) => `Select ${n}`, command: "Command to run", run: "Run" },
  ko: { rail: "일괄 실행", select: (n) => `${n} 선택`, command: "실행할 명령", run: "실행" },
};

// Every element of `selector` whose text is wider than its box.
const cut = (page, selector) => page.locator(selector).evaluateAll((els) => els
  .filter((el) => el.scrollWidth > el.clientWidth + 1)
  .map((el) => el.textContent));

// A select's chosen text against its box: the text, its padding and the arrow must fit.
const selectCut = (select) => select.evaluate((el) => {
  const style = getComputedStyle(el);
  const ctx = document.createElement("canvas").getContext("2d");
  ctx.font = style.font;
  const text = el.options[el.selectedIndex]?.text ?? "";
  const needed = ctx.measureText(text).width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + 16;
  return needed > el.clientWidth ? `${text}: ${Math.ceil(needed)} > ${el.clientWidth}` : null;
});

for (const lang of ["en", "ko"]) {
  describe(`fitting texts (${lang})`, () => {
    test("the saved-set choice and the result headings show whole", TEST, async (t) => {
      const L = TEXT[lang];
      const dead = await freePort();
      const server = (id, name, extra) => ({ id, name, host: "127.0.0.1", port: dead, authMethod: "password", order: 0, ...extra });
      const harness = await startHarness({
        settings: { ui: { language: lang }, terminal: { renderer: "dom" } },
        files: { "servers.json": { version: 1, groups: [], servers: [server("s-nouser", "nouser", { username: "" })] } },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, { width: 1200, height: 800 });
      t.after(() => context.close());

      await page.getByRole("button", { name: L.rail, exact: true }).click();
      const view = page.locator(".bv-view");
      await view.waitFor();
      assert.equal(await selectCut(view.locator(".bt-sets select")), null);

      // A run whose one server is skipped still fills the result table.
      await view.getByRole("checkbox", { name: L.select("nouser"), exact: true }).check();
      await view.getByRole("textbox", { name: L.command }).fill("true");
      await view.getByRole("button", { name: L.run, exact: true }).click();
      await page.locator(".dt-row[data-key=s-nouser] [data-status=skipped]").waitFor();
      await expectSoon(() => cut(page, ".bv-results [role=columnheader] :is(.dt-sort, .dt-label)"), [], "whole headings");

      assert.deepEqual(errors, []);
    });
  });
}
