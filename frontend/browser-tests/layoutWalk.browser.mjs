// A new user's walk in English and Korean, at the default window size and a
// narrow one, against a real OpenSSH server: the title bar's search keeps its
// shortcut, a tunnel kind keeps its flag whole, the key-file path has room, the
// resource item names its figures, the terminal menu shows the AI command's
// key, a long remote file name uses the room its column has, and the
// terminal's Reconnect stays on one line.
import assert from "node:assert/strict";
import { writeFileSync, chownSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";
import { boxServers, canRunSshd, startSshd, stopInOrder } from "./sshTools.mjs";
import { typeLine } from "./terminalTools.mjs";

const TEST = { timeout: 180_000 };
const LONG_NAME = "bash_history_of_the_deploy_account.txt";
const SHORT_NAME = ".bash_history";
const TEXT = {
  en: {
    palette: "File: new server", method: "Key", keyPath: "Key file path", tunnels: "Tunnels", temp: "Temporary tunnel",
    trust: "Trust and connect", password: /enter password/, passwordLabel: "Password", connect: "Connect", once: "This time only",
    save: "Save the password?", ai: "Write a command with AI…", sftp: "Open file browser",
    reconnect: "Reconnect", cpu: "CPU", mem: "RAM",
  },
  ko: {
    palette: "파일: 새 서버", method: "키", keyPath: "키 파일 경로", tunnels: "터널", temp: "임시 터널",
    trust: "신뢰하고 접속", password: /비밀번호 입력/, passwordLabel: "비밀번호", connect: "접속", once: "이번만",
    save: "비밀번호를 저장할까요?", ai: "AI로 명령 작성…", sftp: "파일 브라우저 열기",
    reconnect: "다시 연결", cpu: "CPU", mem: "RAM",
  },
};
const WIDTHS = [1280, 900];

/** How many lines an element's text takes. */
const lines = (locator) => locator.evaluate((el) => {
  const range = document.createRange();
  range.selectNodeContents(el);
  return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
});

const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;

for (const lang of ["en", "ko"]) {
  const L = TEXT[lang];
  describe(`layout walk (${lang})`, { skip: !canRunSshd() && "running sshd needs root" }, () => {
    let sshd;
    let harness;
    before(async () => {
      sshd = await startSshd({ sftp: true, user: "vhlayout", password: "layout pass 1" });
      const home = spawnSync("getent", ["passwd", sshd.user], { encoding: "utf8" }).stdout.trim().split(":")[5];
      const id = (flag) => Number(spawnSync("id", [flag, sshd.user], { encoding: "utf8" }).stdout.trim());
      for (const name of [LONG_NAME, SHORT_NAME]) {
        writeFileSync(join(home, name), "ls\n");
        chownSync(join(home, name), id("-u"), id("-g"));
      }
      harness = await startHarness({
        files: { "servers.json": boxServers(sshd) },
        settings: { ui: { language: lang }, terminal: { renderer: "dom" }, guard: { notice: 1 } },
      });
    });
    after(() => stopInOrder(harness, sshd));

    for (const width of WIDTHS) {
      test(`the frame's texts and controls keep their room at ${width} px`, TEST, async (t) => {
        const { context, page, errors } = await openFrame(harness, { width, height: 800 });
        t.after(() => context.close());

        // The title bar's search entry: its shortcut shows whole inside the entry.
        const entry = page.locator(".titlebar-palette");
        const [box, key] = await Promise.all([entry, entry.locator("kbd")].map((l) => l.evaluate((el) => el.getBoundingClientRect().toJSON())));
        assert.ok(within(key, box), `the shortcut inside the entry: ${JSON.stringify({ key, box })}`);

        // The tunnel kinds: each flag on one line with its closing parenthesis.
        const tunnels = page.getByRole("button", { name: L.tunnels, exact: true });
        if (await tunnels.getAttribute("aria-pressed") !== "true") await tunnels.click();
        await page.getByRole("button", { name: L.temp }).click();
        const dialog = page.getByRole("dialog", { name: L.temp });
        const flags = dialog.locator(".tunnel-kind-flag");
        await expectSoon(() => flags.count(), 3, "three kinds");
        for (const flag of await flags.all()) assert.equal(await lines(flag), 1, `${await flag.textContent()} whole`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });

        // The key-file path of a new server: room for a path.
        await runFromPalette(page, lang === "en" ? "new server" : "새 서버", L.palette);
        const editor = page.locator(".server-editor");
        await editor.getByRole("radio", { name: L.method, exact: true }).click();
        const path = editor.getByLabel(L.keyPath);
        const pathWidth = await path.evaluate((el) => el.getBoundingClientRect().width);
        assert.ok(pathWidth >= 300, `the key path field is ${pathWidth} px wide`);
        assert.deepEqual(errors, []);
      });

      test(`a session's resource item, terminal menu, file names and reconnect read whole at ${width} px`, TEST, async (t) => {
        const { context, page, errors } = await openFrame(harness, { width, height: 800 });
        t.after(() => context.close());
        await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
        const hostKey = page.getByRole("dialog").getByRole("button", { name: L.trust });
        const ask = page.getByRole("dialog", { name: L.password });
        await hostKey.or(ask).first().waitFor();
        if (await hostKey.count() > 0) await hostKey.click();
        await ask.getByLabel(L.passwordLabel, { exact: true }).fill(sshd.password);
        await ask.getByRole("button", { name: L.connect, exact: true }).click();
        await page.getByRole("status").filter({ hasText: L.save }).getByRole("button", { name: L.once }).click();
        await typeLine(page, "echo ready-$((6*7))");
        await expectSoon(() => page.locator(".xterm-rows:visible").textContent().then((s) => s.includes("ready-42")), true, "the shell answers");

        // The resource item names CPU and RAM at either width.
        const item = page.locator(".status-bar .monitor-item");
        await expectSoon(() => item.textContent().then((s) => s.includes(L.cpu) && s.includes(L.mem)).catch(() => false), true, "CPU and RAM named");

        // The terminal menu: the AI command with its key, as the other items have.
        await page.locator(".xterm-screen:visible").click({ button: "right" });
        const aiItem = page.getByRole("menuitem", { name: L.ai });
        assert.notEqual(await aiItem.getAttribute("aria-keyshortcuts"), null, "the AI command shows its key");
        assert.equal(await aiItem.locator(".menu-shortcut").count(), 1);
        await page.keyboard.press("Escape");

        // The side panel's narrow file list: a dot-file's name is cut only when the
        // size and time columns beside it have no room to spare.
        const sideRow = page.locator(`.file-pane.compact [data-row="${SHORT_NAME}"] .fp-name`);
        await sideRow.waitFor();
        const slack = await sideRow.evaluate((name) => {
          const pane = name.closest(".file-pane");
          const spare = (selector) => {
            const cells = [...pane.querySelectorAll(selector)];
            const widest = Math.max(...cells.map((c) => {
              const range = document.createRange();
              range.selectNodeContents(c);
              return Math.max(0, ...[...range.getClientRects()].map((r) => r.width));
            }));
            return Math.round(cells[0].getBoundingClientRect().width - widest);
          };
          return { cut: name.scrollWidth > name.clientWidth + 1, size: spare(".fp-col-size"), time: spare(".fp-col-mtime") };
        });
        assert.ok(!slack.cut || (slack.size <= 12 && slack.time <= 12), `${SHORT_NAME} cut beside empty space: ${JSON.stringify(slack)}`);

        // The remote pane: a long file name uses the column's room before it is cut.
        await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
        await page.getByRole("menuitem", { name: L.sftp, exact: true }).click();
        const remote = page.locator('.sftp-view .file-pane[data-side="remote"]');
        const row = remote.locator(`[data-row="${LONG_NAME}"]`);
        await row.waitFor();
        const fit = await row.evaluate((el) => {
          const name = el.querySelector(".fp-name");
          const column = el.querySelector(".fp-col-name");
          return { cut: name.scrollWidth > name.clientWidth + 1, name: name.scrollWidth, column: column.clientWidth };
        });
        // Cut only when the whole column is too narrow for it.
        assert.ok(!fit.cut || fit.name > fit.column - 30, `the name is cut beside empty space: ${JSON.stringify(fit)}`);

        // Ended from the shell, the terminal offers Reconnect on one line.
        await page.locator("[role=tab]").first().click();
        await typeLine(page, "exit");
        const button = page.locator(".terminal-banner button", { hasText: L.reconnect }).first();
        await button.waitFor();
        assert.equal(await lines(button), 1, "Reconnect on one line");
        assert.deepEqual(errors, []);
      });
    }
  });
}
