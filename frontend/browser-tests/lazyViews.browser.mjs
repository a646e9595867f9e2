// The views behind tabs and dialogs come as their own scripts, fetched when
// first opened: the first screen does without them, each arrives as
// JavaScript, and one that cannot be fetched shows the tab's error panel.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { newContext, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };

/** Every script the page fetched, with its Content-Type, in request order. */
function recordScripts(page) {
  const scripts = [];
  page.on("response", (response) => {
    const path = new URL(response.url()).pathname;
    if (path.endsWith(".js")) scripts.push({ path, status: response.status(), type: response.headers()["content-type"] });
  });
  return scripts;
}

const named = (scripts, word) => scripts.filter((s) => s.path.includes(`/${word}-`));

describe("views loaded on demand", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("the first screen fetches no tab or dialog code; opening them fetches it as JavaScript", TEST, async (t) => {
    // A context of its own, so that the record starts with the page's first request.
    const context = await newContext();
    context.setDefaultTimeout(15_000);
    t.after(() => context.close());
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const scripts = recordScripts(page);
    await page.goto(harness.url);
    await page.locator(".welcome").waitFor();
    for (const word of ["LogsTab", "ThemeTab", "AboutDialog", "SettingsPage"]) {
      assert.deepEqual(named(scripts, word), [], `${word} is not fetched for the first screen`);
    }

    await runFromPalette(page, "logs and audit", "Tools: logs and audit");
    await page.locator("[role=tab]", { hasText: "Logs and audit" }).waitFor();
    await page.locator("[role=tabpanel] .view-loading").waitFor({ state: "detached" });
    await page.keyboard.press("Control+,");
    await page.getByRole("dialog", { name: /Settings/ }).waitFor();

    for (const word of ["LogsTab", "SettingsPage"]) {
      const fetched = named(scripts, word);
      assert.equal(fetched.length, 1, `${word} is fetched once`);
      assert.equal(fetched[0].status, 200);
      assert.match(fetched[0].type, /^text\/javascript/);
    }
    assert.ok(scripts.every((s) => s.status === 200 && /^text\/javascript/.test(s.type)), JSON.stringify(scripts));
    assert.deepEqual(errors, []);
  });

  test("a view whose code cannot be fetched shows the tab's error panel rather than waiting", TEST, async (t) => {
    const { context, page } = await openFrame(harness);
    t.after(() => context.close());
    await page.route(/\/assets\/ThemeTab-[^/]*\.js$/, (route) => route.abort());
    await runFromPalette(page, "theme editor", "Tools: theme editor");
    await page.locator("[role=tab]", { hasText: "Theme editor" }).waitFor();
    const panel = page.locator("[role=tabpanel] .diag-tab-error[role=alert]");
    await panel.waitFor();
    assert.equal(await panel.locator("button", { hasText: "Retry" }).count(), 1);
    // The rest of the window goes on.
    await page.keyboard.press("F1");
    await page.locator("[role=tab][aria-selected=true]", { hasText: "User guide" }).waitFor();
  });
});
