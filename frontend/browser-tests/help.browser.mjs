// The user guide as Help > User guide opens it on the real back end, in both
// interface languages: its contents reach every section, its search takes
// the focus to the first hit, and it names this copy's real data folder.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };

const LANGUAGES = [
  {
    language: "en", menu: "Help", item: "User guide", tab: "User guide", contents: "Contents", search: "Search the guide",
    data: "Where data and logs are kept", tunnels: "Tunnels", sections: 24,
  },
  {
    language: "ko", menu: "도움말", item: "사용 설명서", tab: "사용 설명서", contents: "목차", search: "설명서에서 찾기",
    data: "데이터와 로그가 있는 곳", tunnels: "터널", sections: 24,
  },
];

for (const l of LANGUAGES) {
  describe(`user guide (${l.language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language: l.language } } });
    });
    after(() => harness.stop());

    test("Help > User guide opens the guide, whose contents and search reach its sections", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.locator(".menubar button", { hasText: l.menu }).click();
      // The item's name ends with its shortcut.
      await page.getByRole("menuitem", { name: new RegExp(`^${l.item}`) }).click();
      await page.locator("[role=tab][aria-selected=true]", { hasText: l.tab }).waitFor();
      const panel = page.locator("[role=tabpanel]");
      const contents = panel.getByRole("navigation", { name: l.contents });
      await contents.waitFor();
      assert.equal(await contents.locator("ol button").count(), l.sections);

      // Keyboard only: from the contents to a section, whose heading takes the focus.
      await contents.getByRole("button", { name: l.tunnels, exact: true }).focus();
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("Enter");
      const heading = panel.locator("h2", { hasText: l.data });
      await page.waitForFunction((text) => document.activeElement?.tagName === "H2" && document.activeElement.textContent === text, l.data);
      assert.ok(await heading.isVisible());

      // The folders are the ones this back end reported.
      const dataDir = join(harness.dataDir, "data");
      assert.equal(await panel.locator("[data-place=data] code").textContent(), dataDir);
      assert.equal(await panel.locator("[data-place=audit] code").textContent(), join(dataDir, "logs"));
      await panel.locator("[data-place=diag] code", { hasText: join(dataDir, "diag") }).waitFor();
      assert.equal(await panel.locator("[data-table=shortcuts] tr[data-command='palette.open'] kbd").textContent(), "Ctrl+K");

      const search = panel.getByRole("searchbox", { name: l.search });
      await search.fill("SOCKS5");
      await search.press("Enter");
      await page.waitForFunction((text) => document.activeElement?.tagName === "H2" && document.activeElement.textContent === text, l.tunnels);
      assert.equal(await contents.locator("ol button").count(), 1);
      await search.press("Escape");
      assert.equal(await contents.locator("ol button").count(), l.sections);
      assert.equal(await panel.getByText("This view is not in this build yet.").count(), 0);
      assert.deepEqual(errors, []);
    });
  });
}
