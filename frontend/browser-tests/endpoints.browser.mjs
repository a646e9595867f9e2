// Servers that share one address, as a new user meets them in English and
// Korean: every list names each with its port (recent connections, the batch
// target list and its output, the temporary tunnel's server choice), the
// batch list keeps still when a production server is ticked, and the offer
// to save a typed password names the account once, above the terminal
// rather than over its last lines.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon, openFrame, optionTexts, startHarness } from "./harness.mjs";
import { canRunSshd, freePort, startSshd, stopInOrder } from "./sshTools.mjs";
import { typeLine } from "./terminalTools.mjs";

const TEST = { timeout: 120_000 };
const TEXT = {
  en: {
    rail: "Batch run", tunnels: "Tunnels", temp: "Temporary tunnel", server: "Server", select: (n) => `Select ${n}`,
    command: "Command to run", run: "Run", confirm: "Run including production servers", count: "Enter the number of targets",
    output: "View full output", trust: "Trust and connect", password: /enter password/, passwordLabel: "Password", connect: "Connect",
    save: "Save the password?", once: "This time only",
  },
  ko: {
    rail: "일괄 실행", tunnels: "터널", temp: "임시 터널", server: "서버", select: (n) => `${n} 선택`,
    command: "실행할 명령", run: "실행", confirm: "운영 서버를 포함해 실행", count: "대상 수 입력",
    output: "전체 출력 보기", trust: "신뢰하고 접속", password: /비밀번호 입력/, passwordLabel: "비밀번호", connect: "접속",
    save: "비밀번호를 저장할까요?", once: "이번만",
  },
};

// Every element of `selector` whose text is wider than its box.
const cut = (page, selector) => page.locator(selector).evaluateAll((els) => els
  .filter((el) => el.scrollWidth > el.clientWidth + 1)
  .map((el) => el.textContent));

for (const lang of ["en", "ko"]) {
  describe(`servers on one address (${lang})`, () => {
    test("recent connections, the batch list and output and the tunnel's server choice show each port; ticking production keeps the list still", TEST, async (t) => {
      const L = TEXT[lang];
      const [a, b] = [await freePort(), await freePort()];
      const server = (id, port, extra) => ({
        id, name: `127.0.0.1:${port}`, host: "127.0.0.1", port, username: "ops", authMethod: "password",
        lastConnectedAt: "2026-12-31T10:00:00Z", ...extra,
      });
      const harness = await startHarness({
        settings: { ui: { language: lang } },
        files: { "servers.json": { version: 1, groups: [], servers: [server("s-a", a, { order: 0, environment: "prod" }), server("s-b", b, { order: 1 })] } },
      });
      t.after(() => harness.stop());
      const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
      t.after(() => context.close());

      // Recent connections on the welcome page.
      const recent = page.locator(".welcome-recent li button > span:not(.badge):not(.muted)");
      await expectSoon(() => recent.allTextContents().then((s) => s.sort()), [`127.0.0.1:${a}`, `127.0.0.1:${b}`].sort(), "each recent server's port");

      // The batch target list: the port whole, and the rows where they were once production is ticked.
      await page.getByRole("button", { name: L.rail, exact: true }).click();
      const view = page.locator(".bv-view");
      await view.waitFor();
      const hosts = view.locator(".bt-server");
      await expectSoon(() => hosts.count(), 2, "both servers listed");
      assert.deepEqual(await cut(page, ".bt-server :is(.bt-name, .bt-host)"), [], "names and endpoints whole");
      const top = () => hosts.first().evaluate((el) => el.getBoundingClientRect().top);
      const before = await top();
      await view.getByRole("checkbox", { name: L.select(`127.0.0.1:${a}`), exact: true }).check();
      await view.locator(".bt-head .tone-danger:not(.bt-unseen)").waitFor();
      assert.equal(await top(), before, "the list stays under the pointer");

      // The output dialog's header names the server with its port.
      await view.getByRole("textbox", { name: L.command }).fill("true");
      await view.getByRole("button", { name: L.run, exact: true }).click();
      const confirm = page.getByRole("dialog", { name: L.confirm });
      await confirm.getByRole("spinbutton", { name: L.count }).fill("1");
      await confirm.getByRole("button", { name: L.run, exact: true }).click();
      const row = page.locator(".dt-row[data-key=s-a]");
      await row.locator(":is([data-status=failed], [data-status=skipped])").waitFor();
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: L.output }).click();
      const facts = page.locator(".bo-facts .bv-mono");
      assert.equal(await facts.textContent(), `127.0.0.1:${a}`);
      await page.keyboard.press("Escape");
      await facts.waitFor({ state: "detached" });

      // The temporary tunnel's server choice.
      await page.getByRole("button", { name: L.tunnels, exact: true }).click();
      await page.getByRole("button", { name: L.temp }).click();
      const dialog = page.getByRole("dialog", { name: L.temp });
      const options = await optionTexts(dialog.getByRole("combobox", { name: L.server }));
      for (const port of [a, b]) assert.ok(options.some((o) => o.includes(`(127.0.0.1:${port})`)), `${port} in ${options.join(" | ")}`);
      assert.deepEqual(errors, []);
    });

    test("the offer to save the typed password names the account once and leaves the terminal uncovered", { ...TEST, skip: !canRunSshd() && "running sshd needs root" }, async (t) => {
      const L = TEXT[lang];
      const sshd = await startSshd();
      const name = `127.0.0.1:${sshd.port}`;
      const harness = await startHarness({
        settings: { ui: { language: lang }, terminal: { renderer: "dom" } },
        files: { "servers.json": { version: 1, groups: [], servers: [{ id: "s-q", name, host: "127.0.0.1", port: sshd.port, username: sshd.user, authMethod: "password", order: 0 }] } },
      });
      t.after(() => stopInOrder(harness, sshd));
      const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
      t.after(() => context.close());

      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-q]").dblclick();
      await page.getByRole("dialog").getByRole("button", { name: L.trust }).click();
      const ask = page.getByRole("dialog", { name: L.password });
      await ask.getByLabel(L.passwordLabel, { exact: true }).fill(sshd.password);
      await ask.getByRole("button", { name: L.connect, exact: true }).click();
      const strip = page.getByRole("status").filter({ hasText: L.save });
      await strip.waitFor();
      assert.equal(await strip.locator(".prompt-mono").textContent(), `${sshd.user}@${name}`);
      assert.equal((await strip.textContent()).split("127.0.0.1").length - 1, 1, "the address once");

      // The prompt line the shell draws at the bottom of the screen stays in sight beside the offer.
      await typeLine(page, "clear; for i in $(seq 60); do echo line-$i; done");
      await expectSoon(() => page.locator(".xterm-rows:visible").textContent().then((s) => s.includes("line-60")), true, "the output");
      const boxes = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const strip = box(document.querySelector(".prompt-save-strip"));
        const rows = [...document.querySelectorAll(".xterm-rows:not([hidden]) > div")].map(box).filter((r) => r.height > 0);
        return { strip, rows };
      });
      const over = boxes.rows.filter((r) => r.bottom > boxes.strip.top && r.top < boxes.strip.bottom
        && r.right > boxes.strip.left && r.left < boxes.strip.right);
      assert.equal(over.length, 0, "no terminal row under the offer");
      await strip.getByRole("button", { name: L.once }).click();
      await strip.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    });
  });
}
