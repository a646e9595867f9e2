// The AI agent on a production server in the Korean interface, over a real
// OpenSSH session and a scripted model: the card holds approve through its
// delay and until the server's name is typed, a reloaded page finds its run
// again from the snapshot, and a lost run event is healed by one snapshot.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, shellAnswers, startScriptedPeer } from "./aiTools.mjs";

const TEST = { timeout: 120_000 };
const MKDIR_RULE = { id: "user.canary-mkdir", name: "Canary mkdir", enabled: true, severity: "critical", mode: "command", program: "mkdir" };

describe("agent on a production server in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  let folder;
  let ai;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "varnhelm-agent-"));
    chmodSync(folder, 0o777);
    sshd = await startSshd();
    peer = await startScriptedPeer();
    ai = aiSettings(peer.baseUrl, { agent: { enabled: true }, notices: { agent: 1 } });
    ai.profiles[0].agentTools = "native";
  });
  // A back end of its own for each test: nothing of an earlier test's tabs or runs.
  beforeEach(async () => {
    harness = await startHarness({
      locale: "ko_KR.UTF-8",
      testStreams: true,
      files: { "servers.json": boxServers(sshd, { environment: "prod" }) },
      settings: {
        ui: { language: "ko" }, terminal: { renderer: "dom", pasteConfirm: "off" }, ai,
        guard: { userRules: [MKDIR_RULE], notice: 1 },
      },
    });
  });
  afterEach(async () => {
    await harness?.stop();
    harness = null;
  });
  after(async () => {
    await stopInOrder(peer, sshd);
    rmSync(folder, { recursive: true, force: true });
  });

  async function agentPanel(page) {
    await page.getByRole("navigation").getByRole("button", { name: "AI", exact: true }).click();
    const panel = page.locator("section.ai-panel");
    await panel.getByRole("tab", { name: "에이전트" }).click();
    return panel;
  }

  /** Records in window.__blocks every change of what blocks approve, with its time, from a card's first render on. */
  function watchApprove(page) {
    return page.evaluate(() => {
      window.__blocks = [];
      const look = () => {
        const block = document.querySelector(".agent-card button[data-approve]")?.getAttribute("data-block");
        if (typeof block === "string" && window.__blocks.at(-1)?.block !== block) window.__blocks.push({ block, at: performance.now() });
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-block"] });
    });
  }

  /** A page with box open and a writing run whose model first answers `first`. */
  async function startRun(t, first) {
    const frame = await openFrame(harness);
    t.after(() => frame.context.close());
    const { page } = frame;
    await openBoxInKorean(page, sshd);
    await shellAnswers(page, "ready");
    const panel = await agentPanel(page);
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    peer.next(first);
    await panel.getByLabel("목표").fill("카나리아");
    await panel.getByRole("radio", { name: "변경 허용" }).check();
    await watchApprove(page);
    await panel.getByRole("button", { name: "시작", exact: true }).click();
    return { ...frame, panel, card: panel.locator(".agent-card") };
  }

  async function stopRun(panel) {
    await panel.locator(".agent-status").getByRole("button", { name: "중지", exact: true }).click();
    await panel.locator(".agent-status").getByText(/^끝남/).waitFor();
  }

  test("approve waits out the delay and the typed server name, ignoring case and spaces", TEST, async (t) => {
    const made = join(folder, "typed");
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
    peer.next({ calls: [{ name: "finish", args: { summary: "폴더를 만들었습니다." } }] });
    await approve.click();
    await panel.getByText("폴더를 만들었습니다.").first().waitFor();
    assert.equal(existsSync(made), true, "the approved command ran");
    assert.deepEqual(errors, []);
  });

  test("a page loaded again rebuilds the run from its snapshot and can still approve", TEST, async (t) => {
    const made = join(folder, "reloaded");
    const { page, card, errors } = await startRun(t, {
      pieces: ["다시 불러와도 남는 계획"], calls: [{ name: "run_command", args: { command: `echo once >> ${made}` } }],
    });
    await card.getByText(`echo once >> ${made}`).first().waitFor();
    await page.reload();
    await page.locator(".app-frame").waitFor();
    const panel = await agentPanel(page);
    await panel.getByText("다시 불러와도 남는 계획").waitFor();
    const again = panel.locator(".agent-card");
    await again.getByText(`echo once >> ${made}`).first().waitFor();
    peer.next({ calls: [{ name: "finish", args: { summary: "한 번 썼습니다." } }] });
    await again.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("한 번 썼습니다.").first().waitFor();
    assert.equal(readFileSync(made, "utf8"), "once\n");
    assert.deepEqual(errors, []);
  });

  test("a lost run event marks the gap and one snapshot heals the view", TEST, async (t) => {
    const made = join(folder, "gap");
    const { page, panel, card, commands, errors } = await startRun(t, { calls: [{ name: "run_command", args: { command: `echo gap >> ${made}` } }] });
    await card.getByText(`echo gap >> ${made}`).first().waitFor();
    await page.evaluate(() => window.__varnhelm_harness.invoke("harness_dropAgentEvent", { kind: "decision" }));
    peer.next({ calls: [{ name: "ask_user", args: { question: "계속할까요?", choices: ["네"] } }] });
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("계속할까요?").first().waitFor();
    const snapshots = () => commands.filter((c) => c.payload?.channel === "aiAgent:snapshot").length;
    assert.equal(snapshots(), 1, "one snapshot after the gap");
    // The decision came only with the snapshot.
    const step = panel.locator(".agent-timeline .agent-step").first();
    assert.match(await step.locator(".agent-step-line").textContent(), /승인됨/);
    assert.equal(await panel.getByText("실행 상태를 다시 맞추는 중…").count(), 0);
    assert.equal(readFileSync(made, "utf8"), "gap\n");
    await stopRun(panel);
    assert.deepEqual(errors, []);
  });
});
