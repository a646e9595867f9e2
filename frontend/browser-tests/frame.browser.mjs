// The frame's start on the real back end: window facts, the first render's
// language, the settings round trip, and the harness's token gate.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { choose, newContext, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };

async function eventually(check, what, timeout = 15_000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("frame start", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ locale: "ko_KR.UTF-8" });
  });
  after(() => harness.stop());

  test("a full window starts in the system's language with the welcome page", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());

    await page.locator(".welcome h1", { hasText: "Varnhelm" }).waitFor();
    // "system" with a Korean system locale gives the Korean interface.
    await page.locator(".welcome-tagline", { hasText: "여러 서버를 한 창에서 관리하세요" }).waitFor();
    // A full window (window:info answered "full") shows the rail and the sidebar.
    assert.equal(await page.locator(".app-frame-tabs").count(), 0);
    assert.equal(await page.locator(".titlebar-palette").count(), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem("varnhelm.language")), "ko");
    assert.deepEqual(errors, []);
  });

  test("a language chosen on the welcome page is saved by the back end and used from the next start", TEST, async (t) => {
    const first = await openFrame(harness);
    t.after(() => first.context.close());
    const watcher = await openFrame(harness);
    t.after(() => watcher.context.close());
    await watcher.page.locator(".welcome-tagline", { hasText: "여러 서버를 한 창에서 관리하세요" }).waitFor();

    await choose(first.page.locator(".welcome-language .dropdown"), "en");
    await first.page.locator(".welcome-tagline", { hasText: "Manage all your servers from one window" }).waitFor();
    await eventually(() => harness.settings()?.ui?.language === "en", "settings.json to hold the language");
    // The back end's "settings:changed" reaches the other page over its socket.
    await watcher.page.locator(".welcome-tagline", { hasText: "Manage all your servers from one window" }).waitFor();

    // A new profile has no stored language: the first render is Korean, and
    // the saved settings switch it to English.
    const second = await openFrame(harness);
    t.after(() => second.context.close());
    await second.page.locator(".welcome-tagline", { hasText: "Manage all your servers from one window" }).waitFor();
    assert.equal(await second.page.evaluate(() => localStorage.getItem("varnhelm.language")), "en");
    assert.deepEqual([...first.errors, ...watcher.errors, ...second.errors], []);
  });

  test("the harness refuses a page or a socket without its token", TEST, async (t) => {
    const context = await newContext();
    t.after(() => context.close());
    const page = await context.newPage();
    const response = await page.goto(harness.bareUrl);
    assert.equal(response.status(), 403);

    // Same origin as the harness, but the socket names a wrong token.
    const outcome = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const socket = new WebSocket(url);
          socket.onopen = () => resolve("open");
          socket.onerror = () => resolve("refused");
        }),
      harness.socketUrl("wrong"),
    );
    assert.equal(outcome, "refused");
  });
});

describe("window close", () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(() => harness.stop());

  test("the title bar's close button, with no session open, closes the window and ends the app", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".welcome").waitFor();
    await page.getByRole("button", { name: "Close window" }).click();
    let limit;
    const end = await Promise.race([
      harness.exited,
      new Promise((resolve) => (limit = setTimeout(() => resolve("still running"), 30_000))),
    ]);
    clearTimeout(limit);
    assert.deepEqual(end, { code: 0, signal: null });
    assert.deepEqual(
      harness.ops.filter((op) => ["closeRequested", "destroyed", "exit"].includes(op.op)).map((op) => op.op),
      ["closeRequested", "destroyed", "exit"],
    );
    assert.deepEqual(errors, []);
  });
});
