// The AI agent over a real OpenSSH session and a scripted model: the notice
// and the start form, a time line with the plan text and the command's output,
// a card approved (its canary made once on the server) and a card denied with a
// note (its canary never made), then the model's own finish.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };

describe("agent run with approval cards", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite();

  test("start, plan text, approve once, deny with a note, finish", TEST, async (t) => {
    const { page, panel, errors } = await suite.open(t);
    const made = join(suite.folder, "approved");
    const refused = join(suite.folder, "denied");
    await panel.getByRole("button", { name: "I understand" }).click();

    // The start form offers the open session, chosen already.
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    suite.peer.next({ pieces: ["First I write the ", "canary file."], calls: [{ name: "run_command", args: { command: `echo once >> ${made} && echo canary-written`, reason: "make the canary" } }] });
    await suite.start(panel, "write the canary");

    // The plan text and the card for the command.
    await panel.getByText("First I write the canary file.").waitFor();
    const card = panel.locator(".agent-card");
    await card.getByText(`echo once >> ${made}`, { exact: false }).first().waitFor();
    const chip = page.locator(".agent-chip-status");
    await expectSoon(() => chip.textContent(), "\u25cf Agent waiting for approval", "the chip says the run waits for approval");
    suite.peer.next({ calls: [{ name: "run_command", args: { command: `echo never >> ${refused}`, reason: "a second canary" } }] });
    await card.locator("button[data-approve]:not([disabled])").click();

    // The output's tail lands in the time line, and the file was made once.
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: "Output" }).first().click();
    await timeline.getByText("canary-written").first().waitFor();
    assert.equal(readFileSync(made, "utf8"), "once\n");

    // The second card: denied with a note, which goes to the model.
    await card.getByText(`echo never >> ${refused}`, { exact: false }).first().waitFor();
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "The canary is written." } }] });
    await card.getByRole("button", { name: /Deny with a note/ }).click();
    await card.locator("textarea[data-note-box]").fill("not this one");
    await card.getByRole("button", { name: "Deny with this note" }).click();
    await panel.getByText("The canary is written.").first().waitFor();
    assert.equal(existsSync(refused), false, "the denied command never ran");
    await expectSoon(() => chip.count(), 0, "no chip once the run is done");
    const posts = suite.peer.requests.filter((r) => r.method === "POST" && r.url.endsWith("/chat/completions"));
    assert.ok(posts.at(-1).body.includes("not this one"), "the note went to the model");
    assert.equal(readFileSync(made, "utf8"), "once\n");
    assert.deepEqual(errors, []);
  });
});
