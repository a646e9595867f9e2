// What a new user meets in English and Korean: texts that fit their boxes in
// the batch view (the saved-set choice, the result headings) and status-bar
// items that keep their icon and text on the bar's one line.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { freePort } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };
const TEXT = {
  en: { rail: "Batch run", sessions: "Sessions", select: (n) => `Select ${n}`, command: "Command to run", run: "Run" },
  ko: { rail: "일괄 실행", sessions: "세션", select: (n) => `${n} 선택`, command: "실행할 명령", run: "실행" },
};

// Every element of `selector` whose text is wider than its box.
const cut = (page, selector) => page.locator(selector).evaluateAll((els) => els
  .filter((el) => el.scrollWidth > el.clientWidth + 1)
  .map((el) => el.textContent));

// A list box's chosen text against its button: the text must show whole beside the arrow.
const selectCut = (button) => button.evaluate((el) => {
  const label = el.querySelector(".dropdown-label");
  return label && label.scrollWidth > label.clientWidth ? `${label.textContent}: ${label.scrollWidth} > ${label.clientWidth}` : null;
});

for (const lang of ["en", "ko"]) {
  describe(`fitting texts (${lang})`, () => {
    test("the saved-set choice, the result headings and the guard chip show whole", TEST, async (t) => {
      const L = TEXT[lang];
      const dead = await freePort();
      const server = (id, name, extra) => ({ id, name, host: "127.0.0.1", port: dead, authMethod: "password", order: 0, ...extra });
      const harness = await startHarness({
        settings: { ui: { language: lang }, terminal: { renderer: "dom" } },
        files: { "servers.json": { version: 1, groups: [], servers: [server("s-nouser", "nouser", { username: "" }), server("s-web", "web-1", { username: "ops", order: 1 })] } },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, { width: 1200, height: 800 });
      t.after(() => context.close());

      await page.getByRole("button", { name: L.rail, exact: true }).click();
      const view = page.locator(".bv-view");
      await view.waitFor();
      assert.equal(await selectCut(view.locator(".bt-sets .dropdown")), null);

      // A run whose one server is skipped still fills the result table.
      await view.getByRole("checkbox", { name: L.select("nouser"), exact: true }).check();
      await view.getByRole("textbox", { name: L.command }).fill("true");
      await view.getByRole("button", { name: L.run, exact: true }).click();
      await page.locator(".dt-row[data-key=s-nouser] [data-status=skipped]").waitFor();
      await expectSoon(() => cut(page, ".bv-results [role=columnheader] :is(.dt-sort, .dt-label)"), [], "whole headings");

      // A terminal tab shows the command guard's chip, icon and text side by side within the bar.
      const sessions = page.getByRole("navigation", { name: /Activity bar|작업 막대/ }).getByRole("button", { name: L.sessions });
      if (await sessions.getAttribute("aria-pressed") !== "true") await sessions.click();
      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-web]").dblclick();
      const chip = page.locator(".status-bar .guard-chip");
      await chip.waitFor();
      const parts = await chip.evaluate((el) => {
        const bar = el.closest(".status-bar").getBoundingClientRect();
        const middle = (r) => Math.round((r.top + r.bottom) / 2);
        return { bar: Math.round(bar.height), rows: new Set([...el.children].map((c) => middle(c.getBoundingClientRect()))).size };
      });
      assert.equal(parts.rows, 1, "icon and text on one line");
      assert.ok(parts.bar <= 24, `the bar keeps its height: ${parts.bar}`);
      assert.deepEqual(errors, []);
    });
  });
}
