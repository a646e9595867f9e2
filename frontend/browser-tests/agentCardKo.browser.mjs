// The agent's card and output in the Korean interface, over a real OpenSSH
// session and a scripted model: a direction override and a letter of another
// script show as chips with their Korean names, the raw output shows markup
// as text, and the text sent to the model has its Korean masks picked out.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";
import { aiSettings, shellAnswers, startScriptedPeer } from "./aiTools.mjs";
import { agentPanel } from "./agentTools.mjs";

const TEST = { timeout: 120_000 };
const FILE_TEXT = '<i id="slanted">기울임</i><img src="x" onerror="window.__ran = 1">\npassword=hunter2-secret\n';

describe("agent card and output in Korean", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let peer;
  let harness;
  let folder;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "varnhelm-agent-"));
    chmodSync(folder, 0o755);
    writeFileSync(join(folder, "page.html"), FILE_TEXT, { mode: 0o644 });
    sshd = await startSshd();
    peer = await startScriptedPeer();
    const ai = aiSettings(peer.baseUrl, { agent: { enabled: true }, notices: { agent: 1 } });
    ai.profiles[0].agentTools = "native";
    harness = await startHarness({
      locale: "ko_KR.UTF-8",
      files: { "servers.json": boxServers(sshd, { environment: "dev" }) },
      settings: { ui: { language: "ko" }, terminal: { renderer: "dom", pasteConfirm: "off" }, ai },
    });
  });
  after(async () => {
    await stopInOrder(harness, peer, sshd);
    rmSync(folder, { recursive: true, force: true });
  });

  test("chips with Korean names, raw output as text, the Korean masks in the sent text", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await openBoxInKorean(page, sshd);
    await shellAnswers(page, "ready");
    const panel = await agentPanel(page, "에이전트");
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();

    const file = join(folder, "page.html");
    const command = `cat ${file} # \u202e\u0430`;
    peer.next({ calls: [{ name: "run_command", args: { command } }] });
    peer.next({ calls: [{ name: "finish", args: { summary: "파일을 읽었습니다." } }] });
    await panel.getByLabel("목표").fill("파일 읽기");
    await panel.getByRole("radio", { name: "변경 허용" }).check();
    await panel.getByRole("button", { name: "시작", exact: true }).click();

    const card = panel.locator(".agent-card");
    const shown = card.getByTestId("agent-command");
    await shown.waitFor();
    const hidden = shown.locator(".agent-chip-hidden");
    assert.deepEqual(await hidden.allTextContents(), ["U+202E"]);
    assert.equal(await hidden.getAttribute("title"), "오른쪽에서 왼쪽 재정의 U+202E");
    const foreign = shown.locator(".agent-chip:not(.agent-chip-hidden)");
    assert.deepEqual(await foreign.allTextContents(), ["U+0430"]);
    assert.equal(await foreign.getAttribute("title"), "다른 문자 체계의 글자");
    assert.equal(await card.getByRole("note").textContent(), "숨은 문자 명령에 보이는 것과 다른 문자가 있습니다: U+202E");
    const badges = await card.locator(".agent-risk-strip .agent-badge").allTextContents();
    assert.ok(badges.includes("텍스트 방향 문자") && badges.includes("다른 문자 체계"), `badges: ${badges}`);
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("파일을 읽었습니다.").first().waitFor();

    // The output as the server wrote it, none of it markup.
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: "출력", exact: true }).click();
    const output = timeline.locator("pre.agent-output").first();
    await expectSoon(() => output.textContent(), FILE_TEXT, "the raw output is the file's text");
    assert.equal(await output.locator("i, img").count(), 0, "no element came from the output");
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);

    // What the model got: the password masked, the mask and the note that names it picked out.
    await timeline.getByRole("tab", { name: "AI에 보낸 내용" }).click();
    const sent = timeline.locator("pre.agent-output").first();
    await expectSoon(() => sent.locator("mark").allTextContents(), ["[가림:비밀번호]", "[가림:\u2026]"], "the Korean masks are picked out");
    assert.equal((await sent.textContent()).includes("hunter2"), false, "the password never went to the model");
    assert.deepEqual(errors, []);
  });
});
