// A quick serial connection in a real browser against the real back end, on
// a socat pseudo-terminal pair standing in for a cable: typed text reaches
// the far end and its answer shows, the line settings change in place, a
// Break is sent, and unplugging (socat ending) and replugging reopen the port.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { closeSync, constants, existsSync, mkdtempSync, openSync, readSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, shot, startHarness } from "./harness.mjs";
import { spawnPeer } from "./peerTools.mjs";

const TEST = { timeout: 120_000 };
const hasSocat = spawnSync("socat", ["-V"]).status === 0;

/** A socat pair: `near` is the port the program opens, `far` the test's end of the cable. */
class Cable {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "varnhelm-serial-"));
    this.near = join(this.dir, "near");
    this.far = join(this.dir, "far");
    this.proc = null;
  }

  async plug() {
    this.proc = spawnPeer("socat", [`pty,raw,echo=0,link=${this.near}`, `pty,raw,echo=0,link=${this.far}`], { stdio: "ignore" });
    await expectSoon(() => existsSync(this.near) && existsSync(this.far), true, "socat made its links");
    // Non-blocking, so that reading what has arrived never waits.
    this.fd = openSync(this.far, constants.O_RDWR | constants.O_NONBLOCK | constants.O_NOCTTY);
  }

  async unplug() {
    closeSync(this.fd);
    const ended = new Promise((resolve) => this.proc.once("exit", resolve));
    this.proc.kill("SIGTERM");
    await ended;
    this.proc = null;
  }

  send(text) {
    writeSync(this.fd, text);
  }

  /** What arrives at the far end until `pattern` matches. */
  async receive(pattern) {
    let got = "";
    await expectSoon(() => {
      const buffer = Buffer.alloc(4096);
      try {
        const n = readSync(this.fd, buffer, 0, buffer.length, null);
        got += buffer.subarray(0, n).toString("utf8");
      } catch (error) {
        if (error.code !== "EAGAIN") throw error;
      }
      return pattern.test(got);
    }, true, `the far end never got ${pattern}`);
    return got;
  }

  close() {
    if (this.proc) this.proc.kill("SIGTERM");
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

/** A cable plugged in and a harness with `settings` for the suite; `rig.cable` and `rig.harness` once it runs. */
function plugged(settings) {
  const rig = {};
  before(async () => {
    rig.cable = new Cable();
    await rig.cable.plug();
    rig.harness = await startHarness({ settings });
  });
  after(async () => {
    await rig.harness?.stop();
    rig.cable?.close();
  });
  return rig;
}

describe("serial terminal", { skip: !hasSocat && "socat is not installed" }, () => {
  const rig = plugged({ ui: { language: "en" }, terminal: { renderer: "dom" }, serial: { reconnect: "always" } });

  test("opens a typed port, carries text both ways, changes line settings, sends Break and survives an unplug", TEST, async (t) => {
    const { context, page, errors } = await openFrame(rig.harness, { width: 1280, height: 800 });
    t.after(() => context.close());

    await page.getByRole("button", { name: "Quick serial connection" }).first().click();
    const dialog = page.getByRole("dialog");
    await choose(dialog.getByLabel("Port", { exact: true }), { label: "Enter manually…" });
    await dialog.getByLabel("Port path").fill(rig.cable.near);
    await dialog.getByRole("button", { name: "Board / microcontroller (115200 8N1)" }).click();
    await dialog.getByRole("button", { name: "Open" }).click();
    await page.locator("[role=tab][aria-selected=true]").filter({ hasText: "(115200)" }).waitFor();
    await expectSoon(() => page.evaluate(async () => (await window.varnhelm.serial.listLive()).map((r) => r.state)), ["open"], "the port opens");

    await page.locator(".xterm-helper-textarea:visible").first().focus();
    await page.keyboard.type("hello\n");
    await rig.cable.receive(/hello\r/);
    rig.cable.send("board says hi\r\n");
    await expectSoon(async () => /board says hi/.test(await screen(page)), true, "the far end's text shows");
    assert.doesNotMatch(await screen(page), /Opening port/, "the opening line goes once the port is open");

    await page.locator(".terminal-pane").click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Change communication settings/ }).click();
    await choose(page.getByRole("dialog").getByLabel("Baud rate", { exact: true }), "9600");
    await page.getByRole("dialog").getByRole("button", { name: "Apply" }).click();
    await page.getByText("Line settings changed: 9600 8N1").waitFor();

    await page.locator(".terminal-pane").click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Send Break/ }).click();
    await page.getByText("Break sent", { exact: true }).waitFor();

    await rig.cable.unplug();
    await expectSoon(async () => /\[The port closed\. It reopens automatically\]/.test(await screen(page)), true, "the unplug is shown");
    await rig.cable.plug();
    await expectSoon(async () => /\[Port reopened\]/.test(await screen(page)), true, "the port reopens");
    rig.cable.send("back again\r\n");
    await expectSoon(async () => /back again/.test(await screen(page)), true, "text flows after the replug");
    assert.deepEqual(errors, []);
  });
});

// The line commands as a user finds them on a serial tab: its tab menu names
// them as menu items and the palette titles them as serial commands.
for (const [lang, texts] of [
  ["en", {
    quick: "Quick serial connection", port: "Port", manual: "Enter manually…", path: "Port path", open: "Open",
    menu: ["Send Break", "Toggle DTR", "Toggle RTS", "Change line settings…", "Duplicate tab (only one tab can open the same port)"],
    palette: ["Serial: send Break", "Serial: toggle DTR", "Serial: toggle RTS", "Serial: change line settings", "Serial: reconnect"],
  }],
  ["ko", {
    quick: "빠른 시리얼 연결", port: "포트", manual: "직접 입력…", path: "포트 경로", open: "열기",
    menu: ["브레이크 보내기", "DTR 전환", "RTS 전환", "통신 설정 바꾸기…", "탭 복제 (같은 포트는 한 탭에서만 열 수 있음)"],
    palette: ["시리얼: 브레이크 보내기", "시리얼: DTR 전환", "시리얼: RTS 전환", "시리얼: 통신 설정 바꾸기", "시리얼: 다시 연결"],
  }],
]) {
  describe(`serial tab commands (${lang})`, { skip: !hasSocat && "socat is not installed" }, () => {
    const rig = plugged({ ui: { language: lang }, terminal: { renderer: "dom" } });

    test("the tab menu and the palette name the line commands", TEST, async (t) => {
      const { context, page, errors } = await openFrame(rig.harness, { width: 1280, height: 800 });
      t.after(() => context.close());
      await page.getByRole("button", { name: texts.quick }).first().click();
      const dialog = page.getByRole("dialog");
      await choose(dialog.getByLabel(texts.port, { exact: true }), { label: texts.manual });
      await dialog.getByLabel(texts.path).fill(rig.cable.near);
      await dialog.getByRole("button", { name: texts.open, exact: true }).click();
      const tab = page.locator("[role=tab][aria-selected=true]").filter({ hasText: "(9600)" });
      await tab.waitFor();
      await expectSoon(() => page.evaluate(async () => (await window.varnhelm.serial.listLive()).map((r) => r.state)), ["open"], "the port opens");

      await tab.click({ button: "right" });
      const items = page.getByRole("menuitem");
      await items.first().waitFor();
      const labels = (await items.allTextContents()).map((s) => s.trim());
      for (const label of texts.menu) assert.ok(labels.some((l) => l.startsWith(label)), `${label} in ${JSON.stringify(labels)}`);
      await shot(page, `serial-tab-menu-${lang}`);
      await page.keyboard.press("Escape");

      await page.locator(".xterm-helper-textarea:visible").first().focus();
      await page.keyboard.press("Control+K");
      await page.locator(".palette-input").fill(lang === "en" ? "serial" : "시리얼");
      await expectSoon(async () => {
        const titles = (await page.locator(".palette [role=option] .palette-title").allTextContents()).map((s) => s.trim());
        return texts.palette.every((title) => titles.includes(title));
      }, true, "the palette lists the serial commands by their titles");
      await shot(page, `serial-palette-${lang}`);
      assert.deepEqual(errors, []);
    });
  });
}
