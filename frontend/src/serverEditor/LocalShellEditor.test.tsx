import { act, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { newLocalDraft } from "./draft";
import { choose, clickAndSettle, field, sent, setup, type } from "./editorHarness";
import { choose as chooseOption, optionsOf } from "../test/choose";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

const SHELLS = { "localpty:shells": { shells: [{ id: "bash", label: "Bash" }, { id: "path:/usr/bin/fish", label: "fish" }] } };
const ENV = "Environment variables (one NAME=value per line)";
const row = (key: string) => document.querySelector<HTMLElement>(`[data-setting-row="server.terminal.${key}"]`);

async function open(draft: Parameters<typeof setup>[0]) {
  const s = setup(draft, { answers: SHELLS });
  await act(() => settle());
  return s;
}

describe("local shell entry dialog", () => {
  it("explains the entry, warns against secrets in the environment and offers the listed shells", async () => {
    await open(newLocalDraft("g1"));
    const dialog = screen.getByRole("dialog", { name: "Add local shell entry" });
    expect(within(dialog).getByText(/Opens a shell on this computer/)).toBeTruthy();
    expect(within(dialog).getByText(/Don't put passwords or tokens here/)).toBeTruthy();
    expect(within(dialog).getByText(/starts in the home folder/)).toBeTruthy();
    expect(optionsOf(field("Shell")).map((o) => [o.dataset.value, o.textContent])).toEqual([["", "Default shell"], ["bash", "Bash"], ["path:/usr/bin/fish", "fish"]]);
  });

  it("shows the screen, input and log overrides in their own groups", async () => {
    await open(newLocalDraft());
    const screenGroup = screen.getByRole("heading", { name: "Screen and input" }).closest("section")!;
    for (const key of ["fontSize", "scrollback", "pasteConfirm", "encoding", "bell"]) expect(screenGroup.contains(row(key))).toBe(true);
    expect(screen.getByRole("heading", { name: "Log" }).closest("section")!.contains(row("textLog"))).toBe(true);
    for (const key of ["termType", "backspaceKey", "autoReconnectSec", "splash"]) expect(row(key)).toBeNull();
  });

  it("saves a new entry with the set values only and opens it", async () => {
    const s = await open(newLocalDraft("g1"));
    type("Name", "  Dev box ");
    choose("Shell", "bash");
    type("Start folder", "  /srv/app ");
    type(ENV, "URL=a=b;c=d\n1BAD=x\n=lead\nvarnhelm_token=z\nVARNHELM_X=1\nnoequals\n LANG =C.UTF-8\r\n");
    choose("Session recording", "on");
    choose("Keystroke recording", "off");
    fireEvent.click(screen.getByRole("checkbox", { name: /Block AI/ }));
    fireEvent.click(within(row("bell")!).getByRole("button", { name: "Set manually" }));
    chooseOption(within(row("bell")!).getByRole("combobox"), "none");
    await clickAndSettle("Save and open");
    expect(sent(s)).toHaveLength(1);
    expect(sent(s)[0]).toMatchObject({
      id: "", name: "Dev box", host: "", port: 0, groupId: "g1", protocol: "local",
      local: { shell: "bash", cwd: "/srv/app", env: [{ name: "URL", value: "a=b;c=d" }, { name: "LANG", value: "C.UTF-8" }] },
      recording: "on", recordingInput: "off", ai: { blocked: true }, terminal: { bell: "none" },
    });
    expect(s.connected.map((c) => c.record.id)).toEqual(["new-1"]);
    expect(s.closed()).toBe(1);
  });

  it("shows a stored entry again and drops what is set back to the default", async () => {
    const s = await open({
      id: "l1", name: "Ops", host: "", port: 0, groupId: null, order: 2, protocol: "local", recording: "off", recordingInput: "on", ai: { blocked: true },
      local: { shell: "tcsh", cwd: "/gone", env: [{ name: "A", value: "1" }, { name: "B", value: "x=y" }] },
    });
    expect(screen.getByRole("dialog", { name: "Edit local shell entry" })).toBeTruthy();
    expect(field("Shell").value).toBe("tcsh");
    expect(field("Shell").textContent).toBe("tcsh (not on this PC)");
    expect(field(ENV).value).toBe("A=1\nB=x=y");
    expect([field("Session recording").value, field("Keystroke recording").value]).toEqual(["off", "on"]);
    choose("Shell", "");
    type("Start folder", "   ");
    type(ENV, "");
    choose("Session recording", "inherit");
    choose("Keystroke recording", "inherit");
    fireEvent.click(screen.getByRole("checkbox", { name: /Block AI/ }));
    await clickAndSettle("Save");
    const record = sent(s)[0]!;
    expect(record).toMatchObject({ id: "l1", name: "Ops", order: 2, protocol: "local" });
    expect(record.local).toEqual({});
    for (const key of ["recording", "recordingInput", "ai"]) expect(record).not.toHaveProperty(key);
    expect(s.connected).toEqual([]);
  });
});
