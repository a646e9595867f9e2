import { describe, expect, it } from "vitest";
import { countFailure, decide, downloadTarget, hostMatches, isPaused, normaliseFollowed, PAUSE_MS, type PromptFacts } from "./followModel";

const prompt = (over: Partial<PromptFacts> = {}): PromptFacts => ({ path: "/p", host: null, user: "ann", root: false, windows: false, ...over });
const K = "sftp.sftpSidebarModel.";

describe("following the terminal folder", () => {
  it.each([
    ["windows with prompt", { windowsServer: true, exec: null, prompt: prompt({ windows: true, path: "/C:/w" }) }, "/C:/w", "guess", "promptRead"],
    ["windows without prompt", { windowsServer: true, exec: null, prompt: null }, null, "paused", "windowsNoPrompt"],
    ["shell", { windowsServer: false, exec: { path: "/srv", kind: "shell", climbed: false }, prompt: null }, "/srv", "ok", "shellRead"],
    ["tmux", { windowsServer: false, exec: { path: "/t", kind: "tmux", climbed: false }, prompt: null }, "/t", "ok", "tmuxRead"],
    ["tmux control", { windowsServer: false, exec: { path: null, kind: "tmuxc", climbed: false }, prompt: null }, null, "paused", "tmuxFailed"],
    ["screen prompt", { windowsServer: false, exec: { path: null, kind: "screen", climbed: false }, prompt: prompt() }, "/p", "guess", "screenPrompt"],
    ["sudo root prompt", { windowsServer: false, exec: { path: "/home/ann", kind: "sudo", climbed: true }, prompt: prompt({ root: true, path: "/root" }) }, "/root", "guess", "rootPrompt"],
    ["sudo outer", { windowsServer: false, exec: { path: "/home/ann", kind: "sudo", climbed: true }, prompt: null }, "/home/ann", "ok", "rootOuter"],
    ["exec timeout, prompt", { windowsServer: false, exec: { path: null, kind: "shell", climbed: false, reason: "timeout" }, prompt: prompt() }, "/p", "guess", "promptRead"],
    ["exec timeout", { windowsServer: false, exec: { path: null, kind: "shell", climbed: false, reason: "timeout" }, prompt: null }, null, "paused", "fail.timeout"],
  ])("%s", (_name, input, path, status, reason) => {
    const d = decide({ ownHosts: ["web1.example.com", "web1"], ...input } as never);
    expect([d.path, d.status, d.reasonKey]).toEqual([path, status, `${K}${reason}`]);
  });

  it("does not follow a prompt of another host and names it", () => {
    const d = decide({ windowsServer: false, exec: { path: null, kind: "ssh", climbed: false }, prompt: prompt({ host: "db2" }), ownHosts: ["web1.example.com"] });
    expect(d.path).toBeNull();
    expect(d.reasonKey).toBe(`${K}otherServer`);
    expect(d.reasonArgs).toEqual({ host: "db2" });
    expect(hostMatches("WEB1.lan", ["web1.example.com"])).toBe(true);
  });

  it("counts refused exec channels as no failure", () => {
    expect(decide({ windowsServer: false, exec: { path: null, kind: "shell", climbed: false, reason: "exec-refused" }, prompt: null, ownHosts: [] }).failure).toBeUndefined();
    expect(decide({ windowsServer: false, exec: { path: null, kind: "shell", climbed: false, reason: "no-shell" }, prompt: null, ownHosts: [] }).failure).toBe("no-shell");
  });

  it("pauses after three failures of one reason", () => {
    let r = countFailure(null, "timeout", 0);
    r = countFailure(r, "timeout", 10);
    expect(isPaused(r, 20)).toBe(false);
    r = countFailure(r, "timeout", 20);
    expect(isPaused(r, 20 + PAUSE_MS - 1)).toBe(true);
    expect(isPaused(r, 20 + PAUSE_MS)).toBe(false);
    expect(countFailure(r, "other", 30).count).toBe(1);
  });

  it("normalises followed folders and picks the download folder", () => {
    expect(normaliseFollowed("/var/log//")).toBe("/var/log");
    expect(normaliseFollowed("///")).toBe("/");
    expect(normaliseFollowed("rel")).toBeNull();
    expect(normaliseFollowed("/a\0b")).toBeNull();
    expect(downloadTarget(true, "/here", "/last", "/home/Downloads")).toBe("/here");
    expect(downloadTarget(false, "/here", "/last", "/home/Downloads")).toBe("/last");
    expect(downloadTarget(false, "/here", null, "/home/Downloads")).toBe("/home/Downloads");
    expect(downloadTarget(false, null, null, null)).toBeNull();
  });
});
