// The AI panel over a real OpenSSH session and a scripted provider: the
// first-use and confirm dialogs, the preview with a planted password masked
// (and never in what the provider received) and a random string revealed
// on request, the streamed answer, and its
// command inserted on the input line without running: one line as typed,
// several as one bracketed paste, control characters removed, and the
// guard's gate still stopping a dangerous inserted line at Enter.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, askReady, lastAnswer, openPanel, startScriptedPeer } from "./aiTools.mjs";

const TEST = { timeout: 120_000 };
const SECRET = "Qx7-planted-Secret-41";
// Long and mixed enough to be masked as a random string, which may be revealed.
const RANDOM = "Kj8sP2xQ9vLm4Rt7Wz3NbY6cD5eF1gH0aB";

async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

async function runLine(page, text) {
  await page.locator(".xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

async function answered(page, marker) {
  await runLine(page, `echo ${marker}-$((6*7))`);
  await expectSoon(async () => new RegExp(`^${marker}-42$`, "m").test(await screen(page)), true, `the shell answers ${marker}`);
}

/** Sends the panel's question, confirms it as every send asks here, and waits for the answer to end. */
async function sendAndWait(page, panel, question) {
  const answers = await panel.locator(".ai-answer").count();
  await askReady(panel, question);
  await panel.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog", { name: "Send this?" }).getByRole("button", { name: "Send", exact: true }).click();
  await expectSoon(() => panel.locator(".ai-answer").count(), answers + 1, "a new answer");
  await panel.getByRole("button", { name: "Send", exact: true }).waitFor();
  return lastAnswer(panel);
}

describe("AI panel on a real session", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  let dir;
  before(async () => {
    sshd = await startSshd();
    peer = await startScriptedPeer();
    dir = mkdtempSync(join(tmpdir(), "varnhelm-ai-"));
    chmodSync(dir, 0o777);
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: {
        ui: { language: "en" },
        terminal: { renderer: "dom", pasteConfirm: "off" },
        guard: { userRules: [{ id: "user.canary-mkdir", name: "Canary mkdir", enabled: true, severity: "critical", mode: "command", program: "mkdir" }], notice: 1 },
        ai: aiSettings(peer.baseUrl, { confirmEverySend: true }),
      },
    });
  });
  after(async () => {
    await stopInOrder(harness, peer, sshd);
    rmSync(dir, { recursive: true, force: true });
  });

  test("asks first, masks the planted secret, streams, and inserts without running", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openBox(page, sshd);
    await answered(page, "ready");
    await runLine(page, `echo password=${SECRET}`);
    await expectSoon(async () => (await screen(page)).includes(`\npassword=${SECRET}`), true, "the secret is on the screen");
    await runLine(page, `echo build-id ${RANDOM}`);
    await expectSoon(async () => (await screen(page)).includes(`\nbuild-id ${RANDOM}`), true, "the random string is on the screen");

    const panel = await openPanel(page);
    const lines = panel.getByRole("switch", { name: /Screen \d+ lines/ });
    if ((await lines.getAttribute("aria-checked")) !== "true") await lines.click();

    // The preview masks the password and marks it as a span.
    const marker = `${Date.now()}`;
    await askReady(panel, `What is on my screen ${marker}?`);
    await panel.locator(".ai-preview-toggle").click();
    const body = panel.locator(".ai-preview-body");
    await expectSoon(async () => (await body.textContent()).includes(marker), true, "the preview holds the question");
    assert.equal((await body.textContent()).includes(SECRET), false, "the preview masks the secret");
    assert.ok((await body.locator(".ai-span").count()) >= 1, "the masked text is a span");
    await body.locator(".ai-span[data-tip='Key=value secret']").first().click();
    await body.getByText("Redacted because: Key=value secret").waitFor();
    assert.equal(await body.getByRole("button", { name: "This is not a secret" }).count(), 0, "a password cannot be revealed");
    // A random string can be: the new preview holds it, the password stays masked.
    assert.equal((await body.textContent()).includes(RANDOM), false);
    await body.locator(".ai-span[data-tip='Random string']").first().click();
    await body.getByRole("button", { name: "This is not a secret" }).click();
    await expectSoon(async () => (await body.textContent()).includes(RANDOM), true, "the revealed string is in the preview");
    assert.equal((await body.textContent()).includes(SECRET), false);

    // First use, then the confirm dialog every send asks; cancelling sends nothing.
    peer.next({ pieces: ["Run this:\n\n```bash\necho ai-", "inserted-$((6*7))\n```\n"] });
    await panel.locator("textarea").press("Enter");
    const first = page.getByRole("dialog", { name: "Before sending to AI" });
    await first.getByText("Fake").waitFor();
    await first.getByRole("button", { name: "Cancel" }).click();
    await first.waitFor({ state: "detached" });
    assert.equal(peer.requests.length, 0, "nothing was sent after Cancel");
    await panel.locator("textarea").press("Enter");
    await page.getByRole("dialog", { name: "Before sending to AI" }).getByRole("button", { name: "Confirm and continue" }).click();
    const confirm = page.getByRole("dialog", { name: "Send this?" });
    await confirm.getByText(/^Contents to send: /).waitFor();
    await confirm.getByRole("button", { name: "Send", exact: true }).click();

    const answer = lastAnswer(panel);
    await answer.locator(".ai-command").waitFor();
    await expectSoon(async () => (await answer.locator(".ai-command pre").textContent()).trim(), "echo ai-inserted-$((6*7))", "the whole command streamed");
    assert.equal(peer.requests.length, 1);
    assert.equal(peer.requests[0].body.includes(SECRET), false, "the provider never sees the secret");
    assert.ok(peer.requests[0].body.includes(marker), "the provider got the question");
    assert.ok(peer.requests[0].body.includes(RANDOM), "and the revealed string");
    assert.deepEqual(harness.settings().ai.notices.profiles, ["p_fake0001"], "the first-use notice is remembered");

    // One line: typed on the input line, not run until Enter.
    await answer.getByRole("button", { name: "Insert in box" }).click();
    await page.getByText(/^Inserted in box\. Press Enter yourself\./).waitFor();
    await expectSoon(async () => (await screen(page)).includes("$ echo ai-inserted-$((6*7))"), true, "the line is on the prompt");
    assert.equal(/^ai-inserted-42$/m.test(await screen(page)), false, "nothing ran");
    await page.keyboard.press("Enter");
    await expectSoon(async () => /^ai-inserted-42$/m.test(await screen(page)), true, "Enter runs it");

    // Several lines with a control character: one bracketed paste, nothing run, the control gone.
    const two = join(dir, "two");
    peer.next({ pieces: [`\`\`\`bash\ntouch ${two}-a\u0007\ntouch ${two}-b\n\`\`\`\n`] });
    const multi = await sendAndWait(page, panel, "Two files, please");
    await multi.locator(".ai-command").waitFor();
    // A shell without bracketed paste would run each line as it lands: nothing is inserted.
    await multi.getByRole("button", { name: "Insert in box" }).click();
    await page.locator(".toast-text").filter({ hasText: "Copy multi-line commands and paste them yourself." }).waitFor();
    assert.equal((await screen(page)).includes(`touch ${two}-b`), false, "nothing was inserted in sh");
    // Bash turns bracketed paste on: one paste, the control character removed.
    await runLine(page, "PS1='$ ' exec bash --norc --noprofile");
    await answered(page, "in-bash");
    await multi.getByRole("button", { name: "Insert in box" }).click();
    await page.locator(".toast-text").filter({ hasText: "Removed 1 control character." }).waitFor();
    await expectSoon(async () => (await screen(page)).includes(`touch ${two}-b`), true, "both lines are on the prompt");
    assert.equal(existsSync(`${two}-a`) || existsSync(`${two}-b`), false, "a bracketed paste runs nothing");
    await page.keyboard.press("Control+C");
    // Readline drops what arrives while it handles the interrupt: type only at the new prompt.
    const lastLine = async () => (await screen(page)).split("\n").filter((line) => line !== "").at(-1);
    await expectSoon(lastLine, "$", "a fresh prompt after the interrupt");
    await answered(page, "after-paste");

    // The guard's gate still holds a dangerous inserted line at Enter.
    const made = join(dir, "made");
    peer.next({ pieces: [`\`\`\`bash\nmkdir ${made}\n\`\`\`\n`] });
    const risky = await sendAndWait(page, panel, "Make a folder");
    await risky.locator(".ai-command").waitFor();
    await risky.getByRole("button", { name: "Insert in box" }).click();
    await expectSoon(async () => (await screen(page)).includes(`$ mkdir ${made}`), true, "the risky line is on the prompt");
    await page.keyboard.press("Enter");
    const gate = page.getByRole("dialog", { name: "Potentially dangerous command" });
    await gate.waitFor();
    assert.equal(existsSync(made), false, "the gate holds the line");
    await gate.getByRole("button", { name: "Cancel" }).click();
    assert.equal(existsSync(made), false);
    assert.deepEqual(errors, []);
  });
});
