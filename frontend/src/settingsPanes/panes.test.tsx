import { act, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { setBackupPatternCheck } from "../settings/edit";
import { registerSettingsSection } from "../settings/SettingsContext";
import type { SettingsCategoryId } from "../settings/settingsIndex";
import type { FrameStore } from "../frame/store";
import type { FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { backupRuleProblem } from "./model";
import { PANE_SECTIONS } from "./sections";
import { choose, optionsOf } from "../test/choose";

let backend: FakeBackend;
let frameStore: FrameStore;
let removers: (() => void)[] = [];

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  removers = PANE_SECTIONS.map(([category, groupKey, Component]) => registerSettingsSection({ category, groupKey, Component }));
  setBackupPatternCheck(backupRuleProblem);
});

afterEach(() => {
  removers.forEach((r) => r());
  setBackupPatternCheck(null);
});

type Doc = Record<string, unknown>;

interface Options {
  readonly settings?: Doc;
  readonly policy?: Doc;
  readonly channels?: Record<string, unknown>;
}

async function openPage(category: SettingsCategoryId, options: Options = {}) {
  const page = await openSettingsPage(category, {
    "settings:load": { ui: { language: "en" }, ...options.settings },
    "policy:get": options.policy ?? { active: false, locked: [] },
    "edit:programs": { programs: [], last: "" },
    ...options.channels,
  });
  backend = page.backend;
  frameStore = page.store;
  return page.dialog;
}

const row = settingRow;
const select = (id: string) => within(row(id)).getByRole("combobox") as HTMLSelectElement;
const options = (id: string) => optionsOf(select(id)).map((o) => o.dataset.value);
const toggle = (id: string) => fireEvent.click(within(row(id)).getByRole("switch"));
const locked = (id: string) => within(row(id)).queryByText("Admin policy") !== null && (row(id).querySelector("fieldset") as HTMLFieldSetElement).disabled;

async function commit(input: HTMLElement, text: string) {
  await act(async () => {
    fireEvent.change(input, { target: { value: text } });
    fireEvent.blur(input);
    await settle();
  });
}

const save = (dialog: HTMLElement) => saveSettings<Doc>({ backend, dialog });

describe("general pane", () => {
  it("saves a close confirmation with Ctrl+S although it makes no unsaved change", async () => {
    const dialog = await openPage("general");
    expect((within(row("general.confirmCloseBusy")).getByRole("switch") as HTMLInputElement).checked).toBe(true);
    toggle("general.confirmCloseBusy");
    expect(within(dialog).queryByText("You have unsaved changes.")).toBeNull();
    await act(async () => {
      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
      await settle();
    });
    expect((backend.callsOf("settings:save").at(-1)![0] as { ui: Doc }).ui.confirmCloseBusy).toBe(false);
  });

  it("makes the title bar switch inert outside Linux, with its own note", async () => {
    await openPage("general", { channels: { "window:info": { platform: "win32", titleBar: "os", maximized: false, kind: "full" } } });
    expect((row("general.titlebar").querySelector("fieldset") as HTMLFieldSetElement).disabled).toBe(true);
    expect(within(row("general.titlebar")).getByText(/This OS always uses the app title bar/)).toBeTruthy();
  });

  it("names the product in the About row", async () => {
    await openPage("general");
    expect(within(row("general.about")).getByText("About Varnhelm")).toBeTruthy();
  });
});

describe("appearance pane", () => {
  it("shows unlisted zoom and text sizes as the nearest offered ones", async () => {
    await openPage("appearance", { settings: { ui: { language: "en", zoom: 95, fontSize: 20 } } });
    expect(select("appearance.zoom").value).toBe("100");
    expect(select("appearance.fontSize").value).toBe("16");
    expect(options("appearance.fontSize")).toEqual(["12", "13", "14", "15", "16"]);
    expect(select("appearance.fontSize").textContent).toBe("Largest (16)");
  });

  it("offers to undo a zoom change, putting the previous draft value back", async () => {
    const dialog = await openPage("appearance", { settings: { ui: { language: "en", zoom: 110 } } });
    choose(select("appearance.zoom"), "150");
    expect(select("appearance.zoom").value).toBe("150");
    const message = screen.getByText("Zoom changed to 150%.").closest(".toast") as HTMLElement;
    fireEvent.click(within(message).getByRole("button", { name: "Undo" }));
    expect(select("appearance.zoom").value).toBe("110");
    expect(within(dialog).queryByText("You have unsaved changes.")).toBeNull();
  });

  it("warns on the zoom row while the window is too small for the layout", async () => {
    const width = window.innerWidth;
    window.innerWidth = 700;
    try {
      await openPage("appearance");
      expect(within(row("appearance.zoom")).getByText("May be cut off in a narrow window")).toBeTruthy();
      expect(within(row("appearance.zoom")).getByText(/shows as 700×768, so parts may be cut off/)).toBeTruthy();
      await act(async () => {
        window.innerWidth = 1200;
        window.dispatchEvent(new Event("resize"));
      });
      expect(within(row("appearance.zoom")).queryByText("May be cut off in a narrow window")).toBeNull();
    } finally {
      window.innerWidth = width;
    }
  });

  it("saves a new language at once on top of the stored settings", async () => {
    const stored = { ui: { language: "en", zoom: 110 }, themeId: "varnhelm-dark" };
    await openPage("appearance", { settings: stored });
    choose(select("appearance.theme"), "varnhelm-light");
    backend.answer("settings:load", stored);
    choose(select("appearance.language"), "system");
    await act(async () => settle());
    expect(options("appearance.language")).toEqual(["system", "ko", "en"]);
    const [saved] = backend.callsOf("settings:save").at(-1)! as [Doc];
    expect(saved).toEqual({ ui: { language: "system", zoom: 110 }, themeId: "varnhelm-dark" });
    expect(select("appearance.language").value).toBe("system");
  });

  it("shows a failed language save as an error", async () => {
    await openPage("appearance");
    backend.on("settings:save", () => {
      throw { code: "failed", message: "disk full" };
    });
    choose(select("appearance.language"), "ko");
    await act(async () => settle());
    expect(screen.getByText(/disk full/)).toBeTruthy();
  });

  it("lists user themes after the built-in ones and shows a former id as its present theme", async () => {
    await openPage("appearance", {
      settings: { ui: { language: "en" }, themeId: "ornivale-dim" },
      channels: { "settings:userThemes": [{ id: "mine", name: "My theme" }] },
    });
    expect(select("appearance.theme").value).toBe("varnhelm-dim");
    expect(options("appearance.theme").at(-1)).toBe("mine");
  });
});

describe("connection and security pane", () => {
  it("holds the refresh interval to the policy's minimum and the warning below the critical level", async () => {
    const dialog = await openPage("security", {
      settings: { ui: { language: "en" }, monitor: { intervalSec: 3, warnPercent: 80, dangerPercent: 90 } },
      policy: { active: true, locked: [], monitor: { minIntervalSec: 10 } },
    });
    const interval = within(row("monitor.intervalSec")).getByRole("textbox") as HTMLInputElement;
    expect(interval.value).toBe("10");
    expect(within(row("monitor.intervalSec")).getByText(/less than 10 s/)).toBeTruthy();
    await commit(interval, "4");
    expect(interval.value).toBe("10");
    await commit(within(row("monitor.thresholds")).getByRole("textbox", { name: "Warning level" }), "95");
    const doc = await save(dialog);
    expect(doc.monitor).toEqual({ enabled: true, intervalSec: 3, diskIntervalSec: 30, warnPercent: 89, dangerPercent: 90, showVirtualFs: false });
  });

  it("locks the monitor rows and the connection-command switch when the policy forbids them", async () => {
    await openPage("security", {
      settings: { ui: { language: "en" }, ssh: { proxyCommand: true } },
      policy: { active: true, locked: [], message: "Ask IT", monitor: { allowed: false }, jump: { allowProxyCommand: false } },
    });
    for (const id of ["monitor.enabled", "monitor.intervalSec", "monitor.thresholds", "ssh.proxyCommand"]) expect(locked(id)).toBe(true);
    expect((within(row("monitor.enabled")).getByRole("switch") as HTMLInputElement).checked).toBe(false);
    expect((within(row("ssh.proxyCommand")).getByRole("switch") as HTMLInputElement).checked).toBe(false);
    expect(row("ssh.proxyCommand").querySelector("[data-tip=\"Ask IT\"]")).not.toBeNull();
  });

  it("counts the policy's locked settings and shows the sleep row as locked", async () => {
    await openPage("security", { policy: { active: true, locked: ["session.preventSleep"] } });
    expect(locked("session.preventSleep")).toBe(true);
    expect(within(row("session.preventSleep")).getByText(/^The computer stays awake while a session is connected\. Screen turning off/)).toBeTruthy();
    expect(within(row("security.policy")).getByText("Active (1 item locked)")).toBeTruthy();
  });

  it("stores a custom agent as a path object", async () => {
    const dialog = await openPage("security");
    expect(options("auth.agentSource")).toEqual(["auto", "env", "custom"]);
    expect(document.querySelector('[data-setting-row="auth.agentPath"]')).toBeNull();
    choose(select("auth.agentSource"), "custom");
    fireEvent.change(within(row("auth.agentPath")).getByRole("textbox"), { target: { value: "/run/agent.sock" } });
    expect((await save(dialog)).auth).toEqual({ agentSource: { path: "/run/agent.sock" } });
  });

  it("offers the Windows agents under a Windows user agent", async () => {
    const agent = vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    try {
      await openPage("security");
      expect(optionsOf(select("auth.agentSource")).map((o) => o.textContent)).toEqual([
        "Automatic", "Environment variable (SSH_AUTH_SOCK)", "Pageant", "Windows OpenSSH", "Custom",
      ]);
    } finally {
      agent.mockRestore();
    }
  });

  it("checks the agent at the chosen location and shows what it holds or why it failed", async () => {
    const answers = [
      { ok: true, resolved: "SSH_AUTH_SOCK", identities: [{ type: "ssh-ed25519", fingerprint: "SHA256:a" }] },
      { ok: false, code: "notFound", message: "No SSH agent was found." },
    ];
    await openPage("security", { settings: { ui: { language: "en" }, auth: { agentSource: "env" } } });
    backend.on("agent:listIdentities", () => answers.shift());
    const agentCheck = () => document.querySelector<HTMLElement>("[data-agent-check]")!;
    const check = async () => {
      await act(async () => {
        fireEvent.click(within(agentCheck()).getByRole("button", { name: "Check agent" }));
        await settle();
      });
    };
    await check();
    expect(backend.callsOf("agent:listIdentities")).toEqual([["env"]]);
    expect(within(agentCheck()).getByRole("status").textContent).toBe("SSH_AUTH_SOCK: 1 key");
    choose(select("auth.agentSource"), "custom");
    fireEvent.change(within(row("auth.agentPath")).getByRole("textbox"), { target: { value: "/run/agent.sock" } });
    expect(within(agentCheck()).queryByRole("status")).toBeNull();
    await check();
    expect(backend.callsOf("agent:listIdentities")[1]).toEqual([{ path: "/run/agent.sock" }]);
    expect(within(agentCheck()).getByRole("alert").textContent).toBe("No SSH agent was found.");
  });

  it("disables the custom path field when the policy forbids it", async () => {
    await openPage("security", {
      settings: { ui: { language: "en" }, auth: { agentSource: { path: "/a" } } },
      policy: { active: true, locked: [], auth: { allowCustomAgentPath: false } },
    });
    expect(select("auth.agentSource").value).toBe("custom");
    expect((within(row("auth.agentPath")).getByRole("textbox") as HTMLInputElement).disabled).toBe(true);
    expect(within(row("auth.agentPath")).getByText("A custom path is not allowed by admin policy.")).toBeTruthy();
  });
});

describe("file transfer pane", () => {
  it("blocks saving while the kept-copy rule is unusable and previews a usable one", async () => {
    const dialog = await openPage("transfer");
    const field = within(row("transfer.backupPattern")).getByRole("textbox", { name: "Kept copy name rule" });
    expect(within(row("transfer.backupPattern")).getByText(/^Example: remote\.jar → remote\.jar_\d{6}$/)).toBeTruthy();
    fireEvent.change(field, { target: { value: "{foo}" } });
    expect(within(row("transfer.backupPattern")).getByRole("alert").textContent).toBe("Unknown item: {foo}");
    expect(within(dialog).getByText("File transfer > Kept copy name rule: Unknown item: {foo}")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(row("transfer.backupPattern")).getByRole("button", { name: "Reset to default" }));
    expect((field as HTMLInputElement).value).toBe("{name}{ext}_{yyMMdd}");
  });

  it("shows the kept copies of compared files, clears them after asking, and saves the switch and OSC 7 as turned off", async () => {
    let count = 3;
    const dialog = await openPage("transfer", {
      channels: {
        "diff:backupsUsage": () => ({ count, bytes: count * 1024, dir: "/data/diff-backups" }),
        "diff:backupsClear": () => { const was = count; count = 0; return was; },
      },
    });
    await act(() => settle());
    expect(within(row("transfer.diffBackup")).getByText(/^3 copies kept/)).toBeTruthy();
    fireEvent.click(within(row("transfer.diffBackup")).getByRole("button", { name: "Clear all copies" }));
    await act(() => settle());
    const modal = frameStore.getState().modal as { title: string; body?: string; resolve: (id: string | null) => void };
    expect([modal.title, modal.body]).toEqual(["Clear all kept copies?", "3 copies are removed for good; files can no longer be restored from them."]);
    await act(async () => {
      modal.resolve("clear");
      await settle();
    });
    expect(backend.callsOf("diff:backupsClear")).toHaveLength(1);
    expect(within(row("transfer.diffBackup")).getByText(/^0 copies kept/)).toBeTruthy();
    expect((within(row("transfer.diffBackup")).getByRole("button", { name: "Clear all copies" }) as HTMLButtonElement).disabled).toBe(true);

    toggle("transfer.diffBackup");
    toggle("transfer.sftpFollowOsc7");
    const sent = await save(dialog);
    expect(sent.diffBackup).toBe(false);
    expect((sent.ui as Doc).sftpFollowOsc7).toBe(false);
  });

  it("adds extensions with the chosen program and names the ones that exist", async () => {
    const dialog = await openPage("transfer", {
      settings: { ui: { language: "en" }, transferEditorByExt: { log: "@os" } },
      channels: { "edit:programs": { programs: [{ id: "d", name: "Code", path: "/usr/bin/code", kind: "detected", missing: false }], last: "" } },
    });
    await act(async () => settle());
    const field = within(row("transfer.editor")).getByRole("textbox", { name: "Extension" });
    const add = within(row("transfer.editor")).getByRole("button", { name: "Add extension" });
    expect((add as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "a+b" } });
    fireEvent.click(add);
    expect(within(row("transfer.editor")).getByText(/up to 16 letters or digits/)).toBeTruthy();
    fireEvent.change(field, { target: { value: "LOG conf" } });
    expect(within(row("transfer.editor")).queryByText(/up to 16 letters or digits/)).toBeNull();
    fireEvent.click(add);
    expect(within(row("transfer.editor")).getByText("These extensions already exist: .log. Change the program in the table.")).toBeTruthy();
    choose(within(row("transfer.editor")).getByRole("combobox", { name: "Program for the extension to add" }), "/usr/bin/code");
    fireEvent.change(field, { target: { value: "TXT, .md;conf" } });
    fireEvent.click(add);
    expect((field as HTMLInputElement).value).toBe("");
    expect(within(row("transfer.editor")).getAllByRole("cell").map((c) => c.textContent).filter((t) => t?.startsWith("."))).toEqual([".conf", ".log", ".md", ".txt"]);
    fireEvent.click(within(row("transfer.editor")).getAllByRole("button", { name: "Clear" })[1]!);
    expect((await save(dialog)).transferEditorByExt).toEqual({ txt: "/usr/bin/code", md: "/usr/bin/code", conf: "/usr/bin/code" });
  });

  it("registers a program chosen by browsing and keeps it in the draft's list", async () => {
    const dialog = await openPage("transfer", {
      settings: { ui: { language: "en" }, editorPrograms: [{ name: "Vim", path: "/usr/bin/vim" }] },
      channels: {
        "edit:chooseProgram": "/opt/ed/ed",
        "edit:addProgram": (path: unknown) => ({ id: `custom:${String(path)}`, name: "ed", path, kind: "custom", missing: false }),
      },
    });
    const all = within(row("transfer.editor")).getByRole("combobox", { name: "All files" });
    choose(all, "@browse");
    await act(async () => settle());
    expect(backend.callsOf("edit:addProgram")).toEqual([["/opt/ed/ed"]]);
    expect((all as HTMLSelectElement).value).toBe("/opt/ed/ed");
    const doc = await save(dialog);
    expect(doc.transferEditor).toBe("/opt/ed/ed");
    expect(doc.editorPrograms).toEqual([{ name: "Vim", path: "/usr/bin/vim" }, { name: "ed", path: "/opt/ed/ed" }]);
  });
});

describe("session recording pane", () => {
  it("writes the whole recording section, with the folder the user picks", async () => {
    const dialog = await openPage("recording", {
      settings: { ui: { language: "en" }, recording: { includeInput: true, retentionDays: 30 } },
      policy: { active: true, locked: ["recording.defaultOn"] },
      channels: { "logs:chooseRecordings": "/srv/rec" },
    });
    expect(locked("recording.defaultOn")).toBe(true);
    expect(within(row("recording.dir")).getByText("(default: log folder/sessions)")).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(row("recording.dir")).getByRole("button", { name: "Change" }));
      await settle();
    });
    await commit(within(row("recording.retentionDays")).getByRole("textbox"), "-5");
    expect((await save(dialog)).recording).toEqual({ defaultOn: false, includeInput: true, dir: "/srv/rec", retentionDays: 0 });
  });

  it("keeps Open folder usable under a lock and warns while keystrokes are recorded", async () => {
    await openPage("recording", {
      settings: { ui: { language: "en" }, recording: { includeInput: true, dir: "/srv/rec" } },
      policy: { active: true, locked: ["recording.dir"] },
    });
    expect(locked("recording.dir")).toBe(true);
    expect(within(row("recording.dir")).getByRole("button", { name: "Default" }).closest("fieldset")!.disabled).toBe(true);
    await act(async () => {
      fireEvent.click(within(row("recording.dir")).getByRole("button", { name: "Open folder" }));
      await settle();
    });
    expect(backend.callsOf("logs:openRecordings")).toHaveLength(1);
    expect(within(row("recording.includeInput")).getByRole("alert").textContent).toMatch(/^Privacy warning: the commands and text you type/);
  });

  it("shows a folder that cannot be opened as an error on the row", async () => {
    await openPage("recording", {
      channels: { "logs:openRecordings": () => { throw { code: "failed", message: "No file manager." }; } },
    });
    await act(async () => {
      fireEvent.click(within(row("recording.dir")).getByRole("button", { name: "Open folder" }));
      await settle();
    });
    expect(within(row("recording.dir")).getByRole("alert").textContent).toMatch(/No file manager/);
  });
});

describe("remote desktop pane", () => {
  it("writes the external-viewer settings into the remote section", async () => {
    const dialog = await openPage("remote", { settings: { remote: { audioVolume: 40 } } });
    expect(select("remote.externalPassword").value).toBe("viewer");
    choose(select("remote.externalPassword"), "auto");
    toggle("remote.externalTunnel");
    const saved = await save(dialog);
    expect(saved.remote).toEqual({ audioVolume: 40, externalPassword: "auto", externalTunnel: false });
  });

  it.each([
    [{ active: false, locked: [] }, "No restrictions apply to remote desktop.", "None", false],
    [
      { active: true, locked: [], remoteDesktop: { allowVnc: false, allowRdp: true, clipboard: "off", externalViewer: false, requireTunnel: true, requireNla: true, allowUnencryptedVnc: false } },
      "VNC connections are blocked. Clipboard sharing is off. External viewers are not allowed. Connections must go through an SSH server. " +
        "RDP connects with Network Level Authentication only. Unencrypted VNC connections are blocked.",
      "6 restrictions",
      true,
    ],
    [{ active: true, locked: [], remoteDesktop: { clipboard: "text", requireTunnel: "yes", allowRdp: false } }, "RDP connections are blocked.", "1 restriction", false],
  ])("sums up the remote-desktop policy %#", async (policy, description, badge, viewersLocked) => {
    await openPage("remote", { policy });
    expect(within(row("remote.policy")).getByText(description)).toBeTruthy();
    expect(within(row("remote.policy")).getByText(badge)).toBeTruthy();
    for (const id of ["remote.externalPassword", "remote.mstscAutoPassword", "remote.externalTunnel"]) expect(locked(id)).toBe(viewersLocked);
  });

  it("locks only the row the policy pins when external viewers are allowed", async () => {
    await openPage("remote", { policy: { active: true, locked: ["remote.externalTunnel"] } });
    expect(locked("remote.externalTunnel")).toBe(true);
    expect(locked("remote.externalPassword")).toBe(false);
  });
});
