// The theme editor in a real browser: the working theme previewed on the
// whole page through its --or-* custom properties, and a saved theme in the
// data folder's themes folder.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };
const DARK_BG = "#171b21";

function pageColors(page) {
  return page.evaluate(() => {
    const style = document.documentElement.style;
    return { bg: style.getPropertyValue("--or-bg"), accent: style.getPropertyValue("--or-accent") };
  });
}

function savedThemes(harness) {
  const dir = join(harness.dataDir, "data", "themes");
  return existsSync(dir) ? readdirSync(dir).sort() : [];
}

/** Opens the editor, starts a copy of the theme in use and gives it a background. */
async function editCopy(page, background) {
  await runFromPalette(page, "theme editor", "Tools: theme editor");
  const editor = page.locator(".te-root");
  await editor.getByRole("button", { name: "New", exact: true }).click();
  const hex = editor.getByLabel("Background color value");
  await hex.fill(background);
  await hex.press("Tab");
  return editor;
}

describe("theme editor", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("an edit previews on the page at once, and discarding it brings the theme in use back", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    assert.deepEqual(await pageColors(page), { bg: DARK_BG, accent: "#3b9cc4" });
    const editor = await editCopy(page, "#2a1f3d");
    await expectSoon(() => pageColors(page), { bg: "#2a1f3d", accent: "#3b9cc4" }, "the page shows the working theme");
    assert.deepEqual(savedThemes(harness), [], "a preview writes nothing");

    await editor.getByRole("button", { name: "Cancel", exact: true }).click();
    const question = page.getByRole("dialog").filter({ hasText: "You have unsaved changes. Discard them?" });
    await question.getByRole("button", { name: "Discard", exact: true }).click();
    await page.locator(".te-root").waitFor({ state: "detached" });
    await expectSoon(() => pageColors(page), { bg: DARK_BG, accent: "#3b9cc4" });
    assert.deepEqual(savedThemes(harness), []);
    assert.deepEqual(errors, []);
  });

  test("a saved theme lands in the themes folder, is applied and stays after the editor closes", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    const editor = await editCopy(page, "#203a2c");
    await editor.getByLabel("Name", { exact: true }).fill("Forest floor");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.getByText('Saved and applied the theme "Forest floor".').waitFor();

    assert.deepEqual(savedThemes(harness), ["varnhelm-dark-copy.json"]);
    const theme = harness.dataFile("themes/varnhelm-dark-copy.json");
    assert.equal(theme.name, "Forest floor");
    assert.equal(theme.ui.bg, "#203a2c");
    await expectSoon(() => harness.settings()?.themeId, "varnhelm-dark-copy", "settings.json names the saved theme");

    await editor.getByRole("button", { name: "Close", exact: true }).click();
    await page.locator(".te-root").waitFor({ state: "detached" });
    await settled();
    assert.equal((await pageColors(page)).bg, "#203a2c");
    assert.deepEqual(errors, []);
  });
});
