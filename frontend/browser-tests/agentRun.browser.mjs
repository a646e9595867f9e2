// The AI agent over a real OpenSSH session and a scripted model: the notice
// and the start form, a time line with the plan text and the command's output,
// a card approved (its canary made once on the server) and a card denied with a
// note (its canary never made), then the model's own finish.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, shellAnswers, startScriptedPeer } from "./aiTools.mjs";

const TEST = { timeout: 120_000 };

describe("agent run with approval cards", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  let folder;
  before(async () => {
    // The server is this machine: its canaries land in a folder the ssh user may write.
    folder = mkdtempSync(join(tmpdir(), "varnhelm-agent-"));
    chmodSync(folder, 0o777);
    sshd = await startSshd();
    peer = await startScriptedPeer();
    const ai = aiSettings(peer.baseUrl, { agent: { enabled: true } });
    ai.profiles[0].agentTools = "native";
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom", pasteConfirm: "off" }, ai },
    });
  });
  after(async () => {
    await stopInOrder(harness, peer, sshd);
    rmSync(folder, { recursive: true, force: true });
  });

  test("start, plan text, approve once, deny with a note, finish", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openBox(page, sshd);
    await shellAnswers(page, "ready");
    const made = join(folder, "approved");
    const refused = join(folder, "denied");

    await page.getByRole("navigation").getByRole("button", { name: "AI", exact: true }).click();
    const panel = page.locator("section.ai-panel");
    await panel.getByRole("tab", { name: "Agent" }).click();
    await panel.getByRole("button", { name: "I understand" }).click();

    // The start form offers the open session, chosen already.
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    peer.next({ pieces: ["First I write the ", "canary file."], calls: [{ name: "run_command", args: { command: `echo once >> ${made} && echo canary-written`, reason: "make the canary" } }] });
    await panel.getByLabel("Goal").fill("write the canary");
    await panel.getByRole("radio", { name: "Allow changes" }).check();
    await panel.getByRole("button", { name: "Start", exact: true }).click();

    // The plan text and the card for the command.
    await panel.getByText("First I write the canary file.").waitFor();
    const card = panel.locator(".agent-card");
    await card.getByText(`echo once >> ${made}`, { exact: false }).first().waitFor();
    const chip = page.locator(".agent-chip-status");
    await expectSoon(() => chip.textContent(), "\u25cf Agent waiting for approval", "the chip says the run waits for approval");
    peer.next({ calls: [{ name: "run_command", args: { command: `echo never >> ${refused}`, reason: "a second canary" } }] });
    await card.locator("button[data-approve]:not([disabled])").click();

    // The output's tail lands in the time line, and the file was made once.
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: "Output" }).first().click();
    await timeline.getByText("canary-written").first().waitFor();
    assert.equal(readFileSync(made, "utf8"), "once\n");

    // The second card: denied with a note, which goes to the model.
    await card.getByText(`echo never >> ${refused}`, { exact: false }).first().waitFor();
    peer.next({ calls: [{ name: "finish", args: { summary: "The canary is written." } }] });
    await card.getByRole("button", { name: /Deny with a note/ }).click();
    await card.locator("textarea[data-note-box]").fill("not this one");
    await card.getByRole("button", { name: "Deny with this note" }).click();
    await panel.getByText("The canary is written.").first().waitFor();
    assert.equal(existsSync(refused), false, "the denied command never ran");
    await expectSoon(() => chip.count(), 0, "no chip once the run is done");
    const posts = peer.requests.filter((r) => r.method === "POST" && r.url.endsWith("/chat/completions"));
    assert.ok(posts.at(-1).body.includes("not this one"), "the note went to the model");
    assert.equal(readFileSync(made, "utf8"), "once\n");
    assert.deepEqual(errors, []);
  });
});
