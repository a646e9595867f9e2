// Host keys in batch runs, in a real browser against two OpenSSH servers on
// loopback, in English and in Korean: a target whose host key was never
// trusted offers the terminal's host-key question from the preview, and once
// trusted it runs; a server skipped in its wave for a changed host key counts
// toward the rolling stop, so the later waves never connect.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { canRunSshd, HOST_KEY_TEXTS, keyFolder, makeKey, startAgent, startSshd, trustNewHost } from "./sshTools.mjs";

const TEST = { timeout: 240_000 };

const TEXT = {
  en: {
    locale: "en_US.UTF-8", rail: "Batch run", select: (n) => `Select ${n}`, command: "Command to run", preview: "Preview", run: "Run",
    previewTable: "Preview result", unknown: "Host key not verified (connect once from a terminal and trust it)", check: "Check host key",
    rolling: "Rolling run", perWave: "Servers per wave", maxFailures: "Stop when failures exceed", stopped: "The rolling run stopped partway",
    changed: "Host key changed", rollingStopped: "Rolling run stopped because failures exceeded the limit", done: (a, b) => `${a}/${b} done`,
  },
  ko: {
    locale: "ko_KR.UTF-8", rail: "일괄 실행", select: (n) => `${n} 선택`, command: "실행할 명령", preview: "미리 보기", run: "실행",
    previewTable: "미리 보기 결과", unknown: "호스트 키를 확인하지 않았습니다(터미널에서 한 번 연결해 신뢰하세요)", check: "호스트 키 확인",
    rolling: "롤링 실행", perWave: "웨이브당 서버 수", maxFailures: "실패가 이 수를 넘으면 중단", stopped: "롤링 실행이 중간에 멈췄습니다",
    changed: "호스트 키가 바뀌었습니다", rollingStopped: "실패가 한도를 넘어 롤링 실행을 멈췄습니다", done: (a, b) => `${a}/${b} 완료`,
  },
};

const statusOf = (page, id) => page.locator(`.dt-row[data-key=${id}] [data-status]`).getAttribute("data-status").catch(() => null);

async function flow(lang) {
  const L = TEXT[lang];
  const keys = keyFolder();
  makeKey(keys.path("id"), { comment: "batch@test" });
  const agent = await startAgent(keys.path("agent.sock"));
  agent.add(keys.path("id"));
  const trusted = await startSshd({ authorizedKey: keys.read("id.pub") });
  const other = await startSshd({ authorizedKey: keys.read("id.pub") });
  const rekeyed = await startSshd({ authorizedKey: keys.read("id.pub") });
  const server = (id, name, port, order) => ({ id, name, host: "127.0.0.1", port, username: "vhbrowser", authMethod: "agent", order });
  const entry = (fingerprint) => ({ algorithm: "ssh-ed25519", fingerprint, addedAt: Date.now() });
  const harness = await startHarness({
    locale: L.locale,
    files: {
      "servers.json": {
        version: 1, groups: [],
        servers: [
          server("s-one", "one", trusted.port, 0), server("s-fresh", "fresh", other.port, 1), server("s-two", "two", trusted.port, 2),
          server("s-changed", "changed", rekeyed.port, 3),
        ],
      },
      // The rekeyed server's kept key is another server's.
      "known_hosts.json": { [`[127.0.0.1]:${trusted.port}`]: entry(trusted.fingerprint), [`[127.0.0.1]:${rekeyed.port}`]: entry(trusted.fingerprint) },
    },
    settings: { ui: { language: lang } },
    env: { SSH_AUTH_SOCK: agent.socket },
  });
  const { context, page, errors } = await openFrame(harness, { width: 1500, height: 1000 });
  try {
    await page.getByRole("button", { name: L.rail, exact: true }).click();
    const view = page.locator(".bv-view");
    for (const name of ["one", "fresh", "two"]) await view.getByRole("checkbox", { name: L.select(name), exact: true }).check();
    await view.getByRole("textbox", { name: L.command }).fill("echo ran-{{name}}");

    // The untrusted server is skipped in the preview, with the terminal's question on offer.
    await view.getByRole("button", { name: L.preview, exact: true }).click();
    const fresh = view.getByRole("table", { name: L.previewTable }).locator("tr[data-server=s-fresh]");
    await fresh.getByText(L.unknown).waitFor();
    await fresh.getByRole("button", { name: L.check }).click();
    await trustNewHost(page, other.fingerprint, HOST_KEY_TEXTS[lang]);
    // Trusted now: the preview asked again runs it.
    await expectSoon(() => fresh.locator(".badge").allTextContents(), [L.run], "the server runs once its key is trusted");
    assert.ok(harness.dataFile("known_hosts.json")[`[127.0.0.1]:${other.port}`], "the key is kept as a terminal keeps it");

    await view.getByRole("button", { name: L.run, exact: true }).click();
    await expectSoon(() => view.locator(".bv-progress-text").textContent().then((s) => s.startsWith(L.done(3, 3))), true, "every row ends");
    await expectSoon(async () => Promise.all(["s-one", "s-fresh", "s-two"].map((id) => statusOf(page, id))), ["ok", "ok", "ok"], "all three ran");

    // A rolling run of one server a wave with no failure allowed: the first server's key no
    // longer matches the kept one, so it is skipped in its wave and the second never connects.
    for (const name of ["one", "fresh", "two"]) await view.getByRole("checkbox", { name: L.select(name), exact: true }).uncheck();
    for (const name of ["changed", "two"]) await view.getByRole("checkbox", { name: L.select(name), exact: true }).check();
    await view.getByLabel(L.rolling).check();
    await view.getByLabel(L.perWave).fill("1");
    await view.getByLabel(L.maxFailures).fill("0");
    await view.getByRole("button", { name: L.run, exact: true }).click();
    await expectSoon(async () => Promise.all(["s-changed", "s-two"].map((id) => statusOf(page, id))), ["skipped", "skipped"], "the run stops after wave 1");
    assert.equal(await view.locator(".dt-row[data-key=s-changed]").getByText(L.changed).count(), 1);
    await view.getByText(L.stopped).waitFor();
    assert.equal(await view.locator(".dt-row[data-key=s-two]").getByText(L.rollingStopped).count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await harness.stop();
    await trusted.stop();
    await other.stop();
    await rekeyed.stop();
    await agent.stop();
    keys.remove();
  }
}

describe("batch host keys", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  test("in English", TEST, () => flow("en"));
  test("in Korean", TEST, () => flow("ko"));
});
