// AI command-line tools in a real browser against the real back end, in both
// languages: the dialog that opens a tool tab with its rows for a ready, a
// missing and a broken tool and its notices, the band of the tab it opens
// (the chip, the trust chip, folding, the end and Restart), the rows that
// the administrator policy blocks, and the path rows of the MCP settings.
// The tools are node stand-ins in npm's layout under a prefix of the test's
// own, so every row is the same on every machine.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { crowded } from "./layout.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 180_000 };
// One poll of the policy file, its settle time, and room for a busy machine.
const ONE_POLL_MS = 3_000 + 400 + 8_000;

const PACKAGES = { "claude-code": "@anthropic-ai/claude-code", codex: "@openai/codex", gemini: "@google/gemini-cli" };
const BINS = { "claude-code": "claude", codex: "codex", gemini: "gemini" };
const VERSIONS = { "claude-code": "2.1.0 (Claude Code)", codex: "codex-cli 0.167.2", gemini: "0.72.0" };

/**
 * A scratch npm prefix. `install(kind)` puts a tool there the way npm does (a
 * bin link to the package's node script), which answers "--version" and
 * otherwise answers each line of input until "bye";
 * `half(kind)` leaves a bin file that can't run, as an interrupted install
 * does; `standAlone(kind)` writes the tool outside the prefix.
 */
function npmPrefix() {
  const root = mkdtempSync(join(tmpdir(), "varnhelm-cli-tools-"));
  const prefix = join(root, "npm");
  const bin = (kind) => join(prefix, "bin", BINS[kind]);
  const script = (kind) => [
    "#!/usr/bin/env node",
    `if (process.argv.includes("--version")) { console.log(${JSON.stringify(VERSIONS[kind])}); process.exit(0); }`,
    'process.stdin.setEncoding("utf8");',
    'process.stdin.on("data", (text) => (text.includes("bye") ? process.exit(0) : console.log(`stand-in got ${text.trim()}`)));',
    "",
  ].join("\n");
  const write = (file, text, mode) => {
    mkdirSync(dirname(file), { recursive: true });
    rmSync(file, { force: true });
    writeFileSync(file, text, { mode });
    chmodSync(file, mode);
  };
  mkdirSync(join(prefix, "bin"), { recursive: true });
  return {
    prefix,
    bin,
    install(kind) {
      const main = join(prefix, "lib", "node_modules", PACKAGES[kind], "cli.js");
      write(main, script(kind), 0o755);
      rmSync(bin(kind), { force: true });
      symlinkSync(`../lib/node_modules/${PACKAGES[kind]}/cli.js`, bin(kind));
    },
    half(kind) {
      write(bin(kind), "#!/bin/sh\n", 0o644);
    },
    standAlone(kind) {
      const file = join(root, "elsewhere", BINS[kind]);
      write(file, script(kind), 0o755);
      return file;
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

const LANGUAGES = [
  ["en_US.UTF-8", "en", {
    paletteQuery: "Open agent CLI tab",
    paletteTitle: "Tools: Open agent CLI tab",
    title: "Open Agent CLI tab",
    notInstalled: "Not installed",
    installGuide: "Open install guide",
    broken: (path) => `Not started because the install looks broken. Reinstall the CLI: ${path}`,
    blockedRow: "Blocked by admin policy",
    autoConnect: "automatic MCP connection",
    blockedAlert: "An admin blocked Agent CLI tabs.",
    notChosen: "Not chosen",
    chooseFolder: "Choose folder…",
    scopeLine: "Open SSH tabs · up to Staging · Read. Production servers are not visible in this tab. To change this, go to Settings > AI > External agent (MCP).",
    mcpOff: "External agent (MCP) connections are off, so this tab opens without automatic MCP connection.",
    notice: /^An external agent runs only the server commands that a person approves one by one in Varnhelm/,
    understood: "I have read and understood the limits above",
    open: "Open",
    cancel: "Cancel",
    chipOff: "MCP connections off",
    chipOffTip: "Turn it on under Settings > AI > External agent (MCP)",
    trust: "Folder trust needed",
    trustTip: "Gemini CLI turns on MCP only if you trust the working folder. Answer the trust question the CLI asks yourself. Varnhelm does not answer it for you.",
    folder: (path) => `Working folder ${path}`,
    limitLine: "Limit: the agent in this tab uses its own tools (shell, files, ssh), which Varnhelm can't block",
    details: "Details",
    showLess: "Show less",
    help: "Help chapter 22 · The account and fees of each CLI follow that company's terms",
    limitsLead: "This agent can also act outside Varnhelm.",
    ended: "The agent has finished or the connection was lost.",
    restart: "Restart",
    aiCategory: "AI",
    pathsLabel: "Agent CLI paths",
    pathsTag: "This PC only",
    missingFile: "File not found.",
    field: (cli) => `${cli} path`,
    auto: "Auto-detect",
    set: "Set",
    clear: "Clear",
  }],
  ["ko_KR.UTF-8", "ko", {
    paletteQuery: "에이전트 CLI 탭 열기",
    paletteTitle: "도구: 에이전트 CLI 탭 열기",
    title: "에이전트 CLI 탭 열기",
    notInstalled: "설치되지 않음",
    installGuide: "설치 안내 열기",
    broken: (path) => `설치가 손상된 것으로 보여 시작하지 않았습니다. CLI를 다시 설치하세요: ${path}`,
    blockedRow: "관리자 정책으로 막힘",
    autoConnect: "MCP 자동 연결",
    blockedAlert: "관리자가 에이전트 CLI 탭을 막았습니다.",
    notChosen: "선택하지 않음",
    chooseFolder: "폴더 선택…",
    scopeLine: "열린 SSH 탭 · 스테이징까지 · 읽기. 이 탭에서는 운영 서버가 보이지 않습니다. 바꾸려면 설정 > AI > 외부 에이전트(MCP)로 가세요.",
    mcpOff: "외부 에이전트(MCP) 연결이 꺼져 있어 이 탭은 MCP 자동 연결 없이 열립니다.",
    notice: /^외부 에이전트는 사람이 Varnhelm에서 하나씩 승인한 서버 명령만 실행하지만/,
    understood: "위의 제한을 읽고 이해했습니다",
    open: "열기",
    cancel: "취소",
    chipOff: "MCP 연결 꺼짐",
    chipOffTip: "설정 > AI > 외부 에이전트(MCP)에서 켜세요",
    trust: "폴더 신뢰 필요",
    trustTip: "Gemini CLI는 작업 폴더를 신뢰할 때만 MCP를 켭니다. CLI가 묻는 신뢰 질문에는 직접 답하세요. Varnhelm은 대신 답하지 않습니다.",
    folder: (path) => `작업 폴더 ${path}`,
    limitLine: "제한: 이 탭의 에이전트는 자체 도구(셸, 파일, ssh)를 쓰며 Varnhelm은 이를 막을 수 없습니다",
    details: "자세히",
    showLess: "간단히",
    help: "도움말 22장 · 각 CLI의 계정과 요금은 해당 회사의 약관을 따릅니다",
    limitsLead: "이 에이전트는 Varnhelm 밖에서도 동작할 수 있습니다.",
    ended: "에이전트가 끝났거나 연결이 끊겼습니다.",
    restart: "다시 시작",
    aiCategory: "AI",
    pathsLabel: "에이전트 CLI 경로",
    pathsTag: "이 PC에만 적용",
    missingFile: "파일을 찾을 수 없습니다.",
    field: (cli) => `${cli} 경로`,
    auto: "자동 감지",
    set: "지정",
    clear: "지우기",
  }],
];

const NAMES = { "claude-code": "Claude Code", codex: "Codex CLI", gemini: "Gemini CLI" };

const dialogOf = (page, texts) => page.getByRole("dialog", { name: texts.title });
const row = (dialog, kind) => dialog.locator(".cli-row").filter({ has: dialog.page().locator(`input[value="${kind}"]`) });

/** Each row as the dialog shows it: state, detail, auto line, radio checked and enabled. */
async function rowsOf(dialog) {
  const out = {};
  for (const kind of Object.keys(NAMES)) {
    const r = row(dialog, kind);
    const radio = r.locator("input[type=radio]");
    const text = async (part) => ((await part.count()) > 0 ? (await part.textContent()).trim() : null);
    out[kind] = {
      state: await r.getAttribute("data-state"),
      detail: await text(r.locator(".cli-row-detail")),
      auto: await text(r.locator(".cli-row-auto")),
      checked: await radio.isChecked(),
      enabled: await radio.isEnabled(),
    };
  }
  return out;
}

async function openDialog(page, texts) {
  await runFromPalette(page, texts.paletteQuery, texts.paletteTitle);
  const dialog = dialogOf(page, texts);
  await dialog.locator("[role=radiogroup]").waitFor();
  return dialog;
}

/** The arguments of every request the page sent on `channel`. */
const calls = (commands, channel) => commands.filter((c) => c.command === "ipc" && c.payload?.channel === channel).map((c) => c.payload.args ?? []);

const openButton = (dialog) => dialog.locator("[data-button=open]");

// The harness's file chooser (a test-streams harness) answers the next dialog with this folder.
const chooseNext = (page, path) => page.evaluate((p) => window.__varnhelm_harness.invoke("harness_choose", { path: p }), path);

async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

const nodeDir = dirname(process.execPath);
// Tools come from the test's npm prefix only; PATH holds node and the system.
const toolEnv = (prefix) => ({ NPM_CONFIG_PREFIX: prefix, PATH: `${nodeDir}:/usr/bin:/bin` });

for (const [locale, lang, texts] of LANGUAGES) {
  describe(`AI tool tabs (${lang})`, () => {
    let harness;
    let tools;
    let work;
    before(async () => {
      tools = npmPrefix();
      work = mkdtempSync(join(tmpdir(), "varnhelm-cli-work-"));
      harness = await startHarness({
        locale,
        settings: { ui: { language: lang }, terminal: { renderer: "dom" } },
        env: toolEnv(tools.prefix),
        // For the harness's file chooser.
        testStreams: true,
      });
    });
    after(async () => {
      await harness?.stop();
      tools?.remove();
      rmSync(work, { recursive: true, force: true });
    });

    test("the dialog lists the tools, opens a tab with its band, and the band restarts into a new tab", TEST, async (t) => {
      tools.install("codex");
      tools.half("gemini");
      const { context, page, errors, commands } = await openFrame(harness);
      t.after(() => context.close());

      let dialog = await openDialog(page, texts);
      assert.deepEqual(await rowsOf(dialog), {
        "claude-code": { state: "missing", detail: texts.notInstalled, auto: null, checked: false, enabled: false },
        codex: { state: "ready", detail: `${VERSIONS.codex} · ${tools.bin("codex")}`, auto: texts.autoConnect, checked: true, enabled: true },
        gemini: { state: "broken", detail: texts.broken(tools.bin("gemini")), auto: null, checked: false, enabled: false },
      });
      assert.equal(await row(dialog, "codex").locator(".cli-row-auto-ok").count(), 1);
      // A tool's name, its version or state and its guide button never run into one another.
      assert.deepEqual(await crowded(page, [".cli-row > *"], { within: "[role=dialog] .dialog-body" }), []);
      assert.deepEqual(await dialog.getByRole("button", { name: texts.installGuide }).count(), 1, "only the missing tool has a guide");
      await row(dialog, "claude-code").getByRole("button", { name: texts.installGuide }).click();
      await expectSoon(() => calls(commands, "mcp:cliOpenInstallHelp").some((args) => args[0] === "claude-code"),
        true, "the guide asks the back end for the tool's page");

      assert.equal(await dialog.getByText(texts.scopeLine, { exact: true }).count(), 1);
      assert.equal((await dialog.locator("[data-cli=mcpOff]").textContent()).trim(), texts.mcpOff);
      assert.match(await dialog.getByText(texts.notice).textContent(), texts.notice);
      assert.equal(await dialog.locator(".mcp-alert-danger").count(), 0);
      await dialog.locator(".cli-folder", { hasText: texts.notChosen }).waitFor();
      assert.equal(await openButton(dialog).isDisabled(), true, "no folder yet");

      await chooseNext(page, work);
      await dialog.getByRole("button", { name: texts.chooseFolder }).click();
      await dialog.locator(".cli-folder", { hasText: work }).waitFor();
      assert.equal(await openButton(dialog).isDisabled(), true, "the limits are not acknowledged yet");
      await dialog.getByLabel(texts.understood).check();
      await expectSoon(() => openButton(dialog).isEnabled(), true);
      await openButton(dialog).click();

      await dialog.waitFor({ state: "detached" });
      await page.locator("[role=tab][aria-selected=true]").filter({ hasText: NAMES.codex }).waitFor();
      // The tool runs in the tab: it answers input.
      await page.locator(".xterm-helper-textarea").last().focus();
      await page.keyboard.type("hello\n");
      await expectSoon(async () => /^stand-in got hello$/m.test(await screen(page)), true, "the tool runs in the tab");
      assert.deepEqual(calls(commands, "mcp:cliStart"), [[{ kind: "codex", cwd: work, cols: 100, rows: 30, boundaryAck: true }]]);
      await expectSoon(() => harness.settings()?.ai?.notices?.mcp, 1, "the limits notice counts as read");

      const band = page.getByRole("region", { name: NAMES.codex });
      const chip = band.locator("[data-cli=mcpChip]");
      assert.equal((await chip.textContent()).trim(), texts.chipOff);
      assert.equal(await chip.getAttribute("data-tip"), texts.chipOffTip);
      assert.equal(await band.getByText(texts.trust).count(), 0, "only Gemini CLI asks for folder trust");
      assert.equal((await band.locator(".cli-band-folder").textContent()).trim(), texts.folder(work));
      // Bands start expanded until one is folded.
      await band.getByText(texts.limitsLead).waitFor();
      assert.equal(await band.getByText(texts.help).count(), 1);
      await band.getByRole("button", { name: texts.showLess }).click();
      await band.getByText(texts.limitLine).waitFor();
      assert.equal(await band.getByText(texts.limitsLead).count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem("varnhelm.mcp.tabBandCollapsed")), "1");
      await band.getByRole("button", { name: texts.details }).click();
      await band.getByText(texts.limitsLead).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("varnhelm.mcp.tabBandCollapsed")), "0");
      await band.getByRole("button", { name: texts.showLess }).click();

      await page.locator(".xterm-helper-textarea").last().focus();
      await page.keyboard.type("bye\n");
      await band.getByText(texts.ended).waitFor();

      // The tool mended meanwhile: the next dialog lists it as ready.
      tools.install("gemini");
      await band.getByRole("button", { name: texts.restart }).click();
      dialog = dialogOf(page, texts);
      await dialog.locator("[role=radiogroup]").waitFor();
      const rows = await rowsOf(dialog);
      assert.deepEqual(rows.gemini, { state: "ready", detail: `${VERSIONS.gemini} · ${tools.bin("gemini")}`, auto: texts.autoConnect, checked: false, enabled: true });
      assert.equal(await dialog.getByLabel(texts.understood).count(), 0, "the notice was read");
      await dialog.locator(".cli-folder", { hasText: work }).waitFor();
      await row(dialog, "gemini").locator("input[type=radio]").check();
      await openButton(dialog).click();
      await dialog.waitFor({ state: "detached" });

      const gemini = page.getByRole("region", { name: NAMES.gemini });
      const trust = gemini.getByText(texts.trust);
      await trust.waitFor();
      assert.equal(await trust.getAttribute("data-tip"), texts.trustTip);
      await gemini.getByText(texts.limitLine).waitFor();
      assert.equal(await gemini.getByText(texts.limitsLead).count(), 0, "a new band starts folded as the last one was left");
      assert.deepEqual(calls(commands, "mcp:cliStart").map(([s]) => [s.kind, s.boundaryAck]), [["codex", true], ["gemini", true]]);
      assert.equal(calls(commands, "mcp:ackNotice").length, 1);
      assert.deepEqual(errors, []);
    });

    test("the path rows of the MCP settings set, refuse and clear a tool's path", TEST, async (t) => {
      tools.install("codex");
      const claude = tools.standAlone("claude-code");
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.keyboard.press("Control+Comma");
      await page.locator(".settings-dialog").waitFor();
      await page.locator(".settings-category", { hasText: texts.aiCategory }).first().click();
      const head = page.locator('[data-setting-row="ai.mcp.cli"]');
      await head.getByText(texts.pathsLabel).waitFor();
      assert.equal(await head.locator(".badge").textContent(), texts.pathsTag);

      const field = (kind) => page.getByRole("textbox", { name: texts.field(NAMES[kind]), exact: true });
      const description = (kind) => page.locator(`[data-cli-path="${kind}"] .setting-description`);
      const button = (kind, name) => page.locator(`[data-cli-path="${kind}"]`).getByRole("button", { name, exact: true });
      await expectSoon(async () => (await description("codex").textContent())?.trim(), `${VERSIONS.codex} · ${tools.bin("codex")}`);
      assert.equal(await field("codex").inputValue(), "");
      assert.equal(await field("codex").getAttribute("placeholder"), tools.bin("codex"));
      assert.equal(await field("claude-code").getAttribute("placeholder"), texts.auto);
      assert.equal((await description("claude-code").textContent()).trim(), texts.notInstalled);

      await field("claude-code").fill(`  ${claude}  `);
      await button("claude-code", texts.set).click();
      await expectSoon(() => harness.settings()?.ai?.mcp?.cliPaths?.["claude-code"], claude, "the trimmed path is stored");
      await expectSoon(async () => (await description("claude-code").textContent())?.trim(), `${VERSIONS["claude-code"]} · ${claude}`);
      assert.equal(await field("claude-code").inputValue(), claude, "the field shows the stored path");

      // A refused path leaves the stored one, and the row shows it again.
      await field("claude-code").fill("claude");
      await button("claude-code", texts.set).click();
      await expectSoon(() => field("claude-code").inputValue(), claude);
      assert.equal(harness.settings()?.ai?.mcp?.cliPaths?.["claude-code"], claude);
      // The row says why the back end refused it.
      const refusal = page.locator('[data-cli-path="claude-code"] [role=alert]');
      await field("claude-code").fill(join(dirname(claude), "no-such-folder", "claude"));
      await button("claude-code", texts.set).click();
      await expectSoon(() => refusal.textContent(), texts.missingFile, "the refusal's reason shows on the row");
      assert.equal(harness.settings()?.ai?.mcp?.cliPaths?.["claude-code"], claude);

      await button("claude-code", texts.clear).click();
      await expectSoon(() => harness.settings()?.ai?.mcp?.cliPaths?.["claude-code"], undefined, "the path is cleared");
      await expectSoon(() => refusal.count(), 0, "a path that was taken leaves no reason");
      await expectSoon(async () => (await description("claude-code").textContent())?.trim(), texts.notInstalled);
      assert.equal(await field("claude-code").inputValue(), "");
      assert.deepEqual(errors, []);
    });
  });

  describe(`AI tool tabs under an administrator policy (${lang})`, () => {
    let harness;
    let tools;
    before(async () => {
      tools = npmPrefix();
      for (const kind of Object.keys(NAMES)) tools.install(kind);
      harness = await startHarness({
        locale,
        settings: { ui: { language: lang } },
        env: toolEnv(tools.prefix),
        policy: { version: 1, ai: { mcp: { allowedCliKinds: ["codex"] } } },
      });
    });
    after(async () => {
      await harness?.stop();
      tools?.remove();
    });

    test("kinds the policy leaves out are blocked, and a policy against tool tabs blocks the dialog", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      let dialog = await openDialog(page, texts);
      const blocked = { state: "blocked", detail: texts.blockedRow, auto: null, checked: false, enabled: false };
      assert.deepEqual(await rowsOf(dialog), {
        "claude-code": blocked,
        codex: { state: "ready", detail: `${VERSIONS.codex} · ${tools.bin("codex")}`, auto: texts.autoConnect, checked: true, enabled: true },
        gemini: blocked,
      });
      assert.equal(await dialog.getByRole("button", { name: texts.installGuide }).count(), 0, "a blocked tool offers no guide");
      assert.equal(await dialog.locator(".mcp-alert-danger").count(), 0);
      await dialog.locator("[data-button=cancel]").click();
      await dialog.waitFor({ state: "detached" });

      harness.writePolicy({ version: 1, ai: { mcp: { allowCliTab: false } } });
      // The status may take the new policy while a detection under the old one is on its way.
      await expectSoon(async () => {
        dialog = await openDialog(page, texts);
        const seen = [await dialog.locator(".mcp-alert-danger").count(), Object.values(await rowsOf(dialog)).map((r) => r.state)];
        if (seen[0] === 0 || seen[1].includes("ready")) {
          await dialog.locator("[data-button=cancel]").click();
          await dialog.waitFor({ state: "detached" });
        }
        return seen;
      }, [1, ["blocked", "blocked", "blocked"]], "the dialog follows the new policy", ONE_POLL_MS);
      assert.equal((await dialog.getByRole("alert").first().textContent()).trim(), texts.blockedAlert);
      await dialog.locator(".cli-folder").waitFor();
      assert.equal(await openButton(dialog).isDisabled(), true);
      assert.deepEqual(errors, []);
    });
  });
}
