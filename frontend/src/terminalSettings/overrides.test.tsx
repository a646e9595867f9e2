import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { applyLanguage } from "../i18n";
import type { PolicySnapshot } from "../settings/edit";
import { terminalDefaults } from "./fields";
import {
  cleanCommands, cleanEnv, cleanStartDir, commandsOver, envRowError, inheritedValue, isSetManually, rangeProblem, storedDelay,
  valueInWords, withOverrides,
} from "./overrides";
import { AfterLoginGroup, EnvironmentGroup, KeepaliveOverrides, TerminalOverridesTab, type OverridesProps } from "./TerminalOverrides";

beforeEach(() => {
  applyLanguage("en");
});

describe("override rules", () => {
  it.each<[string, unknown, string]>([
    ["scrollback", 10000, "10,000 lines"],
    ["keepaliveSec", 0, "Off"],
    ["keepaliveSec", 30, "30 s"],
    ["connectTimeoutSec", 0, "0 s"],
    ["autoReconnectMax", 3, "3 times"],
    ["fontSize", 14, "14pt"],
    ["textLog", false, "Off"],
    ["splashOs", true, "On"],
    ["pasteConfirm", "prod", "Production only"],
    ["backspaceKey", "ctrlH", "^H"],
    ["encoding", "euc-kr", "EUC-KR (CP949)"],
    ["encoding", "koi8-r", "koi8-r"],
    ["termType", "vt220", "vt220"],
  ])("%s %j reads %j", (key, value, words) => {
    expect(valueInWords(key as never, value)).toBe(words);
  });

  it("inherits the global section, its defaults, and the app font size for a null terminal size", () => {
    const settings = { fontSize: 16, terminal: { scrollback: 20000, fontSize: null } };
    expect(inheritedValue(settings, "scrollback")).toBe(20000);
    expect(inheritedValue(settings, "bell")).toBe("flash");
    expect(inheritedValue(settings, "fontSize")).toBe(16);
    expect(inheritedValue({ terminal: { fontSize: 12 } }, "fontSize")).toBe(12);
    expect(inheritedValue(null, "fontSize")).toBe(14);
  });

  it("counts a key pinned by the policy as inherited even when the server holds it", () => {
    const policy: PolicySnapshot = { locked: ["terminal.scrollback"] };
    expect(isSetManually({ scrollback: 5000 }, "scrollback", policy)).toBe(false);
    expect(isSetManually({ scrollback: 5000 }, "scrollback", null)).toBe(true);
    expect(isSetManually({}, "bell", null)).toBe(false);
  });

  it("drops the terminal object once it is empty", () => {
    expect(withOverrides({ id: "s", terminal: { bell: "none" } }, {})).toEqual({ id: "s" });
    expect(withOverrides({ id: "s" }, { bell: "none" })).toEqual({ id: "s", terminal: { bell: "none" } });
  });

  it("checks environment rows as the catalogue cleans them", () => {
    const rows = [
      { name: "LANG", value: "ko_KR.UTF-8" },
      { name: "LANG", value: "C" },
      { name: "1X", value: "a" },
      { name: "", value: "" },
      { name: "TABS", value: "a\tb" },
      { name: "NL", value: "a\nb" },
    ];
    expect(rows.map((_, i) => envRowError(rows, i))).toEqual([
      null, "server.startup.envNameDuplicate", "server.startup.envNameInvalid", null, null, "server.startup.envValueNewline",
    ]);
    expect(cleanEnv(rows)).toEqual([{ name: "LANG", value: "ko_KR.UTF-8" }, { name: "TABS", value: "a\tb" }]);
    expect(cleanEnv([{ name: "", value: "" }])).toBeUndefined();
    const many = Array.from({ length: 40 }, (_, i) => ({ name: `V${i}`, value: "" }));
    expect(cleanEnv(many)?.map((r) => r.name)).toEqual(many.slice(0, 32).map((r) => r.name));
  });

  it("keeps the first 20 usable command lines, trimmed", () => {
    const text = ["", ...Array.from({ length: 25 }, (_, i) => `  echo ${i}  `), "   "].join("\n");
    expect(cleanCommands(text)).toEqual(Array.from({ length: 20 }, (_, i) => `echo ${i}`));
    expect(commandsOver(text)).toBe(true);
    expect(commandsOver("a\n\nb")).toBe(false);
    expect(cleanCommands(" \n ")).toBeUndefined();
    expect(cleanCommands(`${"x".repeat(1001)}\nls`)).toEqual(["ls"]);
  });

  it.each<[string, string | undefined]>([
    ["  /srv/my app  ", "/srv/my app"],
    ["/srv/a\tb", undefined],
    ["   ", undefined],
    ["x".repeat(1025), undefined],
  ])("start folder %j is stored as %j", (text, stored) => {
    expect(cleanStartDir(text)).toBe(stored);
  });

  it.each<[string, unknown, boolean]>([
    ["scrollback", 999, true],
    ["scrollback", 200000.4, false],
    ["scrollback", 200000.6, true],
    ["fontSize", 7.9, true],
    ["scrollback", " 50000 ", false],
    ["scrollback", "lots", true],
    ["scrollback", true, true],
    ["fontSize", 12.5, false],
    ["fontSize", null, false],
    ["keepaliveSec", 0, false],
    ["keepaliveCountMax", 0, true],
    ["startupDelayMs", 10001, true],
    ["startupDelayMs", 10000, false],
    ["bell", "loud", false],
  ])("%s %j is out of range: %s", (key, value, bad) => {
    expect(rangeProblem({ [key]: value }, key, null) !== null).toBe(bad);
  });

  it("names the bounds of a problem and skips a key the policy pins", () => {
    expect(rangeProblem({ scrollback: 1 }, "scrollback", null)).toEqual({ key: "scrollback", min: 1000, max: 200000 });
    expect(rangeProblem({ scrollback: 1 }, "scrollback", { locked: ["terminal.scrollback"] })).toBeNull();
  });

  it("stores no delay for the default 300 ms", () => {
    expect([storedDelay(300), storedDelay(0), storedDelay(1500)]).toEqual([undefined, 0, 1500]);
  });
});

function Editor({ initial, policy = null, onEntry }: { initial: Record<string, unknown>; policy?: PolicySnapshot | null; onEntry: (e: unknown) => void }) {
  const [entry, setEntry] = useState<Readonly<Record<string, unknown>>>(initial);
  const props: OverridesProps = {
    entry,
    onChange: (e) => {
      setEntry(e);
      onEntry(e);
    },
    settings: { fontSize: 14, terminal: terminalDefaults("win32") },
    policy,
    platform: "win32",
  };
  return (
    <>
      <TerminalOverridesTab {...props} />
      <KeepaliveOverrides {...props} />
      <EnvironmentGroup {...props} />
      <AfterLoginGroup {...props} />
    </>
  );
}

const row = (key: string) => document.querySelector<HTMLElement>(`[data-setting-row="server.terminal.${key}"]`)!;

describe("server terminal tab", () => {
  it("stores the inherited value on Set manually and removes the object when the last key follows again", () => {
    const entries: unknown[] = [];
    render(<Editor initial={{ id: "s" }} onEntry={(e) => entries.push(e)} />);
    const scroll = row("scrollback");
    expect(within(scroll).getByText(/Global value/).textContent).toContain("10,000 lines");
    expect((within(scroll).getByRole("textbox") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(within(scroll).getByRole("button", { name: "Set manually" }));
    expect(entries.at(-1)).toEqual({ id: "s", terminal: { scrollback: 10000 } });
    fireEvent.change(within(scroll).getByRole("textbox"), { target: { value: "3000" } });
    expect(entries.at(-1)).toEqual({ id: "s", terminal: { scrollback: 3000 } });
    fireEvent.click(within(scroll).getByRole("button", { name: "Follow the default" }));
    expect(entries.at(-1)).toEqual({ id: "s" });
  });

  it("resets a whole group and shows a pinned key as the policy's", () => {
    const entries: unknown[] = [];
    render(
      <Editor
        initial={{ id: "s", terminal: { keepaliveSec: 10, connectTimeoutSec: 5, bell: "none" } }}
        policy={{ locked: ["terminal.bell"] }}
        onEntry={(e) => entries.push(e)}
      />,
    );
    const bell = row("bell");
    expect(within(bell).getByText("Pinned by policy")).toBeTruthy();
    expect(within(bell).getByRole("button", { name: "Set manually" }).hasAttribute("disabled")).toBe(true);
    const keepalive = row("keepaliveSec").closest("section")!;
    fireEvent.click(within(keepalive).getByRole("button", { name: "Reset all to defaults" }));
    expect(entries.at(-1)).toEqual({ id: "s", terminal: { bell: "none" } });
    expect(within(keepalive).getByRole("button", { name: "Reset all to defaults" }).hasAttribute("disabled")).toBe(true);
  });

  it("stores only the first of two LANG rows and shows why the second is not stored", () => {
    const entries: unknown[] = [];
    render(<Editor initial={{ id: "s", terminal: { env: [{ name: "LANG", value: "C" }] } }} onEntry={(e) => entries.push(e)} />);
    fireEvent.click(screen.getByRole("button", { name: "Add variable" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Name of variable 2" }), { target: { value: "LANG" } });
    expect(screen.getByText("That name already exists. It will not be saved.")).toBeTruthy();
    expect(entries.at(-1)).toEqual({ id: "s", terminal: { env: [{ name: "LANG", value: "C" }] } });
    fireEvent.click(screen.getByRole("button", { name: "Remove variable 1" }));
    expect(entries.at(-1)).toEqual({ id: "s", terminal: { env: [{ name: "LANG", value: "" }] } });
  });

  it("keeps 20 of 25 commands, and the default delay is no member", () => {
    const entries: unknown[] = [];
    render(<Editor initial={{ id: "s", terminal: { startupDelayMs: 500 } }} onEntry={(e) => entries.push(e)} />);
    fireEvent.change(screen.getByRole("textbox", { name: /Commands/ }), { target: { value: Array.from({ length: 25 }, (_, i) => `cmd${i}`).join("\n") } });
    expect(screen.getByText("Only the first 20 lines are saved.")).toBeTruthy();
    expect((entries.at(-1) as { terminal: { startupCommands: string[] } }).terminal.startupCommands).toHaveLength(20);
    fireEvent.change(screen.getByRole("textbox", { name: "Delay before typing" }), { target: { value: "300" } });
    expect((entries.at(-1) as { terminal: Record<string, unknown> }).terminal).not.toHaveProperty("startupDelayMs");
  });
});
