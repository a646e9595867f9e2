// The terminal's AI entries and the inline bar over a real OpenSSH session
// and a scripted provider: the shortcut opens the bar, which writes a
// command and inserts it without running; the menu's Explain with AI sends
// the selection, Explain the last error sends the screen, and the bar's
// conversation carries on in the panel.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, startScriptedPeer } from "./aiTools.mjs";

const TEST = { timeout: 120_000 };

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

async function terminalMenu(page, entry) {
  await page.locator(".xterm-screen:visible").first().click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
}

describe("terminal AI entries and the inline bar", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  before(async () => {
    sshd = await startSshd();
    peer = await startScriptedPeer();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: {
        ui: { language: "en" },
        terminal: { renderer: "dom", pasteConfirm: "off" },
        ai: aiSettings(peer.baseUrl, { notices: { profiles: ["p_fake0001"] } }),
      },
    });
  });
  after(() => stopInOrder(harness, peer, sshd));

  test("create a command, explain the selection and the last error, continue in the panel", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openBox(page, sshd);
    await answered(page, "ready");
    const bar = page.getByRole("dialog", { name: "AI: create or explain a command" });
    const posts = () => peer.requests.filter((r) => r.method === "POST");

    // The shortcut opens the bar in Create mode; its answer's command lands on the prompt unrun.
    await page.keyboard.press("Control+Shift+A");
    await bar.getByRole("radio", { name: "Create command", checked: true }).waitFor();
    peer.next({ pieces: ["```bash\necho inline-$((6*7))\n```\n"] });
    await bar.getByLabel("What should it do?").fill("print the answer");
    await bar.getByLabel("What should it do?").press("Enter");
    await bar.locator(".ai-command").waitFor();
    assert.ok(posts()[0].body.includes("print the answer"));
    await bar.getByRole("button", { name: "Insert in box" }).click();
    await expectSoon(async () => (await screen(page)).includes("$ echo inline-$((6*7))"), true, "the line is on the prompt");
    assert.equal(/^inline-42$/m.test(await screen(page)), false, "nothing ran");
    await page.keyboard.press("Control+U");
    await bar.getByRole("button", { name: "Close (Esc)" }).click();
    await bar.waitFor({ state: "detached" });

    // Explain the last error: the screen's lines go with it.
    await runLine(page, "ls /no-such-place-517");
    await expectSoon(async () => (await screen(page)).includes("No such file or directory"), true, "the error is on the screen");
    peer.next({ pieces: ["That folder does not exist."] });
    await terminalMenu(page, "Explain the last error");
    await bar.getByText("That folder does not exist.").waitFor();
    assert.ok(posts()[1].body.includes("no-such-place-517"), "the screen went with the question");
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });

    // Explain with AI is there only with a selection, and sends it.
    await page.locator(".xterm-screen:visible").first().click({ button: "right" });
    assert.equal(await page.getByRole("menuitem", { name: "Explain with AI" }).isDisabled(), true, "no selection, no explanation");
    await page.getByRole("menuitem", { name: "Select all" }).click();
    peer.next({ pieces: ["It shows a login."] });
    await terminalMenu(page, "Explain with AI");
    await bar.getByText("It shows a login.").waitFor();
    assert.ok(posts()[2].body.includes("ready-42"), "the selection went with the question");

    // The bar's conversation carries on in the panel.
    await bar.getByRole("button", { name: "Continue in the panel" }).click();
    await bar.waitFor({ state: "detached" });
    await page.locator("section.ai-panel").getByText("It shows a login.").waitFor();
    assert.deepEqual(errors, []);
  });
});
