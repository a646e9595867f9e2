// The terminal's own aids in a real browser against a real OpenSSH server:
// the first plain Ctrl+V with the Linux copy keys says how to paste and can
// switch the keys, once; the context menu carries the tab commands; a notice
// of a tab in the background lands in the status bar's list, which leads to
// its tab and can be cleared. In English and in Korean.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, shot, startHarness } from "./harness.mjs";
import { screen, typeLine } from "./terminalTools.mjs";
import { boxServers, canRunSshd, openBox, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };

const TEXTS = {
  en: {
    hint: "Paste with Ctrl+Shift+V.", switchKeys: "Switch to Ctrl+V", switched: "Ctrl+V now pastes. Ctrl+C copies when text is selected.",
    menu: ["Duplicate tab", "Split right", "Split left", "Open this location in SFTP"],
    close: "Close", bell: "Notifications", tip: "1 recent notification. Click to go to its tab", kind: "Notification", clear: "Clear list",
  },
  ko: {
    hint: "Ctrl+Shift+V로 붙여넣으세요.", switchKeys: "Ctrl+V로 바꾸기", switched: "이제 Ctrl+V로 붙여넣습니다. 텍스트를 선택했을 때 Ctrl+C로 복사합니다.",
    menu: ["탭 복제", "오른쪽으로 분할", "왼쪽으로 분할", "이 위치를 SFTP로 열기"],
    close: "닫기", bell: "알림", tip: "최근 알림 1개. 누르면 해당 탭으로 갑니다", kind: "알림", clear: "목록 지우기",
  },
};

describe("terminal hint, menu and notification list", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  before(async () => {
    sshd = await startSshd({ sftp: true });
  });
  after(() => stopInOrder(sshd));

  for (const language of ["en", "ko"]) {
    test(`in ${language}`, TEST, async (t) => {
      const texts = TEXTS[language];
      const harness = await startHarness({
        files: { "servers.json": boxServers(sshd) },
        settings: { ui: { language, sftpAutoOpen: false }, terminal: { renderer: "dom", duplicateMode: "shared", notifyOs: false } },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
      t.after(() => context.close());
      if (language === "ko") await openBoxInKorean(page, sshd);
      else await openBox(page, sshd);
      await typeLine(page, "echo ready-$((6*7))");
      await expectSoon(async () => /^ready-42$/m.test(await screen(page)), true, "the shell answers");

      // Ctrl+V twice: one hint, and the key still reaches the shell (as ^V).
      const hint = page.getByRole("status").filter({ hasText: texts.hint });
      await page.keyboard.press("Control+v");
      await hint.waitFor();
      await page.keyboard.press("Control+v");
      assert.equal(await hint.count(), 1);
      assert.equal(await page.evaluate(() => localStorage.getItem("varnhelm.pasteHint.shown")), "1");
      await shot(page, `terminal-paste-hint-${language}`);
      await hint.getByRole("button", { name: texts.switchKeys }).click();
      const switched = page.getByRole("status").filter({ hasText: texts.switched });
      await switched.getByRole("button", { name: texts.close }).click();
      await expectSoon(() => harness.settings().terminal?.copyKeys, "smart", "Ctrl+V pastes from now on");

      // The context menu's tab commands, in their order after the rest.
      await page.locator(".terminal-pane:visible").click({ button: "right" });
      // Each entry's name, without the key chip some carry.
      const items = await page.getByRole("menuitem").evaluateAll((entries) =>
        entries.map((e) => [...e.childNodes].filter((n) => !(n instanceof Element && n.classList.contains("menu-shortcut")))
          .map((n) => n.textContent).join("")));
      assert.deepEqual(items.slice(-texts.menu.length), texts.menu);
      // With the keys just switched, the menu names Ctrl+C and Ctrl+V at the right edge of Copy and Paste.
      const shortcuts = page.getByRole("menu").locator(".menu-shortcut");
      assert.deepEqual(await shortcuts.allTextContents(), ["Ctrl+C", "Ctrl+V", "Ctrl+Shift+F", "Ctrl+Shift+A", "Ctrl+Shift+D", "Ctrl+Shift+\\"]);
      const copyItem = await page.getByRole("menuitem").first().boundingBox();
      const copyKey = await shortcuts.first().boundingBox();
      assert.ok(Math.abs(copyItem.x + copyItem.width - 12 - (copyKey.x + copyKey.width)) <= 1, "the shortcut ends at the entry's right padding");
      await shot(page, `terminal-menu-${language}`);

      // A notice of the first tab while the duplicate is in front.
      await page.keyboard.press("Escape");
      // The ^V the shell got stays on its line until the line is killed.
      await page.locator(".xterm-helper-textarea:visible").first().press("Control+u");
      await typeLine(page, "sleep 2; printf '\\033]9;built\\007'");
      await page.locator(".terminal-pane:visible").click({ button: "right" });
      await page.getByRole("menuitem", { name: texts.menu[0], exact: true }).click();
      await expectSoon(() => page.getByRole("tab").count(), 2, "the duplicate opens");
      const first = page.getByRole("tab").first();
      assert.equal(await first.getAttribute("aria-selected"), "false");
      const bell = page.getByRole("button", { name: texts.bell, exact: true });
      await bell.waitFor();
      assert.equal(await bell.textContent(), "1");
      assert.equal(await bell.getAttribute("data-tip"), texts.tip);
      await bell.click();
      // The bar is at the window's bottom: the list opens upward and leaves the bell in view.
      const list = await page.getByRole("menu", { name: texts.bell }).boundingBox();
      const bellBox = await bell.boundingBox();
      assert.ok(list.y + list.height <= bellBox.y + 0.5, `the list (bottom ${list.y + list.height}) ends above the bell (top ${bellBox.y})`);
      const entry = page.getByRole("menuitem").first();
      assert.match(await entry.textContent(), new RegExp(`^\\d\\d:\\d\\d:\\d\\d\\s+box · ${texts.kind}$`));
      await shot(page, `terminal-notifications-${language}`);
      await entry.click();
      await expectSoon(() => first.getAttribute("aria-selected"), "true", "the entry leads to its tab");
      await bell.click();
      await page.getByRole("menuitem", { name: texts.clear, exact: true }).click();
      await bell.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    });
  }
});
