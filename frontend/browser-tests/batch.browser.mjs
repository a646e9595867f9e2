// Batch runs in a real browser against the real back end and an OpenSSH
// server on loopback, in English and in Korean: targets picked by group and
// filter, a preview, the typed count for a production server, live rows, the
// result groups and a difference, a rerun of the failed server, a cancelled
// run, the history with a comparison of two runs, and an export to a file.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { canRunSshd, freePort, keyFolder, makeKey, startAgent, startSshd } from "./sshTools.mjs";

const TEST = { timeout: 240_000 };

const TEXT = {
  en: {
    locale: "en_US.UTF-8", rail: "Batch run", group: "Select all in group Web", select: (n) => `Select ${n}`, filter: "Tag filter",
    command: "Command to run", preview: "Preview", run: "Run", previewTable: "Preview result", noUser: "No username",
    confirm: "Run including production servers", count: "Enter the number of targets", done: (a, b) => `${a}/${b} done`,
    ok: "Succeeded", failed: "Failed", skipped: "Skipped", canceled: "Canceled", running: "Running", cancelAll: "Cancel all",
    hostName: "Host name", groups: "Result groups", pickRow: (n) => `Select ${n} for comparison`, diff: "Result difference",
    rerun: (n) => `Rerun failed servers only (${n})`, withSkipped: "Include skipped servers", history: "History",
    historyTitle: "Batch history", compareRuns: "Compare the two selected runs", compareTitle: "Compare runs", pick: "Compare",
    counts: ["Same 3", "Changed 0", "Not in later run 2", "Not in earlier run 0"], exportMenu: "Export results", exported: "Exported to", close: "Close", open: "Open",
  },
  ko: {
    locale: "ko_KR.UTF-8", rail: "일괄 실행", group: "Web 그룹 전체 선택", select: (n) => `${n} 선택`, filter: "태그 필터",
    command: "실행할 명령", preview: "미리 보기", run: "실행", previewTable: "미리 보기 결과", noUser: "사용자 이름 없음",
    confirm: "운영 서버를 포함해 실행", count: "대상 수 입력", done: (a, b) => `${a}/${b} 완료`,
    ok: "성공", failed: "실패", skipped: "건너뜀", canceled: "취소됨", running: "실행 중", cancelAll: "모두 취소",
    hostName: "호스트 이름", groups: "결과 그룹", pickRow: (n) => `비교할 서버로 선택: ${n}`, diff: "결과 차이",
    rerun: (n) => `실패한 서버만 다시 실행 (${n})`, withSkipped: "건너뛴 서버 포함", history: "기록",
    historyTitle: "일괄 실행 기록", compareRuns: "선택한 두 실행 비교", compareTitle: "실행 비교", pick: "비교",
    counts: ["같음 3", "바뀜 0", "이후 실행에 없음 2", "이전 실행에 없음 0"], exportMenu: "결과 내보내기", exported: "내보냈습니다", close: "닫기", open: "열기",
  },
};

function catalogue(port, deadPort) {
  const server = (id, name, extra = {}) => ({
    id, name, host: "127.0.0.1", port, username: "vhbrowser", authMethod: "agent", order: 0, ...extra,
  });
  return {
    version: 1,
    groups: [{ id: "g-web", name: "Web", parentId: null, order: 0 }],
    servers: [
      server("s-alpha", "alpha", { groupId: "g-web", tags: ["role=web"] }),
      server("s-beta", "beta", { groupId: "g-web", environment: "prod", tags: ["role=web"], order: 1 }),
      server("s-gamma", "gamma", { order: 2 }),
      server("s-dead", "dead", { port: deadPort, order: 3 }),
      server("s-nouser", "nouser", { username: "", order: 4 }),
    ],
  };
}

function knownHosts(sshd, deadPort, fingerprint) {
  const entry = { algorithm: "ssh-ed25519", fingerprint, addedAt: Date.now() };
  return { [`[127.0.0.1]:${sshd.port}`]: entry, [`[127.0.0.1]:${deadPort}`]: entry };
}

const statusOf = (page, id) => page.locator(`.dt-row[data-key=${id}] [data-status]`).getAttribute("data-status").catch(() => null);

async function runFlow(lang) {
  const L = TEXT[lang];
  const keys = keyFolder();
  makeKey(keys.path("id"), { comment: "batch@test" });
  const agent = await startAgent(keys.path("agent.sock"));
  agent.add(keys.path("id"));
  const sshd = await startSshd({ authorizedKey: keys.read("id.pub") });
  const deadPort = await freePort();
  const harness = await startHarness({
    locale: L.locale,
    files: { "servers.json": catalogue(sshd.port, deadPort), "known_hosts.json": knownHosts(sshd, deadPort, sshd.fingerprint) },
    settings: { ui: { language: lang } },
    env: { SSH_AUTH_SOCK: agent.socket },
    // The test-only commands name the save dialog's answer.
    testStreams: true,
  });
  const cleanup = async () => {
    await harness.stop();
    await sshd.stop();
    await agent.stop();
    keys.remove();
  };
  return { L, sshd, harness, cleanup };
}

async function flow(lang) {
  const { L, harness, cleanup } = await runFlow(lang);
  const { context, page, errors } = await openFrame(harness, { width: 1500, height: 1000 });
  try {
    await page.getByRole("button", { name: L.rail, exact: true }).click();
    const view = page.locator(".bv-view");
    await view.waitFor();

    // Targets: the Web group through the filter, then two more by name.
    await view.getByRole("searchbox", { name: L.filter }).fill("group=web");
    await view.getByRole("checkbox", { name: L.group }).check();
    await view.getByRole("searchbox", { name: L.filter }).fill("");
    for (const name of ["gamma", "dead", "nouser"]) await view.getByRole("checkbox", { name: L.select(name), exact: true }).check();

    // Preview: the per-server command, nothing run, the skipped server explained.
    await view.getByRole("textbox", { name: L.command }).fill("echo hi-{{name}}; test {{name}} != gamma");
    await view.getByRole("button", { name: L.preview, exact: true }).click();
    const table = view.getByRole("table", { name: L.previewTable });
    await expectSoon(() => table.locator("tbody tr").count(), 5, "a preview row per target");
    assert.match(await table.locator("tr[data-server=s-alpha]").textContent(), /echo hi-alpha; test alpha != gamma/);
    assert.match(await table.locator("tr[data-server=s-nouser]").textContent(), new RegExp(L.noUser));
    // The command as typed and as each server gets it reads in the terminal's kind of type.
    const fonts = await Promise.all([view.getByRole("textbox", { name: L.command }), table.locator("tr[data-server=s-alpha] td").nth(2)]
      .map((el) => el.evaluate((e) => getComputedStyle(e).fontFamily)));
    for (const font of fonts) assert.match(font, /^ui-monospace, monospace/);

    // Run: beta is a production server, so the count of targets is typed.
    await view.getByRole("button", { name: L.run, exact: true }).click();
    const confirm = page.getByRole("dialog", { name: L.confirm });
    const count = confirm.getByRole("spinbutton", { name: L.count });
    await count.fill("4");
    assert.equal(await confirm.getByRole("button", { name: L.run, exact: true }).isDisabled(), true);
    await count.fill("5");
    await confirm.getByRole("button", { name: L.run, exact: true }).click();
    await expectSoon(() => view.locator(".bv-progress-text").textContent().then((s) => s.startsWith(L.done(5, 5))), true, "every row ends");
    const statuses = async () => Promise.all(["s-alpha", "s-beta", "s-gamma", "s-dead", "s-nouser"].map((id) => statusOf(page, id)));
    // gamma exits 1, dead refuses the connection, nouser has no user name.
    await expectSoon(statuses, ["ok", "ok", "failed", "failed", "skipped"], "the rows' statuses");
    const first = await page.evaluate(() => window.varnhelm.batch.list());

    // Result groups: with host names normalised alpha and beta agree, gamma's exit code differs.
    await view.getByRole("checkbox", { name: L.hostName }).check();
    const cards = view.locator(".bc-card");
    await expectSoon(() => cards.count(), 4, "output 0, output 1, failed, skipped");
    assert.match(await cards.nth(0).textContent(), /hi-<host>/);
    await view.getByRole("checkbox", { name: L.pickRow("alpha") }).check();
    await view.getByRole("checkbox", { name: L.pickRow("gamma") }).check();
    const diff = page.getByRole("dialog", { name: L.diff });
    await diff.waitFor();
    await diff.getByRole("button", { name: L.close }).last().click();
    await diff.waitFor({ state: "detached" });

    // Rerun of the failed servers, with the skipped one too.
    await view.getByRole("button", { name: L.rerun(2) }).waitFor();
    await view.getByRole("checkbox", { name: L.withSkipped }).check();
    await view.getByRole("button", { name: L.rerun(3) }).click();
    await expectSoon(() => view.locator(".bv-progress-text").textContent().then((s) => s.startsWith(L.done(3, 3))), true, "the rerun ends");
    await expectSoon(async () => Promise.all(["s-gamma", "s-dead", "s-nouser"].map((id) => statusOf(page, id))), ["failed", "failed", "skipped"], "the rerun's rows");
    assert.equal(await view.locator(".dt-row[data-key=s-alpha]").count(), 0);

    // A long command, cancelled while it runs on gamma.
    await view.getByRole("checkbox", { name: L.select("gamma"), exact: true }).check();
    await view.getByRole("checkbox", { name: L.select("dead"), exact: true }).uncheck();
    await view.getByRole("checkbox", { name: L.select("nouser"), exact: true }).uncheck();
    await view.getByRole("textbox", { name: L.command }).fill("sleep 60");
    await view.getByRole("button", { name: L.run, exact: true }).click();
    await expectSoon(() => statusOf(page, "s-gamma"), "running", "gamma runs");
    await view.getByRole("button", { name: L.cancelAll }).click();
    await expectSoon(() => statusOf(page, "s-gamma"), "cancelled", "gamma is cancelled");

    // History: three runs; the first two compared; the first opened again.
    await view.getByRole("button", { name: L.history, exact: true }).click();
    const history = page.getByRole("dialog", { name: L.historyTitle });
    const entries = history.locator(".bh-entry");
    await expectSoon(() => entries.count(), 3, "three runs");
    // Newest first: the cancelled run, the rerun, the first run.
    const [, rerunId, firstId] = (await page.evaluate(() => window.varnhelm.batch.list())).map((e) => e.jobId);
    assert.equal(firstId, first[0].jobId);
    await history.locator(`.bh-entry[data-job="${firstId}"]`).getByRole("checkbox", { name: L.pick }).check();
    await history.locator(`.bh-entry[data-job="${rerunId}"]`).getByRole("checkbox", { name: L.pick }).check();
    await history.getByRole("button", { name: L.compareRuns }).click();
    const compare = page.getByRole("dialog", { name: L.compareTitle });
    await compare.waitFor();
    // The rerun's three servers agree with the first run; alpha and beta are only in the first.
    await expectSoon(() => compare.locator(".br-counts .badge").allTextContents(), L.counts, "the comparison's counts");
    await compare.getByRole("button", { name: L.close }).last().click();
    await view.getByRole("button", { name: L.history, exact: true }).click();
    await page.getByRole("dialog", { name: L.historyTitle }).locator(`.bh-entry[data-job="${firstId}"]`).getByRole("button", { name: L.open, exact: true }).click();
    await expectSoon(() => statusOf(page, "s-alpha"), "ok", "the first run is shown again");

    // Export to a file the test names.
    const target = join(harness.dataDir, "export", `results-${lang}.csv`);
    await page.evaluate((path) => window.__varnhelm_harness.invoke("harness_choose", { path }), target);
    await choose(view.getByRole("combobox", { name: L.exportMenu }), "csv");
    await page.getByText(L.exported).first().waitFor();
    await expectSoon(() => existsSync(target), true, "the file is written");
    const csv = readFileSync(target, "utf8");
    assert.match(csv, /alpha/);
    assert.match(csv, /hi-alpha/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await cleanup();
  }
}

describe("batch runs", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  test("in English", TEST, () => flow("en"));
  test("in Korean", TEST, () => flow("ko"));
});
