import { describe, expect, it } from "vitest";
import type { TabRecord } from "../tabs/tab";
import {
  cpuHistory, cpuLevelValue, diskFs, filesystemsTsv, itemParts, loadLevel, memPercent, monitorWanted, popoverWidth, recordCpu,
  shownFilesystems, shownInterfaces, viewSettings, watchedId, widthStep,
} from "./model";
import { readSample, type FsUsage, type Sample } from "./sample";

const tab = (extra: Partial<TabRecord>): TabRecord => ({ id: "t", kind: "terminal", serverId: "s", title: "", state: "connected", ...extra });
const fs = (mount: string, extra: Partial<FsUsage> = {}): FsUsage => ({
  mount, source: `/dev/${mount}`, fstype: "ext4", network: false, virtual: false, health: "ok", ...extra,
});
const sample = (extra: Partial<Sample> = {}): Sample => ({ connectionId: "mon-1", at: 1, status: "ok", intervalSec: 5, ...extra });
const VIEW = viewSettings(null);

describe("what the resource item watches", () => {
  it.each([
    ["an SSH terminal", tab({ sessionId: "s-1" }), "s-1"],
    ["a serial terminal (its id simply gets no monitor)", tab({ transport: "serial", sessionId: "ser-1" }), "ser-1"],
    ["a local shell", tab({ transport: "localshell", sessionId: "l-1" }), null],
    ["a terminal still connecting", tab({ sessionId: "s-1", state: "connecting" }), null],
    ["a file browser", tab({ kind: "sftp", sftpId: "sftp-1" }), "sftp-1"],
    ["a settings tab", tab({ kind: "settings" }), null],
  ])("%s", (_name, t, want) => {
    expect(watchedId(t)).toBe(want);
  });

  it.each([
    ["defaults", null, null, undefined, true],
    ["global switch off", { monitor: { enabled: false } }, null, undefined, false],
    ["server override on beats global off", { monitor: { enabled: false } }, null, { monitor: { enabled: true } }, true],
    ["server override off", null, null, { monitor: { enabled: false } }, false],
    ["non-boolean override falls back to global", { monitor: { enabled: false } }, null, { monitor: { enabled: "yes" } }, false],
    ["policy forbids", null, { active: true, locked: [], monitor: { allowed: false } }, { monitor: { enabled: true } }, false],
  ])("%s", (_name, settings, policy, server, want) => {
    expect(monitorWanted(settings, policy as never, server)).toBe(want);
  });
});

describe("levels", () => {
  it("judges CPU by the mean of the last three recorded values, the current one when none is recorded", () => {
    expect(cpuLevelValue([], 50)).toBe(50);
    expect(cpuLevelValue([10, 90, 90, 90], 5)).toBe(90);
    expect(cpuLevelValue([70, 80], 99)).toBe(75);
  });

  it("keeps the last 24 CPU figures of good samples per monitor", () => {
    for (let i = 0; i < 30; i++) recordCpu(sample({ connectionId: "mon-h", cpu: { percent: i, cores: 1, load: null } }));
    recordCpu(sample({ connectionId: "mon-h", status: "stale", cpu: { percent: 99, cores: 1, load: null } }));
    expect(cpuHistory("mon-h")).toEqual(Array.from({ length: 24 }, (_, i) => i + 6));
    expect(cpuHistory("mon-other")).toEqual([]);
  });

  it("rounds memory use to one decimal and gives none for a zero total", () => {
    expect(memPercent({ totalKb: 3000, availableKb: 1000, swapTotalKb: 0, swapFreeKb: 0 })).toBe(66.7);
    expect(memPercent({ totalKb: 0, availableKb: 0, swapTotalKb: 0, swapFreeKb: 0 })).toBeUndefined();
  });

  it.each([[0.99, 1, "ok"], [4, 4, "warn"], [7.9, 4, "warn"], [8, 4, "danger"], [1, 0, "warn"]] as const)("load %s on %s cores is %s", (load, cores, want) => {
    expect(loadLevel(load, cores)).toBe(want);
  });

  it("takes the worst part, with the thresholds of the settings and dead network mounts as danger", () => {
    const view = viewSettings({ monitor: { warnPercent: 50, dangerPercent: 70 } });
    const s = sample({
      cpu: { percent: 10, cores: 2, load: null },
      mem: { totalKb: 100, availableKb: 40, swapTotalKb: 0, swapFreeKb: 0 },
      filesystems: [fs("/", { usedPercent: 20 })],
    });
    expect(itemParts(s, [], view, "/")).toMatchObject({ cpu: { level: "ok" }, mem: { percent: 60, level: "warn" }, disk: { mount: "/", level: "ok" }, level: "warn" });
    const dead = { ...s, filesystems: [...s.filesystems!, fs("/mnt/nfs", { network: true, health: "unresponsive" })] };
    expect(itemParts(dead, [], view, "/")).toMatchObject({ dead: 1, level: "danger" });
    expect(itemParts(s, [], VIEW, "/").level).toBe("ok");
  });
});

describe("the disk of the item", () => {
  const list = [fs("/"), fs("/var"), fs("/var/lib/docker"), fs("/data", { network: true }), fs("/srv/")];
  it.each([
    ["/", "/"], ["/var", "/var"], ["/var/log", "/var"], ["/variable", "/"], ["/var/lib/docker/x", "/var/lib/docker"],
    ["/data", "/"], ["/srv/www", "/srv/"],
  ])("%s lies on %s", (path, mount) => {
    expect(diskFs(list, path)?.mount).toBe(mount);
  });

  it("finds none without a local mount above the path", () => {
    expect(diskFs([fs("/home")], "/var")).toBeUndefined();
  });
});

describe("popover lists", () => {
  it("hides virtual file systems unless asked, keeps network ones apart and sorts by use, then mount point", () => {
    const list = [
      fs("/b", { usedPercent: 50 }), fs("/a", { usedPercent: 50 }), fs("/", { usedPercent: 80 }), fs("/x"),
      fs("/dev/shm", { virtual: true, usedPercent: 99 }), fs("/nfs", { network: true, usedPercent: 10 }),
    ];
    expect(shownFilesystems(list, false).local.map((f) => f.mount)).toEqual(["/", "/a", "/b", "/x"]);
    expect(shownFilesystems(list, true).local.map((f) => f.mount)).toEqual(["/dev/shm", "/", "/a", "/b", "/x"]);
    expect(shownFilesystems(list, false).network.map((f) => f.mount)).toEqual(["/nfs"]);
  });

  it("hides loopback and virtual interfaces until shown", () => {
    const names = ["lo", "eth0", "docker0", "veth12", "br-abc", "virbr0", "cni0", "flannel.1", "cali9", "vmnet8", "tun0", "tap1", "wlan0", "bridge0"];
    const net = names.map((iface) => ({ iface, rxBps: 0, txBps: 0 }));
    expect(shownInterfaces(net, false)).toEqual({ shown: [net[1], net[12], net[13]], hidden: 11 });
    expect(shownInterfaces(net, true).shown).toHaveLength(14);
  });

  it("copies file systems as tab-separated lines, with tabs and line feeds in names made blanks", () => {
    const text = filesystemsTsv([fs("/a\tb", { totalKb: 10, usedKb: 5, usedPercent: 50 }), fs("/c\nd")], ["M", "S", "T", "Z", "U", "P", "I", "H"]);
    expect(text.split("\n")).toEqual(["M\tS\tT\tZ\tU\tP\tI\tH", "/a b\t/dev//a b\text4\t10\t5\t50\t\tok", "/c d\t/dev//c d\text4\t\t\t\t\tok"]);
  });

  it.each([[1100, "full"], [1099, "values"], [900, "values"], [899, "icon"]] as const)("a %s px status bar shows %s", (w, step) => {
    expect(widthStep(w)).toBe(step);
  });

  it("sizes the popover to 420 px or the window less 16 px", () => {
    expect(popoverWidth(1200)).toBe(420);
    expect(popoverWidth(400)).toBe(384);
  });
});

describe("reading samples", () => {
  it("drops figures of the wrong type instead of keeping them", () => {
    const s = readSample({
      connectionId: "mon-1", at: 5, status: "ok", intervalSec: 5, cpu: { percent: null, cores: 0, load: [1, 2] },
      mem: { totalKb: "x", availableKb: 1 }, filesystems: [{ mount: "/", usedPercent: "9", health: "weird" }, { source: "no mount" }],
    });
    expect(s).toEqual({
      connectionId: "mon-1", at: 5, status: "ok", intervalSec: 5, cpu: { cores: 1, load: null },
      filesystems: [{ mount: "/", source: "", fstype: "", network: false, virtual: false, health: "unknown" }],
    });
    expect(readSample({ connectionId: "mon-1", status: "sleeping" })).toBeNull();
    expect(readSample(null)).toBeNull();
  });
});
