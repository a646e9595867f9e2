// The password-manager pane against the fake Bitwarden tool of the back
// end's tests: a profile added, its program named through the harness's
// file dialog, signed in, locked and unlocked; the status-bar item while a
// profile is open and the activity it reports; the item picker behind the
// vault's Link button; once in Korean. In both languages, an unlock the
// tool refuses and a program that cannot be run say how the run ended, what
// the tool said and what to try, where the user meets them.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 180_000 };
const here = dirname(fileURLToPath(import.meta.url));
const FAKE_BW = join(here, "..", "..", "libs", "orv-extpm", "tests", "fakes", "bw");
const MASTER = "master-pw";

/** The fake tool in a folder of its own, with a vault that holds one item. */
function fakeTool() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-fake-bw-"));
  const program = join(dir, "bw");
  copyFileSync(FAKE_BW, program);
  chmodSync(program, 0o755);
  const item = {
    id: "db-1", name: "Database", type: 1, organizationId: null, revisionDate: "2025-05-05T00:00:00.000Z",
    login: { username: "root", password: "pw", uris: [] }, fields: [],
  };
  writeFileSync(join(dir, "state.json"), JSON.stringify({
    version: "2024.6.0", server: null, email: null, token: null,
    accounts: { "me@example.org": { password: MASTER } }, items: [item],
  }));
  return { dir, program };
}

/**
 * A vault with the account deploy on the server s, and an open profile of
 * the fake tool (signed in now or by an earlier test); the profile's id.
 */
function vaultedProfile(page, program, name) {
  return page.evaluate(async ([path, master, profileName]) => {
    const api = window.varnhelm;
    await api.vault.setMasterPassword(null, "correct horse 42");
    await api.vault.save({ serverId: "s", username: "deploy", kind: "password", secret: "local-pw" });
    const profile = await api.extpm.saveProfile({ provider: "bitwarden", name: profileName });
    await window.__varnhelm_harness.invoke("harness_choose", { path });
    await api.extpm.chooseCli(profile.id);
    const signedIn = await api.extpm.login(profile.id, { email: "me@example.org", password: master });
    if (!signedIn.ok) await api.extpm.unlock(profile.id, master);
    return profile.id;
  }, [program, MASTER, name]);
}

/** The harness with the one server s, in the language given. */
const withServer = (options) => startHarness({
  testStreams: true,
  files: { "servers.json": { groups: [], servers: [{ id: "s", name: "web", host: "web.test", port: 22 }] } },
  ...options,
});

async function openPane(page, category) {
  await page.keyboard.press("Control+Comma");
  await page.locator(".settings-dialog").waitFor();
  await page.locator(".settings-category", { hasText: category }).click();
}

describe("password managers", () => {
  describe("in English", () => {
    let tool;
    let harness;
    before(async () => {
      tool = fakeTool();
      harness = await withServer({ settings: { ui: { language: "en" } } });
    });
    after(async () => {
      await harness.stop();
      rmSync(tool.dir, { recursive: true, force: true });
    });

    test("a profile is added, given its program, signed in, locked and unlocked; the status item follows", TEST, async (t) => {
      const { context, page, errors, commands, settled } = await openFrame(harness);
      t.after(() => context.close());
      await openPane(page, "External password managers");
      const pane = page.locator(".extpm-profiles");
      await pane.getByText("There are no password manager profiles.").waitFor();
      await pane.getByLabel("Profile name").fill("Work");
      await pane.getByRole("button", { name: "Add profile" }).click();
      const profile = pane.locator(".extpm-profile", { hasText: "Work" });
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "No program", "a new profile has no program");

      await page.evaluate((path) => window.__varnhelm_harness.invoke("harness_choose", { path }), tool.program);
      await profile.getByRole("button", { name: "Choose program…" }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "Sign-in needed", "the chosen program runs");
      assert.equal(await profile.locator(".extpm-mono").textContent(), tool.program);

      const status = page.locator(".status-extpm");
      assert.equal(await status.count(), 0, "no status item while nothing is open");
      const activity = () => commands.filter((c) => c.payload?.channel === "extpm:activity").length;
      await profile.getByLabel("Email").fill("me@example.org");
      await profile.getByLabel("Master password").fill(MASTER);
      await profile.getByRole("button", { name: "Sign in" }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "Open", "signed in");
      await expectSoon(() => status.textContent(), "1 password manager open", "the status item counts the open profile");
      assert.equal(activity(), 0, "no activity is reported before input while a profile is open");

      // User input reports activity, at most once a minute.
      await page.mouse.move(10, 10);
      await page.mouse.move(20, 20);
      await page.keyboard.press("Shift");
      await expectSoon(() => activity(), 1, "one activity report");

      await profile.getByRole("button", { name: "Lock" }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "Locked", "locked");
      await expectSoon(() => status.count(), 0, "the status item goes with the last open profile");
      await profile.getByLabel("Master password").fill(MASTER);
      await profile.getByRole("button", { name: "Unlock" }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "Open", "unlocked");
      await page.mouse.move(30, 30);
      await page.keyboard.press("Shift");
      await settled();
      assert.equal(activity(), 1, "no second report within the minute");

      // The status item opens the profiles.
      await page.keyboard.press("Escape");
      await status.click();
      await page.locator(".extpm-profiles").waitFor();
      assert.deepEqual(errors, []);
    });
    test("the vault's Link button links an account to an item picked from the open profile", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const id = await vaultedProfile(page, tool.program, "Vaulted");
      assert.equal(typeof id, "string");

      await page.getByRole("button", { name: "Vault", exact: true }).click();
      const vault = page.getByRole("dialog", { name: "Vault" });
      await vault.getByText("deploy").first().click();
      await vault.getByRole("button", { name: "Link to item" }).click();
      const picker = page.getByRole("dialog", { name: "Link to a password manager item" });
      await picker.getByRole("option", { name: /Database/ }).click();
      await picker.getByRole("button", { name: "Link", exact: true }).click();
      await picker.waitFor({ state: "detached" });
      await vault.getByText("Linked the account deploy to an external item.").waitFor();
      await vault.getByText("External: Vaulted / Database").waitFor();
      const accounts = await page.evaluate(() => window.varnhelm.vault.list());
      const linked = accounts.find((a) => a.username === "deploy");
      assert.equal(linked.external.profileId, id);
      assert.equal(linked.hasSecret, false, "the local password goes with the link");
      assert.deepEqual(errors, []);
    });
  });

  describe("in Korean", () => {
    let tool;
    let harness;
    before(async () => {
      tool = fakeTool();
      harness = await startHarness({ locale: "ko_KR.UTF-8", testStreams: true, settings: { ui: { language: "ko" } } });
    });
    after(async () => {
      await harness.stop();
      rmSync(tool.dir, { recursive: true, force: true });
    });

    test("the pane speaks Korean", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await openPane(page, "외부 비밀번호 관리자");
      const pane = page.locator(".extpm-profiles");
      await pane.getByText("비밀번호 관리자 프로필이 없습니다.").waitFor();
      await pane.getByLabel("프로필 이름").fill("회사");
      await pane.getByRole("button", { name: "프로필 추가" }).click();
      const profile = pane.locator(".extpm-profile", { hasText: "회사" });
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "프로그램 없음", "Korean state");
      await page.evaluate((path) => window.__varnhelm_harness.invoke("harness_choose", { path }), tool.program);
      await profile.getByRole("button", { name: "프로그램 선택…" }).click();
      await expectSoon(() => profile.locator(".extpm-state").textContent(), "로그인 필요", "Korean state after the program");
      assert.deepEqual(errors, []);
    });
  });

  // The words of each language, and what the failures must say in it.
  const FAILURES = [
    {
      lang: "en", pane: "External password managers", master: "Master password", unlock: "Unlock", rail: "Vault",
      logs: ["logs and audit", "Tools: logs and audit"], unlockFailed: "Password manager unlock failed", wrong: "Wrong password",
      vault: "Vault", link: "Link to item", picker: "Link to a password manager item",
      refused: [
        "bw ended with exit status 3.", "It said: “Unlock refused for …: account suspended”",
        "Try the same step with bw in a terminal to see more",
      ],
      notRun: [
        "The Bitwarden profile Work can't be used now (Error).",
        "bw could not be started (EACCES): the file is not executable, access to it is denied, or it is not a program this system can run.",
        "Make it executable (chmod +x), or choose the right program with \"Choose program…\".",
      ],
    },
    {
      lang: "ko", locale: "ko_KR.UTF-8", pane: "외부 비밀번호 관리자", master: "마스터 비밀번호", unlock: "잠금 해제", rail: "볼트",
      logs: ["로그와 감사", "도구: 로그와 감사"], unlockFailed: "외부 비밀번호 관리자 잠금 해제 실패", wrong: "비밀번호가 틀림",
      vault: "계정 볼트", link: "외부 항목에 연결", picker: "비밀번호 관리자 항목에 연결",
      refused: [
        "bw 프로그램이 오류로 끝났습니다(종료 상태 3).", "프로그램 메시지: “Unlock refused for …: account suspended”",
        "터미널에서 bw 프로그램으로 같은 작업을 해 보면 자세한 내용을 볼 수 있습니다.",
      ],
      notRun: [
        "Bitwarden 프로필 Work은(는) 지금 쓸 수 없습니다(오류).",
        "bw 프로그램을 시작하지 못했습니다(EACCES). 실행 권한이 없거나 접근이 거부되었거나 이 시스템에서 실행할 수 있는 프로그램이 아닙니다.",
        "파일에 실행 권한을 주거나(chmod +x) \"프로그램 선택…\"으로 올바른 프로그램을 고르세요.",
      ],
    },
  ];
  for (const words of FAILURES) {
    describe(`failures in ${words.lang}`, () => {
      let tool;
      let harness;
      before(async () => {
        tool = fakeTool();
        harness = await withServer({ ...(words.locale ? { locale: words.locale } : {}), settings: { ui: { language: words.lang } } });
      });
      after(async () => {
        await harness.stop();
        rmSync(tool.dir, { recursive: true, force: true });
      });

      test("a refused unlock and a program that cannot be run say how it ended, what the tool said and what to try", TEST, async (t) => {
        const { context, page, errors } = await openFrame(harness);
        t.after(() => context.close());
        const id = await vaultedProfile(page, tool.program, "Work");
        await page.evaluate((pid) => window.varnhelm.extpm.lock(pid), id);
        const stateFile = join(tool.dir, "state.json");
        const editState = (change) => {
          const state = JSON.parse(readFileSync(stateFile, "utf8"));
          change(state);
          writeFileSync(stateFile, JSON.stringify(state));
        };

        // The tool refuses the unlock with its own words, which name the password.
        editState((s) => { s.fail = { unlock: { stderr: `Unlock refused for ${MASTER}: account suspended`, code: 3 } }; });
        await openPane(page, words.pane);
        const profile = page.locator(".extpm-profile", { hasText: "Work" });
        await profile.getByLabel(words.master).fill(MASTER);
        await profile.getByRole("button", { name: words.unlock }).click();
        const refused = await profile.getByRole("alert").textContent({ timeout: 15_000 });
        for (const part of words.refused) assert.ok(refused.includes(part), `${part}\n in: ${refused}`);
        assert.ok(!refused.includes(MASTER), "the password is not repeated");
        await page.keyboard.press("Escape");
        await page.locator(".settings-dialog").waitFor({ state: "detached" });

        // Open again, then the program loses its right to run: the item picker says so.
        editState((s) => { delete s.fail; });
        const wrong = await page.evaluate((pid) => window.varnhelm.extpm.unlock(pid, "not-the-master"), id).catch((e) => e);
        assert.notEqual(wrong?.ok, true, "a wrong master password does not unlock");
        const unlocked = await page.evaluate(([pid, master]) => window.varnhelm.extpm.unlock(pid, master), [id, MASTER]);
        assert.equal(unlocked.ok, true, JSON.stringify(unlocked));
        chmodSync(tool.program, 0o644);
        await page.getByRole("button", { name: words.rail, exact: true }).click();
        const vault = page.getByRole("dialog", { name: words.vault });
        await vault.getByText("deploy").first().click();
        await vault.getByRole("button", { name: words.link }).click();
        const picker = page.getByRole("dialog", { name: words.picker });
        // Either the profile is already known as unusable, or the search finds out.
        const notRun = await picker.locator(".extpm-picker-closed, [role=alert]").first().textContent({ timeout: 15_000 });
        for (const part of words.notRun) assert.ok(notRun.includes(part), `${part}\n in: ${notRun}`);
        await page.keyboard.press("Escape");
        await picker.waitFor({ state: "detached" });
        await page.keyboard.press("Escape");
        await vault.waitFor({ state: "detached" });

        // The audit viewer titles the wrong-password unlock as failed, in words.
        await runFromPalette(page, ...words.logs);
        const failed = page.locator("tr.logs-row").filter({ hasText: words.unlockFailed });
        await expectSoon(() => failed.count().then((n) => n > 0), true, "the failed unlock in the audit log");
        const summary = await failed.first().locator(".logs-summary").textContent();
        assert.ok(summary.includes(words.wrong), summary);
        assert.ok(!summary.includes("badPassword"), summary);
        assert.deepEqual(errors, []);
      });
    });
  }
});
