// The server resource item of a terminal on a real OpenSSH server of this
// machine: live samples with their levels, the steps of a narrowing window,
// the details popover and its held refresh button, a hidden window that stops
// watching; and the sleep item while the session is live, with logind played
// by python-dbusmock on a private bus.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { spawnPeer } from "./peerTools.mjs";

const TEST = { timeout: 180_000 };
const REFRESH_HOLD_MS = 5000;
const haveDbusMock = spawnSync("/usr/bin/python3", ["-c", "import dbusmock"]).status === 0;

/** A private bus with python-dbusmock's logind on it; `address` is what the harness takes as its system bus. */
async function startLogind() {
  const daemon = spawnPeer("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: daemon.stdout }).once("line", resolve);
    daemon.once("exit", () => reject(new Error("dbus-daemon ended at start")));
  });
  const env = { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address };
  const mock = spawnPeer("/usr/bin/python3", ["-m", "dbusmock", "--template", "logind"], { env, stdio: "ignore" });
  const owned = () => spawnSync("dbus-send", [
    `--bus=${address}`, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.login1",
  ], { encoding: "utf8" }).stdout.includes("boolean true");
  await expectSoon(() => owned(), true, "the logind mock is on the bus", 30_000);
  const end = (child) => new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
  return { address, stop: async () => { await end(mock); await end(daemon); } };
}

/** The `monitor:` channels the page asked, in order. */
const monitorCalls = (commands) => commands.map((c) => c.payload?.channel).filter((ch) => typeof ch === "string" && ch.startsWith("monitor:"));

describe("server resources", { skip: (!canRunSshd() && "running sshd needs root") || (!haveDbusMock && "python3-dbusmock is missing") }, () => {
  let sshd;
  let logind;
  let harness;
  before(async () => {
    sshd = await startSshd();
    logind = await startLogind();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      // The lowest thresholds the settings keep, so that this machine's figures show levels.
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, monitor: { intervalSec: 2, warnPercent: 50, dangerPercent: 51 } },
      env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address },
    });
  });
  after(() => stopInOrder(harness, logind, sshd));

  test("samples, levels, width steps, popover, held refresh, hidden window; the sleep item while connected", TEST, async (t) => {
    const { context, page, errors, commands } = await openFrame(harness, { width: 1280, height: 800 });
    t.after(() => context.close());
    const item = page.locator(".status-bar .monitor-item");
    const power = page.getByRole("button", { name: "Preventing sleep" });
    assert.equal(await power.count(), 0, "no sleep item before a session");

    await openBox(page, sshd);
    await expectSoon(() => power.count(), 1, "the sleep item shows while the session is live");
    assert.equal(await power.getAttribute("data-tip"), "Staying awake for 1 connection and 0 transfers. Click to open the sleep setting");

    // Figures of this very machine arrive; at 1280 px each part is named.
    await expectSoon(async () => /^CPU \d+% · RAM \d+% · \/ \d+%$/.test((await item.textContent().catch(() => "")) ?? ""), true, "named figures", 60_000);
    const disk = item.locator("[data-part=disk]");
    const diskPercent = Number(/(\d+)%/.exec(await disk.textContent())[1]);
    // The figure is shown rounded and the level read from the exact one: a
    // shown 50% may stand for 49.6%, so either neighbour's level fits there.
    const levelAt = (percent) => (percent >= 51 ? "danger" : percent >= 50 ? "warn" : "ok");
    const fitting = new Set([levelAt(diskPercent - 0.5), levelAt(diskPercent + 0.49)]);
    const shown = /monitor-(ok|warn|danger)/.exec(await disk.getAttribute("class"))?.[1];
    assert.ok(fitting.has(shown), `the disk at ${diskPercent}% is ${[...fitting].join(" or ")}, not ${shown}`);
    if (shown !== "ok") assert.equal(await disk.getByRole("img").getAttribute("aria-label"), shown === "warn" ? "Warning" : "Danger");

    await page.setViewportSize({ width: 1000, height: 800 });
    // From 900 px the disk's mount is shortened, but CPU and RAM keep their names.
    await expectSoon(async () => /^CPU \d+% · RAM \d+% · \S*\d+%$/.test(await item.textContent()), true, "named values from 900 px");
    await page.setViewportSize({ width: 800, height: 800 });
    await expectSoon(() => item.textContent(), "", "an icon only below 900 px");
    assert.equal(await item.locator("svg").count(), 1);
    await page.setViewportSize({ width: 1280, height: 800 });

    await item.click();
    const pop = page.getByRole("dialog", { name: "Server resource details" });
    await pop.waitFor();
    const box = await pop.boundingBox();
    assert.ok(Math.abs(box.width - 420) < 1, `the popover is 420 px wide, not ${box.width}`);
    for (const text of ["Uptime", "CPU", "Load average", "Memory", "Swap", "File systems"]) assert.match(await pop.textContent(), new RegExp(text));
    assert.equal(await pop.locator("tr[data-mount='/']").count(), 1, "the root file system is listed");
    const refresh = pop.getByRole("button", { name: "Refresh" });
    const pressed = Date.now();
    await refresh.click();
    assert.equal(await refresh.isDisabled(), true, "held right after a refresh");
    await expectSoon(() => refresh.isDisabled(), false, "free again after the hold", 30_000);
    assert.ok(Date.now() - pressed >= REFRESH_HOLD_MS - 100, "held for 5 seconds");
    assert.equal(monitorCalls(commands).filter((ch) => ch === "monitor:refresh").length, 1);
    await page.keyboard.press("Escape");
    await pop.waitFor({ state: "detached" });

    // A hidden window stops watching and starts again when it shows.
    const before = monitorCalls(commands).length;
    const setVisibility = (state) => page.evaluate((s) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
      document.dispatchEvent(new Event("visibilitychange"));
    }, state);
    await setVisibility("hidden");
    await expectSoon(() => monitorCalls(commands).slice(before), ["monitor:unsubscribe"], "hidden: unsubscribed");
    await expectSoon(() => item.count(), 0, "hidden: the item goes");
    await setVisibility("visible");
    await expectSoon(() => monitorCalls(commands).slice(before), ["monitor:unsubscribe", "monitor:subscribe"], "visible: subscribed anew");
    await item.waitFor();

    // The sleep item opens the sleep setting.
    await power.click();
    await page.locator(".setting-row-highlight[data-setting-row='session.preventSleep']").waitFor();
    assert.deepEqual(errors, []);
  });
});
