// What a terminal tab's program prints the moment it starts reaches the
// screen, once: an AI tool tab (the tool is a node stand-in in npm's layout,
// started by the dialog before its tab exists), a tool that prints and ends
// at once, and a local shell whose rc file prints.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 180_000 };

const TOOLS = {
  codex: {
    pkg: "@openai/codex", bin: "codex", version: "codex-cli 0.167.2", name: "Codex CLI",
    // Greets at once, then answers each line until "bye".
    body: [
      'console.log("stand-in ready");',
      'process.stdin.setEncoding("utf8");',
      'process.stdin.on("data", (text) => (text.includes("bye") ? process.exit(0) : console.log(`stand-in got ${text.trim()}`)));',
    ],
  },
  gemini: {
    pkg: "@google/gemini-cli", bin: "gemini", version: "0.72.0", name: "Gemini CLI",
    body: ['console.log("stand-in done");', "process.exit(0);"],
  },
};

function install(prefix, kind) {
  const tool = TOOLS[kind];
  const main = join(prefix, "lib", "node_modules", tool.pkg, "cli.js");
  mkdirSync(dirname(main), { recursive: true });
  writeFileSync(main, [
    "#!/usr/bin/env node",
    `if (process.argv.includes("--version")) { console.log(${JSON.stringify(tool.version)}); process.exit(0); }`,
    ...tool.body,
    "",
  ].join("\n"));
  chmodSync(main, 0o755);
  mkdirSync(join(prefix, "bin"), { recursive: true });
  symlinkSync(`../lib/node_modules/${tool.pkg}/cli.js`, join(prefix, "bin", tool.bin));
}

async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

const linesOf = async (page, text) => (await screen(page)).split("\n").filter((l) => l === text).length;

const calls = (commands, channel) => commands.filter((c) => c.command === "ipc" && c.payload?.channel === channel).map((c) => c.payload.args ?? []);

async function openTool(page, kind, work, first) {
  await runFromPalette(page, "Open agent CLI tab", "Tools: Open agent CLI tab");
  const dialog = page.getByRole("dialog", { name: "Open Agent CLI tab" });
  await dialog.locator("[role=radiogroup]").waitFor();
  await dialog.locator(`.cli-row input[value="${kind}"]`).check();
  if (first) {
    await page.evaluate((p) => window.__varnhelm_harness.invoke("harness_choose", { path: p }), work);
    await dialog.getByRole("button", { name: "Choose folder…" }).click();
    await dialog.getByLabel("I have read and understood the limits above").check();
  }
  await dialog.locator(".cli-folder", { hasText: work }).waitFor();
  const open = dialog.locator("[data-button=open]");
  await expectSoon(() => open.isEnabled(), true);
  await open.click();
  await dialog.waitFor({ state: "detached" });
  await page.locator("[role=tab][aria-selected=true]").filter({ hasText: TOOLS[kind].name }).waitFor();
}

describe("output printed at a program's start", () => {
  let harness;
  let root;
  let work;
  before(async () => {
    root = mkdtempSync(join(tmpdir(), "varnhelm-cli-output-"));
    work = join(root, "work");
    mkdirSync(work);
    const prefix = join(root, "npm");
    for (const kind of Object.keys(TOOLS)) install(prefix, kind);
    harness = await startHarness({
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" } },
      env: { NPM_CONFIG_PREFIX: prefix, PATH: `${dirname(process.execPath)}:/usr/bin:/bin` },
      testStreams: true,
    });
  });
  after(async () => {
    await harness?.stop();
    rmSync(root, { recursive: true, force: true });
  });

  test("a tool tab shows its tool's first line once, then runs; a tool that ended at once shows its line and the end", TEST, async (t) => {
    const { context, page, errors, commands } = await openFrame(harness);
    t.after(() => context.close());

    await openTool(page, "codex", work, true);
    await expectSoon(() => linesOf(page, "stand-in ready"), 1, "the tool's first line is on the screen");
    const [started] = calls(commands, "mcp:cliStart");
    assert.ok(started, "the dialog started the tool");
    await page.locator(".xterm-helper-textarea:visible").first().focus();
    await page.keyboard.type("hello\n");
    await expectSoon(async () => /^stand-in got hello$/m.test(await screen(page)), true, "the tool answers input");
    assert.equal(await linesOf(page, "stand-in ready"), 1, "the first line is shown once");

    await openTool(page, "gemini", work, false);
    await expectSoon(() => linesOf(page, "stand-in done"), 1, "the ended tool's line is on the screen");
    await page.getByRole("region", { name: TOOLS.gemini.name }).getByText("The agent has finished or the connection was lost.").waitFor();
    assert.deepEqual(errors, []);
  });

  test("a local shell shows what its rc file prints at once", TEST, async (t) => {
    // The harness's data folder is the shell's home.
    writeFileSync(join(harness.dataDir, ".bashrc"), "printf 'rc-ready\\n'\n");
    writeFileSync(join(harness.dataDir, ".bash_profile"), ". ~/.bashrc\n");
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.keyboard.press("Control+Shift+T");
    await page.locator("[role=tab][aria-selected=true]").filter({ hasText: "Local shell" }).waitFor();
    await expectSoon(() => linesOf(page, "rc-ready"), 1, "the rc file's line is on the screen");
    assert.deepEqual(errors, []);
  });
});
