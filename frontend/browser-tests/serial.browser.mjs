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
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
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

describe("serial terminal", { skip: !hasSocat && "socat is not installed" }, () => {
  let harness;
  let cable;
  before(async () => {
    cable = new Cable();
    await cable.plug();
    harness = await startHarness({ settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, serial: { reconnect: "always" } } });
  });
  after(async () => {
    await harness?.stop();
    cable?.close();
  });

  test("opens a typed port, carries text both ways, changes line settings, sends Break and survives an unplug", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());

    await page.getByRole("button", { name: "Quick serial connection" }).first().click();
    const dialog = page.getByRole("dialog");
    await choose(dialog.getByLabel("Port", { exact: true }), { label: "Enter manually…" });
    await dialog.getByLabel("Port path").fill(cable.near);
    await dialog.getByRole("button", { name: "Board / microcontroller (115200 8N1)" }).click();
    await dialog.getByRole("button", { name: "Open" }).click();
    await page.locator("[role=tab][aria-selected=true]").filter({ hasText: "(115200)" }).waitFor();
    await expectSoon(() => page.evaluate(async () => (await window.varnhelm.serial.listLive()).map((r) => r.state)), ["open"], "the port opens");

    await page.locator(".xterm-helper-textarea:visible").first().focus();
    await page.keyboard.type("hello\n");
    await cable.receive(/hello\r/);
    cable.send("board says hi\r\n");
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

    await cable.unplug();
    await expectSoon(async () => /\[The port closed\. It reopens automatically\]/.test(await screen(page)), true, "the unplug is shown");
    await cable.plug();
    await expectSoon(async () => /\[Port reopened\]/.test(await screen(page)), true, "the port reopens");
    cable.send("back again\r\n");
    await expectSoon(async () => /back again/.test(await screen(page)), true, "text flows after the replug");
    assert.deepEqual(errors, []);
  });
});
