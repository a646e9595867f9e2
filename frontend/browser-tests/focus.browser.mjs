// Where the keyboard goes in a real browser: the Enter that closes a dialog
// does not also press the button the focus goes back to (in both languages),
// a local shell opened from the palette takes what is typed next, closing a
// tab hands the keyboard to the terminal of the tab that shows, and the
// host-key question rings the button Enter presses.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 120_000 };

async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

const inTerminal = (page) => page.evaluate(() => document.activeElement?.classList.contains("xterm-helper-textarea") === true);

/** Types a command with the keyboard as it is, wherever the focus is, until its answer shows. */
async function typedAnswer(page, marker) {
  await page.keyboard.type(`echo ${marker}-$((40+2))\n`);
  await expectSoon(async () => (await screen(page)).includes(`${marker}-42`), true, `the shell answers ${marker}`);
}

for (const [language, texts] of [
  ["en", { add: "Add new group", title: "New group" }],
  ["ko", { add: "새 그룹 추가", title: "새 그룹" }],
]) {
  describe(`dialogs closed with Enter (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language } } });
    });
    after(() => harness?.stop());

    test("the Enter that closes a dialog does not press the button it was opened from", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      const add = page.getByRole("button", { name: texts.add, exact: true });
      await add.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: texts.title });
      await dialog.waitFor();
      await page.keyboard.type("lab");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await expectSoon(async () => (await harness.dataFile("servers.json"))?.groups?.map((g) => g.name), ["lab"], "the group is saved");
      assert.equal(await page.getByRole("dialog").count(), 0, "no dialog opened again");
      await expectSoon(() => add.evaluate((el) => el === document.activeElement), true, "the focus is back on the button");
      assert.deepEqual(errors, []);
    });
  });
}

describe("the keyboard after opening and closing tabs", () => {
  let harness;
  before(async () => {
    harness = await startHarness({
      settings: { ui: { language: "en", confirmCloseConnected: false, confirmCloseBusy: false }, terminal: { renderer: "dom" } },
    });
  });
  after(() => harness?.stop());

  test("a shell opened from the palette takes the keys, and closing a tab gives them to the next one's terminal", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    // Ctrl+Shift+P opens the palette from inside a terminal too.
    const openShell = async () => {
      await page.keyboard.press("Control+Shift+P");
      await page.locator(".palette-input").fill("new local shell");
      await page.keyboard.press("Enter");
      await page.locator(".palette").waitFor({ state: "detached" });
    };

    await openShell();
    await expectSoon(() => inTerminal(page), true, "the new shell's terminal has the keyboard");
    await typedAnswer(page, "first");

    await openShell();
    await expectSoon(async () => (await page.getByRole("tab").count()), 2);
    await expectSoon(() => inTerminal(page), true, "the second shell's terminal has the keyboard");
    await typedAnswer(page, "second");

    await page.getByRole("tab", { selected: true }).getByRole("button", { name: /^Close/ }).click();
    await expectSoon(async () => (await page.getByRole("tab").count()), 1);
    await expectSoon(() => inTerminal(page), true, "the remaining shell's terminal has the keyboard");
    await typedAnswer(page, "again");
    assert.match(await screen(page), /first-42/);
    assert.deepEqual(errors, []);
  });
});

describe("the host-key question", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  before(async () => {
    sshd = await startSshd();
    harness = await startHarness({ settings: { ui: { language: "en" }, terminal: { renderer: "dom" } }, files: { "servers.json": boxServers(sshd) } });
  });
  after(() => stopInOrder(harness, sshd));

  test("rings the button that Enter presses, Cancel, beside the highlighted Trust and connect", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    // Opened with the pointer, as a user would: no keyboard use makes the ring show on its own.
    await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
    const dialog = page.getByRole("dialog", { name: "New host" });
    await dialog.waitFor();
    const ring = (name) => dialog.getByRole("button", { name }).evaluate((el) => {
      const style = getComputedStyle(el);
      return { focused: el === document.activeElement, ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
    });
    assert.deepEqual(await ring("Cancel connection"), { focused: true, ring: true });
    assert.deepEqual(await ring("Trust and connect"), { focused: false, ring: false });
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("dialog", { name: /box: enter password/ }).count(), 0, "Enter cancelled the connection");
    assert.deepEqual(errors, []);
  });
});

for (const [language, texts] of [
  ["en", { rail: "Vault", vault: "Vault", setMaster: "Set master password", next: "New password (at least 8 characters)", confirm: "Confirm new password",
    set: "Set", recovery: "Create a recovery key", skip: "Skip", finished: "Setup finished" }],
  ["ko", { rail: "볼트", vault: "계정 볼트", setMaster: "마스터 비밀번호 설정", next: "새 비밀번호 (8자 이상)", confirm: "새 비밀번호 확인",
    set: "설정", recovery: "복구 키 만들기", skip: "건너뛰기", finished: "설정을 마쳤습니다" }],
]) {
  describe(`the vault's nested dialogs (${language})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({ settings: { ui: { language }, terminal: { renderer: "dom" } } });
    });
    after(() => harness?.stop());

    test("each Escape closes the top dialog, and the keyboard goes back to the terminal", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
      t.after(() => context.close());
      await page.keyboard.press("Control+Shift+T");
      await expectSoon(() => inTerminal(page), true, "the new shell's terminal has the keyboard");
      await typedAnswer(page, "before");

      await page.getByRole("button", { name: texts.rail, exact: true }).click();
      const vault = page.getByRole("dialog", { name: texts.vault, exact: true });
      await vault.getByRole("button", { name: texts.setMaster }).first().click();
      const setup = page.getByRole("dialog", { name: texts.setMaster });
      await setup.getByLabel(texts.next).fill("correct horse 9");
      await setup.getByLabel(texts.confirm).fill("correct horse 9");
      await setup.getByRole("button", { name: texts.set, exact: true }).click();
      const recovery = page.getByRole("dialog", { name: texts.recovery });
      await recovery.getByRole("button", { name: texts.skip }).focus();
      await page.keyboard.press("Enter");
      await recovery.waitFor({ state: "detached" });
      await expectSoon(() => vault.evaluate((el) => el.contains(document.activeElement)), true, "the vault has the keyboard again");
      await page.keyboard.press("Escape");
      await vault.waitFor({ state: "detached" });
      await expectSoon(() => inTerminal(page), true, "the terminal has the keyboard again");
      await typedAnswer(page, "after");
      assert.equal(await page.getByRole("dialog").count(), 0, "no dialog opened again");
      assert.deepEqual(errors, []);
    });
  });
}
