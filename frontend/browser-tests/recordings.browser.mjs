// Session recordings in a real browser against a real OpenSSH server: a
// recorded bash session with shell integration marks (PROMPT_COMMAND, PS0)
// shows its REC mark, is listed, filtered, grouped and searched by content
// (with Stop), plays with seeking and speeds, lists its commands with their
// exit codes and exports them as CSV; a recording folder that cannot be
// written raises the write-error banner.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };
const OTHER_FILES = 120;

/** Old recordings of a server that is gone, each with the searched text, so that a content search takes a while. */
function writeOtherRecordings(folder) {
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const filler = JSON.stringify([0.5, "o", `${"x".repeat(200)}\r\n`]);
  for (let i = 0; i < OTHER_FILES; i++) {
    const name = `2020-01-01_${String(100000 + i)}_old_${i.toString(16).padStart(8, "0")}.cast`;
    const header = { version: 2, width: 80, height: 24, timestamp: 1577836800 + i, "x-varnhelm": { serverId: "s-gone", serverName: "old", host: "10.9.9.9", username: "", connId: "", includesInput: false, startedAt: (1577836800 + i) * 1000 } };
    const lines = [JSON.stringify(header), ...Array.from({ length: 2000 }, () => filler), JSON.stringify([1, "o", "marker-one\r\n"])];
    writeFileSync(join(folder, name), `${lines.join("\n")}\n`, { mode: 0o600 });
  }
}

/** The rows of the xterm screen inside `root`, as text. */
function screenText(locator) {
  return locator.locator(".xterm-rows").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

async function typeLine(page, text) {
  await page.locator(".pane-content:visible .xterm-helper-textarea, .xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(`${text}\n`);
}

/** Types a command at the integrated prompt and waits for the prompt after it. */
async function typeCommand(page, text) {
  const prompts = () => page.locator(".pane-content:visible .xterm-rows").first().evaluate((r) => r.textContent.split("@box:").length);
  const before = await prompts();
  await typeLine(page, text);
  await expectSoon(async () => (await prompts()) > before, true, `the prompt after ${text}`);
}

const INTEGRATION = String.raw`PS1='\[\e]133;A\a\]\u@box:\w\$ \[\e]133;B\a\]'; PS0='\e]133;C\a'; PROMPT_COMMAND='printf "\e]133;D;%s\a" $?'`;

describe("session recordings", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  before(async () => {
    sshd = await startSshd();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, recording: { defaultOn: true, includeInput: true, retentionDays: 0 } },
    });
    writeOtherRecordings(join(harness.dataDir, "data", "logs", "sessions"));
  });
  after(() => stopInOrder(harness, sshd));

  test("records a session, lists, searches, plays and lists its commands; a folder that fails shows the banner", TEST, async (t) => {
    const { context, page, errors, commands, settled } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());

    await openBox(page, sshd);
    await typeLine(page, "exec bash --norc --noprofile");
    await typeLine(page, INTEGRATION);
    // Each command waits for the next prompt: what is typed ahead while a
    // command runs is echoed by the terminal before the shell's marks.
    for (const command of ["echo one-$((40+2))", "false", "ls / >/dev/null"]) await typeCommand(page, command);
    await expectSoon(() => page.locator(".pane-content:visible .xterm-rows").first().evaluate((r) => r.textContent.includes("one-42")), true, "the shell answers");

    // The live session's tab and the status bar show the recording.
    await page.locator("[role=tab][aria-selected=true] .tab-rec").waitFor();
    await page.getByRole("button", { name: /Session recording in progress/ }).click();
    const list = page.locator(".logs-recordings");
    await list.waitFor();
    const boxRow = list.locator("tr.rec-row", { hasText: "vhbrowser" });
    await expectSoon(() => boxRow.locator("td").nth(2).textContent(), "Recording", "listed while recording");

    // End the session so that its recording is complete.
    await page.locator("[role=tab]", { hasText: "box" }).first().click();
    await typeLine(page, "exit");
    await page.locator("[role=tab]", { hasText: "Logs and audit" }).click();
    await list.getByRole("button", { name: "Refresh" }).click();
    await expectSoon(async () => /^\d\d:\d\d$/.test((await boxRow.locator("td").nth(2).textContent()) ?? ""), true, "the ended recording has a length");

    // Grouping by server: the catalogue's server and the deleted one.
    await expectSoon(() => list.locator("tbody.rec-group").evaluateAll((groups) => groups.map((g) => g.dataset.server)), ["s-box", "s-gone"], "groups by name");
    assert.match(await list.locator(".rec-group-header", { hasText: "old" }).textContent(), /Deleted/);
    await choose(list.getByRole("combobox", { name: "Grouping" }), "none");
    await expectSoon(() => list.locator(".rec-group-header").count(), 0, "no groups");
    await expectSoon(() => harness.settings()?.ui?.recGroupBy, "none", "the grouping is saved");

    // Filters.
    const filter = list.getByRole("searchbox", { name: "Filter by server, user or file" });
    await filter.fill("no such thing");
    await list.getByText("No recordings match the conditions").waitFor();
    await filter.fill("vhbrowser");
    await expectSoon(() => list.locator("tr.rec-row").count(), 1, "the text filter keeps the box recording");
    await filter.fill("");
    await choose(list.getByRole("combobox", { name: "Status" }), "yes");
    await list.getByText("No recordings match the conditions").waitFor();
    await list.getByRole("button", { name: "Reset filters" }).click();
    await expectSoon(() => list.locator("tr.rec-row").count(), OTHER_FILES + 1, "every recording again");

    // Content search, stopped part of the way through the old recordings.
    const query = list.getByRole("searchbox", { name: "Content" });
    await query.fill("one-42");
    await list.getByRole("button", { name: "Search recording content" }).click();
    await expectSoon(() => boxRow.locator(".rec-hit .badge").textContent().catch(() => null), "1", "the hit in the box recording");
    // The fourth file's request is held back until Stop, so that the search cannot end first.
    await page.evaluate(() => {
      const send = WebSocket.prototype.send;
      let searched = 0;
      window.heldSearches = [];
      window.plainSend = send;
      WebSocket.prototype.send = function (data) {
        const message = typeof data === "string" && data.includes("logs:searchRecording") ? JSON.parse(data) : null;
        if (message?.command === "logs:searchRecording" && ++searched > 3) {
          window.heldSearches.push(() => send.call(this, data));
          return;
        }
        send.call(this, data);
      };
    });
    await query.fill("marker-ONE");
    await list.getByRole("button", { name: "Search recording content" }).click();
    await expectSoon(async () => Number(/^(\d+)\//.exec((await list.locator(".rec-progress").textContent().catch(() => "")) ?? "")?.[1] ?? 0) >= 3, true, "the search is under way");
    await list.getByRole("button", { name: "Stop" }).click();
    await page.evaluate(() => {
      WebSocket.prototype.send = window.plainSend;
      for (const release of window.heldSearches.splice(0)) release();
    });
    await settled();
    const found = Number(/found in (\d+) recordings/.exec(await list.locator(".rec-hits").textContent())[1]);
    assert.ok(found > 0 && found < OTHER_FILES, `a stopped search keeps what it found (${found})`);
    await list.getByRole("button", { name: "Clear search" }).click();

    // Play, seek and speeds.
    await query.fill("one-42");
    await list.getByRole("button", { name: "Search recording content" }).click();
    await boxRow.locator(".rec-hit .badge").waitFor();
    await boxRow.getByRole("button", { name: "Play" }).click();
    const player = page.locator(".player-view:visible");
    await player.waitFor();
    const timer = player.getByRole("timer");
    await expectSoon(async () => (await screenText(player)).includes("one-42"), true, "the player starts at the hit");
    await player.getByRole("button", { name: "Back to start" }).click();
    await expectSoon(async () => (await timer.textContent()).startsWith("00:00 /"), true);
    await expectSoon(async () => (await screenText(player)).includes("one-42"), false, "the start shows the screen before the command");
    await choose(player.getByRole("combobox", { name: "Speed" }), "instant");
    await player.getByRole("button", { name: "Play" }).click();
    await expectSoon(async () => {
      const [position, duration] = (await timer.textContent()).split(" / ");
      return position === duration;
    }, true, "instant playback reaches the end");
    await expectSoon(async () => (await screenText(player)).includes("one-42"), true, "the end shows the command");
    await player.getByRole("slider", { name: "Position" }).fill("0");
    await expectSoon(async () => (await timer.textContent()).startsWith("00:00 /"), true, "the slider seeks");
    await choose(player.getByRole("combobox", { name: "Speed" }), "1");
    await player.getByRole("button", { name: "Play" }).click();
    await player.getByRole("button", { name: "Pause" }).click();
    await player.getByRole("checkbox", { name: "Show input" }).waitFor();

    // The command list from the shell integration marks.
    await player.getByRole("button", { name: "Commands" }).click();
    const pane = player.locator(".cmd-pane");
    await expectSoon(() => pane.locator(".cmd-text").allTextContents(), ["echo one-$((40+2))", "false", "ls / >/dev/null", "exit"], "the commands");
    assert.match(await pane.textContent(), /shell integration marks/);
    assert.equal(await pane.locator(".cmd-row", { hasText: "false" }).locator(".cmd-exit").textContent(), "1");
    // The row of "exit", typed seconds after the echo: a row seeks to a moment
    // before its command, and the lines before it may follow the echo at once.
    await pane.locator(".cmd-row", { hasText: "exit" }).click();
    await expectSoon(async () => (await screenText(player)).includes("one-42"), true, "a command row seeks the player");
    const sent = commands.length;
    await pane.getByRole("button", { name: "Export" }).click();
    await pane.getByRole("menuitem", { name: "CSV file" }).click();
    await settled();
    const exported = commands.slice(sent).map((c) => JSON.stringify(c)).find((c) => c.includes("logs:exportCommands"));
    assert.ok(exported, "the export asks the native shell to save");
    const args = JSON.parse(exported);
    const text = JSON.stringify(args);
    assert.match(text, /\\ufeff|\uFEFF/);
    assert.match(text, /Time,Elapsed,Command,Exit code,Server,Host/);
    assert.match(text, /echo one-\$\(\(40\+2\)\)/);
    assert.match(text, /box_\d{8}-\d{6}_commands\.csv/);

    // A recordings folder that cannot be made: the banner, and the settings dot.
    await page.evaluate(async () => {
      const doc = await window.varnhelm.settings.load();
      await window.varnhelm.settings.save({ ...doc, recording: { ...doc.recording, dir: "/etc/hostname/recordings" } });
    });
    if (!(await page.locator(".catalogue-row[data-id=s-box]").isVisible())) await page.getByRole("button", { name: "Sessions", exact: true }).click();
    await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
    await page.getByRole("dialog", { name: /box: enter password/ }).getByLabel("Password").fill(sshd.password);
    await page.getByRole("dialog", { name: /box: enter password/ }).getByRole("button", { name: "Connect" }).click();
    const banner = page.locator(".write-error-banner[data-source=recording]");
    await banner.waitFor();
    assert.match(await banner.textContent(), /Couldn't save the session recording: .*\(\/etc\/hostname\/recordings/);
    await page.locator(".rail-dot-warning").waitFor();
    await banner.getByRole("button", { name: "Close" }).click();
    await banner.waitFor({ state: "detached" });
    await page.locator(".rail-dot-warning").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
