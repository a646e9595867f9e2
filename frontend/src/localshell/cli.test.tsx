import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { settle, startedStore } from "../test/frameHarness";
import { cliRows, readCliStart } from "./cli";
import { LocalHost } from "./CliStartDialog";
import { followShells, keptShells } from "./shellList";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("tool rows", () => {
  const found = { found: true, allowed: true, autoConnect: "supported" };
  it.each([
    ["not allowed", { ...found, allowed: false, path: "/c" }, "blocked", "Blocked by admin policy"],
    ["policy problem before a missing file", { found: false, allowed: true, problem: "policy" }, "blocked", "Blocked by admin policy"],
    ["not found", { found: false, allowed: true, problem: "notFound" }, "missing", "Not installed"],
    ["found false alone", { found: false, allowed: true }, "missing", "Not installed"],
    ["start error", { ...found, path: "/u/codex", problem: "notExecutable", error: "Permission denied" }, "broken", "Failed to start: Permission denied (/u/codex)"],
    ["not executable", { ...found, path: "/u/codex", problem: "notExecutable" }, "broken", "/u/codex is not allowed to run"],
    ["not executable, no path", { ...found, problem: "notExecutable" }, "broken", "is not allowed to run"],
    ["broken install", { ...found, path: "/u/codex", problem: "brokenInstall" }, "broken", "Not started because the install looks broken. Reinstall the CLI: /u/codex"],
    ["broken install, no path", { ...found, problem: "brokenInstall" }, "broken", "Not started because the install looks broken. Reinstall the CLI:"],
    ["name", { ...found, path: "/u/x", problem: "nameNotAllowed" }, "broken", "The executable name is not in the allowed list (claude, codex, gemini)"],
    ["version time-out", { ...found, path: "/u/codex", problem: "versionTimeout" }, "broken", "Couldn't read the version of /u/codex within 15 seconds."],
    ["ready", { ...found, path: "/u/codex", version: "0.40.1" }, "ready", "0.40.1 · /u/codex"],
    ["ready without version", { ...found, path: "/u/codex" }, "ready", "/u/codex"],
    ["ready with skipped", { ...found, path: "/b/codex", version: "1.0", skipped: ["/a/codex", "/c/codex"] }, "ready",
      "1.0 · /b/codex · Skipped broken install: /a/codex, /c/codex"],
    ["missing with skipped", { found: false, allowed: true, problem: "notFound", skipped: ["/a/codex"] }, "missing",
      "Not installed · Skipped broken install: /a/codex"],
    ["ready, nothing to say but skipped", { ...found, skipped: ["/a/codex"] }, "ready", "Skipped broken install: /a/codex"],
  ])("%s", (_name, record, state, detail) => {
    expect(cliRows([{ kind: "codex", ...record }])).toEqual([expect.objectContaining({ kind: "codex", label: "Codex CLI", state, detail })]);
  });

  it("says whether the tool connects by itself", () => {
    const auto = (autoConnect: unknown) => cliRows([{ kind: "gemini", found: true, allowed: true, autoConnect }])[0]!.auto;
    expect(auto("supported")).toEqual({ ok: true, text: "automatic MCP connection" });
    expect(auto("versionOutOfRange")).toEqual({ ok: false, text: "Outside the supported version range: opens without automatic connection" });
    expect(auto("manual")).toEqual({ ok: false, text: "This CLI supports manual registration only: opens without automatic connection" });
    expect(auto(undefined).ok).toBe(false);
  });

  it("keeps the fixed order, leaves out kinds without a record and lists nothing without records", () => {
    const rows = cliRows([
      { kind: "gemini", found: true, allowed: true, path: "/g" },
      { kind: "other", found: true, allowed: true },
      { kind: "claude-code", found: false, allowed: true, problem: "notFound" },
    ]);
    expect(rows.map((r) => [r.kind, r.state])).toEqual([["claude-code", "missing"], ["gemini", "ready"]]);
    expect(cliRows(null)).toEqual([]);
    expect(cliRows({ kind: "codex" })).toEqual([]);
  });

  it("speaks Korean", () => {
    applyLanguage("ko");
    expect(cliRows([{ kind: "codex", found: true, allowed: true, path: "/u/codex", problem: "versionTimeout" }])[0]!.detail)
      .toBe("15초 안에 /u/codex의 버전을 읽지 못했습니다.");
  });

  it("makes the tab's members from a start answer", () => {
    expect(readCliStart({ ok: true, ptyId: "lp-1", kind: "gemini", mcpAttached: false, attachNote: "Off." }, " /w ")).toEqual({
      ok: true, title: "Gemini CLI", tab: { cli: "gemini", ptyId: "lp-1", cliCwd: "/w", cliAttached: false, cliNote: "Off." },
    });
    expect(readCliStart({ ok: true, ptyId: "lp-1", kind: "codex" }, "/w")).toMatchObject({ tab: { cliAttached: true } });
    expect(readCliStart({ ok: false, error: { code: "maxTabs", message: "Too many." } }, "/w")).toEqual({ ok: false, message: "Too many." });
  });
});

describe("shell list", () => {
  it("is asked at start and again on each policy change, and the latest answer is kept", async () => {
    let policy: unknown = null;
    const listeners = new Set<() => void>();
    const store = {
      getState: () => ({ policy }) as never,
      subscribe: (l: () => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    };
    const answers = [
      { enabled: true, shells: [{ id: "bash", label: "Bash" }, { id: "zsh", label: "Zsh" }] },
      { enabled: false, shells: [] },
    ];
    let asked = 0;
    const off = followShells(store, async () => answers[asked++]);
    await settle();
    expect(asked).toBe(1);
    expect(keptShells()).toEqual([{ id: "bash", name: "Bash" }, { id: "zsh", name: "Zsh" }]);

    listeners.forEach((l) => l()); // some other change
    expect(asked).toBe(1);
    policy = { terminalLocal: { enabled: false } };
    listeners.forEach((l) => l());
    await settle();
    expect(asked).toBe(2);
    expect(keptShells()).toBeNull();
    off();
  });
});

describe("tool start dialog", () => {
  const ready = (kind: string) => ({ kind, found: true, allowed: true, autoConnect: "supported", path: `/usr/bin/${kind}`, version: "1.2.3" });
  const missing = (kind: string) => ({ kind, found: false, allowed: true, problem: "notFound" });

  async function openDialog(overrides: Record<string, unknown> = {}) {
    const h = await startedStore({
      "localpty:shells": { enabled: true, shells: [] },
      "local:chooseFolder": "/work/project",
      "mcp:clients": [],
      "mcp:inbox": { items: [] },
      "mcp:cliOpenInstallHelp": null,
      ...overrides,
    });
    render(<FrameProvider value={h.store}><LocalHost /></FrameProvider>);
    const show = async () => {
      await act(async () => {
        actionHandler("mcp.cliTab")!();
        await settle();
      });
      return screen.findByRole("dialog", { name: "Open Agent CLI tab" });
    };
    return { ...h, show, dialog: await show() };
  }

  it("needs a tool, a folder and the confirmed notice, opens the tool's tab and records the notice once", async () => {
    let noticeNeeded = true;
    const { backend, store, dialog, show } = await openDialog({
      "mcp:status": () => ({ enabled: true, noticeNeeded }),
      "mcp:ackNotice": () => {
        noticeNeeded = false;
        return null;
      },
      "mcp:cliDetect": [missing("gemini"), ready("claude-code"), ready("codex")],
      "mcp:cliStart": { ok: true, ptyId: "lp-0123456789abcdef0123456789abcdef", kind: "claude-code", mcpAttached: false, attachNote: "The MCP server is not on." },
    });
    const open = within(dialog).getByRole("button", { name: "Open" }) as HTMLButtonElement;
    const radios = within(dialog).getAllByRole("radio") as HTMLInputElement[];
    expect(radios.map((r) => r.value)).toEqual(["claude-code", "codex", "gemini"]);
    expect(within(dialog).getByRole("radio", { name: "Claude Code" })).toHaveProperty("checked", true);
    expect(within(dialog).getAllByText("automatic MCP connection")).toHaveLength(2);
    expect(within(dialog).getByText("1.2.3 · /usr/bin/codex")).toBeTruthy();
    expect(within(dialog).getByText(/^Open SSH tabs.*\. Production servers are not visible in this tab\./)).toBeTruthy();
    expect(within(dialog).queryByText(/connections are off/)).toBeNull();
    expect(open.disabled).toBe(true);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Choose folder…" }));
      await settle();
    });
    expect(within(dialog).getByText("/work/project")).toBeTruthy();
    expect(open.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "I have read and understood the limits above" }));
    expect(open.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(open);
      await settle();
    });
    expect(backend.callsOf("mcp:cliStart")).toEqual([[{ kind: "claude-code", cwd: "/work/project", cols: 100, rows: 30, boundaryAck: true }]]);
    expect(backend.callsOf("mcp:ackNotice")).toHaveLength(1);
    const tab = store.getState().layout.tabs.at(-1)!;
    expect(tab).toMatchObject({
      kind: "terminal", transport: "localpty", title: "Claude Code", cli: "claude-code",
      ptyId: "lp-0123456789abcdef0123456789abcdef", cliCwd: "/work/project", cliAttached: false, cliNote: "The MCP server is not on.",
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem("varnhelm.mcp.lastCliCwd")).toBe("/work/project");

    const again = await show();
    expect(within(again).queryByRole("checkbox")).toBeNull();
    expect(within(again).getByText("/work/project")).toBeTruthy();
    expect((within(again).getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("asks no confirmation once the notice is read, preselects the one ready tool and keeps a refusal in the dialog", async () => {
    localStorage.setItem("varnhelm.mcp.lastCliCwd", "/srv");
    const { backend, store, dialog } = await openDialog({
      "mcp:status": { enabled: false, noticeNeeded: false },
      "mcp:cliDetect": [missing("claude-code"), ready("codex"), { ...ready("gemini"), problem: "brokenInstall" }],
      "mcp:cliStart": { ok: false, error: { code: "maxTabs", message: "Too many CLI tabs are open." } },
    });
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
    expect(within(dialog).getByText("External agent (MCP) connections are off, so this tab opens without automatic MCP connection.")).toBeTruthy();
    expect(within(dialog).getByRole("radio", { name: "Codex CLI" })).toHaveProperty("checked", true);
    expect(within(dialog).getByRole("radio", { name: "Gemini CLI" })).toHaveProperty("disabled", true);
    expect(within(dialog).getByRole("radio", { name: "Claude Code" })).toHaveProperty("disabled", true);
    expect(within(dialog).getAllByRole("button", { name: "Open install guide" })).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole("button", { name: "Open install guide" }));
    await act(() => settle());
    expect(backend.callsOf("mcp:cliOpenInstallHelp")).toEqual([["claude-code"]]);
    const tabs = store.getState().layout.tabs.length;
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Open" }));
      await settle();
    });
    expect(backend.callsOf("mcp:cliStart")[0]![0]).toMatchObject({ kind: "codex", cwd: "/srv", boundaryAck: true });
    expect(within(dialog).getByRole("alert").textContent).toBe("Too many CLI tabs are open.");
    expect(store.getState().layout.tabs.length).toBe(tabs);
    expect(backend.callsOf("mcp:ackNotice")).toEqual([]);
  });

  it("offers nothing to open with no tool installed, a folder of spaces or a policy that blocks the tabs", async () => {
    localStorage.setItem("varnhelm.mcp.lastCliCwd", "   ");
    const none = await openDialog({
      "mcp:status": { enabled: true, noticeNeeded: false },
      "mcp:cliDetect": [missing("claude-code"), missing("codex"), missing("gemini")],
    });
    expect(within(none.dialog).getAllByRole("button", { name: "Open install guide" })).toHaveLength(3);
    expect((within(none.dialog).getAllByRole("radio") as HTMLInputElement[]).every((r) => r.disabled && !r.checked)).toBe(true);
    expect((within(none.dialog).getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();

    const spaces = await openDialog({ "mcp:status": { enabled: true, noticeNeeded: false }, "mcp:cliDetect": [ready("codex")] });
    expect(within(spaces.dialog).getByText("Not chosen")).toBeTruthy();
    expect((within(spaces.dialog).getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();

    localStorage.setItem("varnhelm.mcp.lastCliCwd", "/srv");
    const blocked = await openDialog({
      "mcp:status": { enabled: true, noticeNeeded: false, policy: { allowCliTab: false } },
      "mcp:cliDetect": [ready("codex")],
    });
    expect(within(blocked.dialog).getByRole("alert").textContent).toBe("An admin blocked Agent CLI tabs.");
    expect((within(blocked.dialog).getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();

    const failing = await openDialog({ "mcp:cliDetect": () => { throw { code: "failed", message: "no" }; } });
    expect(within(failing.dialog).queryAllByRole("radio")).toEqual([]);
    expect(within(failing.dialog).getByRole("checkbox")).toBeTruthy();
  });
});
