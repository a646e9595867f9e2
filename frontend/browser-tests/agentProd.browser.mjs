// The AI agent on a production server in the Korean interface, over a real
// OpenSSH session and a scripted model: the card holds approve through its
// delay and until the server's name is typed, a reloaded page finds its run
// again from the snapshot, and a lost run event is healed by one snapshot.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentPanel, agentSuite, watchApprove } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const MKDIR_RULE = { id: "user.canary-mkdir", name: "Canary mkdir", enabled: true, severity: "critical", mode: "command", program: "mkdir" };

describe("agent on a production server in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({
    language: "ko", noticeRead: true, environment: "prod", settings: { guard: { userRules: [MKDIR_RULE], notice: 1 } },
    testStreams: true, perTest: true,
  });

  /** A page with box open and a writing run whose model first answers `first`. */
  function startRun(t, first) {
    return suite.run(t, "카나리아", [first], { beforeStart: watchApprove });
  }

  test("approve waits out the delay and the typed server name, ignoring case and spaces", TEST, async (t) => {
    const made = join(suite.folder, "typed");
    const { page, panel, card, errors } = await startRun(t, { calls: [{ name: "run_command", args: { command: `mkdir ${made}` } }] });
    const approve = card.locator("button[data-approve]");
    await card.getByText(`mkdir ${made}`).first().waitFor();
    await expectSoon(() => approve.getAttribute("data-block"), "typeName", "after the delay the name is missing");
    const name = card.locator("input[data-typed-name]");
    await name.fill("bo");
    assert.equal(await approve.getAttribute("data-block"), "typeName");
    await name.fill(" BOX ");
    await expectSoon(() => approve.getAttribute("data-block"), "", "the typed name matches");
    const blocks = await page.evaluate(() => window.__blocks);
    assert.deepEqual(blocks.map((b) => b.block), ["delay", "typeName", ""], "the delay first, then the name");
    assert.ok(blocks[1].at - blocks[0].at >= 1_400, `a production card's delay lasts (${blocks[1].at - blocks[0].at} ms)`);
    assert.equal(existsSync(made), false, "nothing ran before the approval");
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "폴더를 만들었습니다." } }] });
    await approve.click();
    await panel.getByText("폴더를 만들었습니다.").first().waitFor();
    assert.equal(existsSync(made), true, "the approved command ran");
    assert.deepEqual(errors, []);
  });

  test("a page loaded again rebuilds the run from its snapshot and can still approve", TEST, async (t) => {
    const made = join(suite.folder, "reloaded");
    const { page, card, errors } = await startRun(t, {
      pieces: ["다시 불러와도 남는 계획"], calls: [{ name: "run_command", args: { command: `echo once >> ${made}` } }],
    });
    await card.getByText(`echo once >> ${made}`).first().waitFor();
    await page.reload();
    await page.locator(".app-frame").waitFor();
    const panel = await agentPanel(page, "에이전트");
    await panel.getByText("다시 불러와도 남는 계획").waitFor();
    const again = panel.locator(".agent-card");
    await again.getByText(`echo once >> ${made}`).first().waitFor();
    suite.peer.next({ calls: [{ name: "finish", args: { summary: "한 번 썼습니다." } }] });
    await again.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("한 번 썼습니다.").first().waitFor();
    assert.equal(readFileSync(made, "utf8"), "once\n");
    assert.deepEqual(errors, []);
  });

  test("a lost run event marks the gap and one snapshot heals the view", TEST, async (t) => {
    const made = join(suite.folder, "gap");
    const { page, panel, card, commands, errors } = await startRun(t, { calls: [{ name: "run_command", args: { command: `echo gap >> ${made}` } }] });
    await card.getByText(`echo gap >> ${made}`).first().waitFor();
    await page.evaluate(() => window.__varnhelm_harness.invoke("harness_dropAgentEvent", { kind: "decision" }));
    suite.peer.next({ calls: [{ name: "ask_user", args: { question: "계속할까요?", choices: ["네"] } }] });
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("계속할까요?").first().waitFor();
    const snapshots = () => commands.filter((c) => c.payload?.channel === "aiAgent:snapshot").length;
    assert.equal(snapshots(), 1, "one snapshot after the gap");
    // The decision came only with the snapshot.
    const step = panel.locator(".agent-timeline .agent-step").first();
    assert.match(await step.locator(".agent-step-line").textContent(), /승인됨/);
    assert.equal(await panel.getByText("실행 상태를 다시 맞추는 중…").count(), 0);
    assert.equal(readFileSync(made, "utf8"), "gap\n");
    await suite.stop(panel);
    assert.deepEqual(errors, []);
  });
});
