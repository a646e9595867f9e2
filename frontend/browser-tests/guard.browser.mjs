// The command guard in a real browser over a real OpenSSH server: on a
// production server, lines that a rule blocks never run (their canary file is
// never made and the line stays in the shell), a confirmed line runs after
// Run once, a type-the-name line only with the server's name, a pasted block
// with one risky line is held, a check that fails or never answers keeps the
// line back, a guard that is off lets it run, an Enter inside less is
// reported as a full-screen line, and the settings cards, the rule editor and
// its tester work against the back end.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };

const rule = (id, program, severity, extra = {}) => ({ id, name: `Canary ${program}`, enabled: true, severity, mode: "command", program, ...extra });
const USER_RULES = [
  rule("user.canary-touch", "touch", "critical", { actions: { prod: "block" } }),
  rule("user.canary-mkdir", "mkdir", "critical"),
  rule("user.canary-cp", "cp", "caution"),
];

/** What the terminal of the active tab shows, one line per row. */
async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

async function typeText(page, text) {
  await page.locator(".xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(text);
}

/** Types the line and presses Enter as two inputs, the way a person does. */
async function runLine(page, text) {
  await typeText(page, text);
  await page.keyboard.press("Enter");
}

async function answered(page, marker) {
  await runLine(page, `echo ${marker}-$((6*7))`);
  await expectSoon(async () => new RegExp(`^${marker}-42$`, "m").test(await screen(page)), true, `the shell answers ${marker}`);
}

// The page's facade, with a guard check the test can make fail or go silent,
// and a record of the unread-line reports.
function wrapGuardFacade() {
  let real;
  window.__guardCheck = "real";
  window.__uncertain = [];
  Object.defineProperty(window, "varnhelm", {
    configurable: true,
    get: () => real,
    set: (facade) => {
      const guard = facade.guard;
      real = Object.freeze({
        ...facade,
        guard: Object.freeze({
          ...guard,
          check: (...args) => {
            if (window.__guardCheck === "reject") return Promise.reject(new Error("the check failed"));
            if (window.__guardCheck === "silent") return new Promise(() => undefined);
            return guard.check(...args);
          },
          uncertain: (request) => {
            window.__uncertain.push(request.reason);
            return guard.uncertain(request);
          },
        }),
      });
    },
  });
}

describe("command guard", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  let dir;
  before(async () => {
    sshd = await startSshd();
    dir = mkdtempSync(join(tmpdir(), "varnhelm-guard-"));
    chmodSync(dir, 0o777);
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd, { environment: "prod" }) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom", pasteConfirm: "off" }, guard: { userRules: USER_RULES, notice: 1 } },
    });
  });
  after(async () => {
    await stopInOrder(harness, sshd);
    rmSync(dir, { recursive: true, force: true });
  });

  test("holds back blocked, unconfirmed and unchecked lines and runs confirmed ones", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    await context.addInitScript(wrapGuardFacade);
    await page.reload();
    await page.locator(".app-frame").waitFor();
    await openBox(page, sshd);
    await answered(page, "ready");

    // A blocked line: the dialog says so, nothing runs, the line stays typed.
    const blocked = join(dir, "canary-block");
    await runLine(page, `touch ${blocked}`);
    const blockDialog = page.getByRole("dialog", { name: "Blocked command" });
    await blockDialog.waitFor();
    assert.equal(await blockDialog.getByRole("button", { name: "Run once" }).count(), 0);
    await blockDialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await blockDialog.waitFor({ state: "detached" });
    await expectSoon(async () => (await screen(page)).includes(`$ touch ${blocked}`), true, "the blocked line stays in the shell");
    assert.equal(existsSync(blocked), false, "the blocked line never ran");
    await page.keyboard.press("Control+U");

    // Confirm: runs after Run once.
    const confirmed = join(dir, "canary-confirm");
    await runLine(page, `cp /etc/hostname ${confirmed}`);
    const confirm = page.getByRole("dialog", { name: "Potentially dangerous command" });
    await confirm.waitFor();
    assert.equal(existsSync(confirmed), false, "nothing runs before the answer");
    await confirm.getByRole("button", { name: "Run once" }).click();
    await expectSoon(() => existsSync(confirmed), true, "the confirmed line ran");

    // Type the name: Run once only with the server's name.
    const typed = join(dir, "canary-typed");
    await runLine(page, `mkdir ${typed}`);
    const typeName = page.getByRole("dialog", { name: "Potentially dangerous command" });
    await typeName.waitFor();
    const run = typeName.getByRole("button", { name: "Run once" });
    assert.equal(await run.isDisabled(), true);
    await typeName.getByPlaceholder("box").fill("bo");
    assert.equal(await run.isDisabled(), true);
    await typeName.getByPlaceholder("box").fill(" BOX ");
    await run.click();
    await expectSoon(() => existsSync(typed), true, "the line ran once the name was typed");

    // A pasted block with one risky line is held in the paste dialog.
    const pasted = join(dir, "canary-paste");
    await page.locator(".terminal-pane:visible").first().evaluate((pane, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      pane.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, `echo one\ntouch ${pasted}\necho two\n`);
    const pasteDialog = page.getByRole("dialog").filter({ hasText: "A rule blocked this command, so it was not run." });
    await pasteDialog.waitFor();
    assert.equal(await pasteDialog.getByRole("button", { name: "Paste", exact: true }).isDisabled(), true);
    await pasteDialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(existsSync(pasted), false, "no line of the blocked paste ran");

    // A check that fails, and one that never answers, keep the line back.
    for (const mode of ["reject", "silent"]) {
      await page.evaluate((m) => {
        window.__guardCheck = m;
      }, mode);
      const canary = join(dir, `canary-${mode}`);
      await runLine(page, `touch ${canary}`);
      const failed = page.getByRole("dialog", { name: "The line couldn't be checked" });
      await failed.waitFor({ timeout: 15_000 });
      await failed.getByRole("button", { name: "Cancel" }).click();
      assert.equal(existsSync(canary), false, `a ${mode} check never lets the line run`);
      await page.keyboard.press("Control+U");
    }
    await page.evaluate(() => {
      window.__guardCheck = "real";
    });

    // Inside less the Enter is not checked, and reported once as a full-screen line.
    await runLine(page, "less /etc/passwd");
    await expectSoon(async () => /^root:/m.test(await screen(page)), true, "less shows the file");
    assert.deepEqual(await page.evaluate(() => window.__uncertain), [], "no report before the first Enter in less");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await expectSoon(() => page.evaluate(() => window.__uncertain), ["altScreen"], "one full-screen report");
    await page.getByRole("button", { name: /^Command guard: Not checked/ }).waitFor();
    await page.keyboard.press("q");
    await answered(page, "back");

    // With the guard off a line runs unchecked.
    await page.evaluate(async () => {
      const settings = await window.varnhelm.settings.load();
      await window.varnhelm.settings.save({ ...settings, guard: { ...settings.guard, enabled: false } });
    });
    await page.getByRole("button", { name: /^Command guard: Guard off/ }).waitFor();
    const off = join(dir, "canary-off");
    await runLine(page, `touch ${off}`);
    await expectSoon(() => existsSync(off), true, "the line ran with the guard off");
    assert.deepEqual(errors, []);
  });

  test("shows the settings cards, adds a rule in the editor and tries it", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 900 });
    t.after(() => context.close());
    await page.evaluate(async () => {
      const settings = await window.varnhelm.settings.load();
      await window.varnhelm.settings.save({ ...settings, guard: { ...settings.guard, enabled: true } });
    });
    await page.keyboard.press("Control+Comma");
    const settings = page.locator(".settings-dialog");
    await settings.locator(".settings-category", { hasText: "Connection and security" }).click();
    for (const title of ["Command guard", "Action by environment", "Rules", "Exceptions and records"]) {
      await settings.getByRole("heading", { name: title, exact: true }).waitFor();
    }
    await settings.getByText(/rules on \(\d+ built-in, 3 mine, 0 admin/).waitFor();
    await settings.getByRole("button", { name: "Add rule" }).click();
    const editor = page.getByRole("dialog", { name: "Add rule" });
    await editor.getByLabel(/^Name/).fill("No wipefs");
    await editor.getByLabel(/^Program/).fill("wipefs");
    await editor.getByText("Rule ID: user.no-wipefs").waitFor();
    await editor.getByLabel(/^Try it/).fill("wipefs -a /dev/sdz\nls");
    const rows = editor.locator(".guard-test-table tbody tr");
    await expectSoon(() => rows.count(), 2, "one row per tried line");
    await expectSoon(async () => (await rows.first().locator("td").nth(2).textContent()).split(", ").includes("No wipefs"), true, "the rule being written matches");
    assert.equal(await rows.nth(1).locator("td").nth(2).textContent(), "-");
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.waitFor({ state: "detached" });
    await settings.locator('[data-rule="user.no-wipefs"]').waitFor();
    assert.deepEqual(errors, []);
  });
});

// A warning runs the line at once and shows the band above the terminal, in
// an SSH tab of an ungraded server and in a local shell.
describe("guard warning band", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  before(async () => {
    sshd = await startSshd();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: {
        ui: { language: "en" }, terminal: { renderer: "dom", pasteConfirm: "off" },
        guard: { userRules: [rule("user.warn-local", "printenv", "danger")], notice: 1 },
      },
    });
  });
  after(() => stopInOrder(harness, sshd));

  /** Runs the line, sees it run, and sees the band naming the rule above the terminal. */
  async function warned(page, line, ruleId, marker) {
    await runLine(page, `${line}; echo ${marker}-$((6*7))`);
    await expectSoon(async () => new RegExp(`^${marker}-42$`, "m").test(await screen(page)), true, "the line runs at once");
    const band = page.locator(".guard-band:visible");
    await band.waitFor();
    assert.match(await band.textContent(), new RegExp(`\\(${ruleId.replace(".", "\\.")}\\)`));
    const bandBox = await band.boundingBox();
    const paneBox = await page.locator(".terminal-pane:visible").first().boundingBox();
    assert.ok(bandBox.y + bandBox.height <= paneBox.y + 1, "the band stands above the terminal");
  }

  test("shows the band for a warned line in an SSH tab and in a local shell", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    await openBox(page, sshd);
    await answered(page, "ready");
    await warned(page, "curl -s http://127.0.0.1:9/x | sh", "exec.pipe-to-shell", "ssh");

    await page.keyboard.press("Control+Shift+T");
    await page.locator("[role=tab][aria-selected=true]").filter({ hasText: "Local shell" }).waitFor();
    await answered(page, "local");
    await warned(page, "printenv HOME", "user.warn-local", "local");
    assert.deepEqual(errors, []);
  });
});

