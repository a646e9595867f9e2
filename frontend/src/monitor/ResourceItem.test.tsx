import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerTree } from "../frame/catalogue";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { PowerStatusItem } from "./PowerItem";
import { ResourceStatusItem } from "./ResourceItem";
import { MAX_RETRIES, RETRY_MS } from "./useMonitor";

const TREE: ServerTree = {
  groups: [],
  servers: [
    { id: "s1", name: "box", host: "box.lan", port: 22 },
    { id: "s2", name: "off", host: "off.lan", port: 22, monitor: { enabled: false } },
    { id: "s3", name: "data", host: "data.lan", port: 22, monitor: { diskPath: "/srv/data" } },
  ],
};

const okSample = (extra: Record<string, unknown> = {}) => ({
  connectionId: "mon-1", at: 1000, status: "ok", intervalSec: 5,
  os: { kind: "linux", name: "Debian GNU/Linux", kernel: "6.1.0" }, uptimeSec: 90061,
  cpu: { percent: 12, cores: 2, load: [0.5, 2.5, 4.5] },
  mem: { totalKb: 1000, availableKb: 600, swapTotalKb: 0, swapFreeKb: 0 },
  net: [{ iface: "eth0", rxBps: 2048, txBps: 0 }, { iface: "lo", rxBps: 1, txBps: 1 }, { iface: "docker0", rxBps: 0, txBps: 0 }],
  filesystems: [
    { mount: "/", source: "/dev/sda1", fstype: "ext4", network: false, virtual: false, usedPercent: 40, totalKb: 100, usedKb: 40, health: "ok" },
    { mount: "/srv", source: "/dev/sdb1", fstype: "ext4", network: false, virtual: false, usedPercent: 95, totalKb: 100, usedKb: 95, health: "ok" },
    { mount: "/run", source: "tmpfs", fstype: "tmpfs", network: false, virtual: true, usedPercent: 1, health: "ok" },
  ],
  ...extra,
});

let h: Harness;
let barWidth = 1200;

async function mount(overrides: Record<string, unknown> = {}) {
  h = await startedStore({ "servers:load": TREE, "monitor:subscribe": { connectionId: "mon-1", sample: okSample() }, "monitor:unsubscribe": null, "monitor:refresh": null, ...overrides });
  render(
    <FrameProvider value={h.store}>
      <footer className="status-bar"><ResourceStatusItem /><PowerStatusItem /></footer>
    </FrameProvider>,
  );
  await act(() => settle());
}

async function openTerminal(serverId = "s1", sessionId = "sess-1") {
  await act(async () => {
    const id = h.store.openServer(serverId)!;
    h.store.updateTab(id, { state: "connected", sessionId });
    await settle();
  });
}

const emit = (event: string, payload: unknown) => act(async () => {
  h.backend.emit(event, [payload]);
  await settle();
});
const item = () => screen.queryByRole("button", { name: "Server resources" });

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  applyLanguage("en");
  barWidth = 1200;
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("status-bar") ? barWidth : 0;
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  Reflect.deleteProperty(document, "visibilityState");
  h?.store.dispose();
});

describe("resource status item", () => {
  it("watches the active terminal's session, shows named figures with their levels and follows only its own monitor", async () => {
    await mount({ "settings:load": { ui: { language: "en" }, monitor: { warnPercent: 35, dangerPercent: 90 } } });
    await openTerminal();
    expect(h.backend.callsOf("monitor:subscribe")).toEqual([["sess-1"]]);
    const button = item()!;
    expect(button.textContent).toBe("CPU 12% · RAM 40% · / 40%");
    expect(button.dataset.level).toBe("warn");
    expect(within(button).getAllByRole("img", { name: "Warning" })).toHaveLength(2);
    expect(button.querySelector("[data-part=cpu]")!.className).toContain("monitor-ok");

    await emit("monitor:sample", okSample({ connectionId: "mon-9", cpu: { percent: 99, cores: 2, load: [0, 0, 0] } }));
    expect(item()!.textContent).toContain("CPU 12%");
    await emit("monitor:sample", okSample({ cpu: { percent: 97, cores: 2, load: [0, 0, 0] } }));
    expect(item()!.textContent).toContain("CPU 97%");
    expect(item()!.dataset.level).toBe("danger");
  });

  it.each([
    ["en", "CPU – · RAM 40% · / 40%", "CPU 7% · RAM 40% · / 40%"],
    ["ko", "CPU – · RAM 40% · / 40%", "CPU 7% · RAM 40% · / 40%"],
  ])("keeps the CPU figure's place while its first share is still to come (%s)", async (language, first, next) => {
    await mount({
      "settings:load": { ui: { language } },
      "monitor:subscribe": { connectionId: "mon-1", sample: okSample({ cpu: { cores: 2, load: [0, 0, 0] } }) },
    });
    await openTerminal();
    const shown = () => document.querySelector<HTMLElement>(".monitor-item")!;
    const parts = () => [...shown().querySelectorAll("[data-part]")].map((p) => p.getAttribute("data-part"));
    expect(shown().textContent).toBe(first);
    expect(parts()).toEqual(["cpu", "mem", "disk"]);
    await emit("monitor:sample", okSample({ cpu: { percent: 7, cores: 2, load: [0, 0, 0] } }));
    expect(shown().textContent).toBe(next);
    expect(parts()).toEqual(["cpu", "mem", "disk"]);
  });

  it("keeps each figure's name as the status bar narrows, and then shows an icon", async () => {
    await mount();
    await openTerminal("s3");
    expect(item()!.textContent).toBe("CPU 12% · RAM 40% · /srv 95%");
    barWidth = 1000;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await settle();
    });
    expect(item()!.textContent).toBe("CPU 12% · RAM 40% · /srv95%");
    expect(item()!.querySelector(".monitor-mount")?.textContent).toBe("/srv");
    barWidth = 800;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await settle();
    });
    expect(item()!.textContent).toBe("");
    expect(within(item()!).getByRole("img", { name: "Danger" })).toBeTruthy();
  });

  it("shows short texts for starting and failures, marks a stale item and hides for a disabled monitor", async () => {
    await mount({ "monitor:subscribe": { connectionId: "mon-1", sample: null } });
    await openTerminal();
    expect(item()).toBeNull();
    await emit("monitor:sample", { connectionId: "mon-1", at: 1, status: "starting", intervalSec: 5 });
    expect(item()!.textContent).toBe("Checking resources…");
    await emit("monitor:sample", { connectionId: "mon-1", at: 2, status: "error", intervalSec: 5, error: "The server did not answer in time" });
    expect(item()!.textContent).toBe("Resource error");
    expect(item()!.dataset.tip).toBe("The server did not answer in time");
    await emit("monitor:sample", okSample({ status: "stale", lastOkAt: new Date(2026, 0, 1, 9, 5, 7).getTime() }));
    expect(item()!.className).toContain("monitor-stale");
    expect(item()!.dataset.tip).toBe("The connection ended. Figures from 09:05:07");
    await emit("monitor:sample", { connectionId: "mon-1", at: 3, status: "disabled", intervalSec: 5, error: "Server resources are turned off" });
    expect(item()).toBeNull();
  });

  it("does not watch when the server or the policy turns the monitor off, nor for a file browser still connecting", async () => {
    await mount({ "policy:get": { active: true, locked: [], monitor: { allowed: false } } });
    await openTerminal();
    await openTerminal("s2", "sess-2");
    await act(async () => {
      const id = h.store.openSftp("s1")!;
      h.store.updateTab(id, { state: "connecting", sftpId: "sftp-1" });
      await settle();
    });
    expect(h.backend.callsOf("monitor:subscribe")).toEqual([]);
  });

  it("asks again after a null answer at most eight times, and unsubscribes an answer that comes after the view left", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await mount({ "monitor:subscribe": null });
    await openTerminal();
    for (let i = 0; i < MAX_RETRIES + 3; i++) {
      await act(async () => {
        vi.advanceTimersByTime(RETRY_MS);
        await settle();
      });
    }
    expect(h.backend.callsOf("monitor:subscribe")).toHaveLength(1 + MAX_RETRIES);

    let answer: (value: unknown) => void = () => undefined;
    h.backend.on("monitor:subscribe", () => new Promise((resolve) => (answer = resolve)));
    await openTerminal("s1", "sess-2");
    await act(async () => {
      h.store.activate(null);
      await settle();
    });
    await act(async () => {
      answer({ connectionId: "mon-2", sample: null });
      await settle();
    });
    expect(h.backend.callsOf("monitor:unsubscribe")).toEqual([["sess-2"]]);
  });

  it("unsubscribes while the window is hidden and subscribes anew when it shows again", async () => {
    await mount();
    await openTerminal();
    await act(async () => {
      setVisibility("hidden");
      await settle();
    });
    expect(h.backend.callsOf("monitor:unsubscribe")).toEqual([["sess-1"]]);
    expect(item()).toBeNull();
    await act(async () => {
      setVisibility("visible");
      await settle();
    });
    expect(h.backend.callsOf("monitor:subscribe")).toEqual([["sess-1"], ["sess-1"]]);
    expect(item()).not.toBeNull();
  });
});

describe("resource popover", () => {
  it("shows the figures, hides virtual file systems and interfaces until asked, and copies the file systems", async () => {
    await mount({ "term:clipboardWrite": null });
    await openTerminal();
    await act(async () => {
      fireEvent.click(item()!);
      await settle();
    });
    const pop = screen.getByRole("dialog", { name: "Server resource details" });
    expect(pop.textContent).toContain("Debian GNU/Linux · 6.1.0");
    expect(pop.textContent).toContain("Uptime1 d 1 h");
    expect([...pop.querySelectorAll(".monitor-load")].map((e) => e.className.replace("monitor-load monitor-", ""))).toEqual(["ok", "warn", "danger"]);
    expect([...pop.querySelectorAll("tr[data-mount]")].map((e) => e.getAttribute("data-mount"))).toEqual(["/srv", "/"]);
    expect([...pop.querySelectorAll("[data-iface]")].map((e) => e.getAttribute("data-iface"))).toEqual(["eth0"]);
    await act(async () => {
      fireEvent.click(within(pop).getByRole("button", { name: "Show 2 hidden interfaces" }));
      await settle();
    });
    expect(pop.querySelectorAll("[data-iface]")).toHaveLength(3);
    await act(async () => {
      fireEvent.click(within(pop).getByRole("button", { name: "Copy list" }));
      await settle();
    });
    const [text] = h.backend.callsOf("term:clipboardWrite")[0]!;
    expect((text as string).split("\n")[1]).toBe("/srv\t/dev/sdb1\text4\t100\t95\t95\t\tok");
  });

  it("holds the refresh button for 5 seconds after a refresh and opens the monitor setting", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await mount();
    await openTerminal();
    await act(async () => {
      fireEvent.click(item()!);
      await settle();
    });
    const refresh = screen.getByRole("button", { name: "Refresh" });
    await act(async () => {
      fireEvent.click(refresh);
      await settle();
    });
    expect(h.backend.callsOf("monitor:refresh")).toEqual([["sess-1"]]);
    expect((refresh as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      vi.advanceTimersByTime(4900);
      await settle();
    });
    expect((refresh as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      vi.advanceTimersByTime(200);
      await settle();
    });
    expect((refresh as HTMLButtonElement).disabled).toBe(false);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Settings" }));
      await settle();
    });
    expect(h.store.getState().settingsPage?.target).toEqual({ category: "security", row: "monitor.enabled" });
  });
});

describe("power item", () => {
  it("follows the sleep guard, prefers an event that beat the first answer, and opens the sleep setting", async () => {
    let answer: (value: unknown) => void = () => undefined;
    await mount({ "power:get": () => new Promise((resolve) => (answer = resolve)) });
    await emit("power:state", { on: true, sessions: 2, transfers: 1, mode: "whileConnected" });
    await act(async () => {
      answer({ on: false, sessions: 0, transfers: 0, mode: "whileConnected" });
      await settle();
    });
    const power = screen.getByRole("button", { name: "Preventing sleep" });
    expect(power.dataset.tip).toBe("Staying awake for 2 connections and 1 transfer. Click to open the sleep setting");
    await act(async () => {
      fireEvent.click(power);
      await settle();
    });
    expect(h.store.getState().settingsPage?.target).toEqual({ category: "security", row: "session.preventSleep" });
    await emit("power:state", { on: false, sessions: 0, transfers: 0, mode: "off" });
    expect(screen.queryByRole("button", { name: "Preventing sleep" })).toBeNull();
  });

  it("shows the status the first answer gives", async () => {
    await mount({ "power:get": { on: true, sessions: 1, transfers: 0, mode: "whileConnected" } });
    expect(screen.getByRole("button", { name: "Preventing sleep" }).dataset.tip).toBe("Staying awake for 1 connection and 0 transfers. Click to open the sleep setting");
  });
});
