// The AI assistant under an administrator policy that keeps full records
// and pins confirmation, over a real OpenSSH session with its file browser
// and a scripted provider: Attach to AI from the local pane (a file over
// the limit refused with why), the first-use note about full records, the
// confirm dialog the policy asks for, the settings rows it locks, and in
// the audit viewer the AI summaries and the full transcript, which
// matches its audit record.
import assert from "node:assert/strict";
import { truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, askReady, startScriptedPeer } from "./aiTools.mjs";

const TEST = { timeout: 120_000 };
const SECRET = "Zr4-attached-Secret-77";

const localPane = (page) => page.locator('.sftp-view .file-pane[data-side="local"]');
const row = (pane, name) => pane.locator(`[data-row="${name}"]`);

describe("AI under a full-record policy", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  before(async () => {
    sshd = await startSshd();
    peer = await startScriptedPeer({ fallback: ["Noted: ", "two lines."] });
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en", sftpAutoOpen: false }, terminal: { renderer: "dom" }, ai: aiSettings(peer.baseUrl) },
      policy: { version: 1, message: "Ask IT first", ai: { auditFullText: true, requirePreview: true, maxContextLines: 10 } },
    });
    writeFileSync(join(harness.dataDir, "notes.txt"), `attached-line-1\npassword=${SECRET}\n`);
    writeFileSync(join(harness.dataDir, "huge.txt"), "");
    truncateSync(join(harness.dataDir, "huge.txt"), 300 * 1024);
  });
  after(() => stopInOrder(harness, peer, sshd));

  test("attach, send under the policy, its locked rows, and the transcript from the audit viewer", TEST, async (t) => {
    const { context, page, errors, commands } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openBox(page, sshd);
    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Open file browser", exact: true }).click();
    const local = localPane(page);

    // Over the limit: refused, with why.
    await row(local, "huge.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Attach to AI" }).click();
    await page.locator(".toast-text").filter({ hasText: "The file is too large. You can attach files up to 200 KB." }).waitFor();

    // Attach to AI from the local pane: the panel opens with the file.
    await row(local, "notes.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Attach to AI" }).click();
    const panel = page.locator("section.ai-panel");
    await panel.getByRole("group", { name: "Attached files" }).getByText("Attached: notes.txt").waitFor();

    // First use names the full records; the policy asks to confirm each send.
    await askReady(panel, "What is in this file?");
    await panel.getByRole("button", { name: "Send", exact: true }).click();
    const first = page.getByRole("dialog", { name: "Before sending to AI" });
    await first.getByText("Company policy keeps the full question and answer in this PC's audit log.").waitFor();
    await first.getByRole("button", { name: "Confirm and continue" }).click();
    const confirm = page.getByRole("dialog", { name: "Send this?" });
    await confirm.getByText("attached-line-1").waitFor();
    assert.equal((await confirm.textContent()).includes(SECRET), false, "the confirm dialog shows the file masked");
    await confirm.getByRole("button", { name: "Send", exact: true }).click();
    await panel.locator(".ai-answer").getByText("Noted: two lines.").waitFor();
    const body = peer.requests.find((r) => r.method === "POST").body;
    assert.ok(body.includes("attached-line-1"), "the file went with the question");
    assert.equal(body.includes(SECRET), false, "its password did not");
    // A file of this computer goes alone: nothing of the focused terminal's server with it.
    const asked = commands.filter((c) => c.payload?.channel === "ai:preview").map((c) => c.payload.args[0].context.map((x) => x.kind));
    assert.ok(asked.length > 0, "the question was previewed");
    assert.deepEqual([...new Set(asked.flat())], ["file"]);

    // The rows the policy pins are locked, with its message.
    await page.keyboard.press("Control+Comma");
    await page.locator(".settings-dialog").waitFor();
    await page.locator(".settings-search").fill("Confirm every time");
    const confirmRow = page.locator('[data-setting-row="ai.confirmEverySend"]');
    assert.equal(await confirmRow.locator(".badge-lock").getAttribute("data-tip"), "Ask IT first");
    assert.equal(await confirmRow.getByRole("switch").isChecked(), true);
    assert.equal(await confirmRow.getByRole("switch").isDisabled(), true);
    await page.locator(".settings-search").fill("Screen lines");
    await page.locator('[data-setting-row="ai.terminalLines"]').getByText(/, admin policy limit 10\.$/).waitFor();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.locator(".settings-dialog").waitFor({ state: "detached" });

    // The audit viewer: AI summaries, and the full record of the request.
    await runFromPalette(page, "logs and audit", "Tools: logs and audit");
    const sent = page.locator("tr.logs-row").filter({ hasText: "Sent to AI: " });
    await expectSoon(() => sent.count(), 1, "one AI request in the audit log");
    assert.match(await sent.locator(".logs-summary").textContent(), /Sent to AI: .*Full record kept/);
    await page.locator("tr.logs-row .logs-summary").filter({ hasText: /^Attached a file to AI/ }).first().waitFor();
    await page.locator("tr.logs-row .logs-summary").filter({ hasText: /^AI answer: / }).first().waitFor();
    await sent.click();
    await page.getByRole("button", { name: "View full transcript" }).click();
    const transcript = page.getByRole("dialog", { name: "Full AI question and answer" });
    await transcript.getByText("Matches audit log").waitFor();
    await transcript.getByText("Noted: two lines.").waitFor();
    assert.ok((await transcript.textContent()).includes("attached-line-1"));
    assert.equal((await transcript.textContent()).includes(SECRET), false, "the record holds the masked text only");
    await transcript.getByRole("button", { name: "Close", exact: true }).last().click();
    await transcript.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
