import { act, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { changeProtocol, newServerDraft } from "./draft";
import { choose, clickAndSettle, field, openTab, sent, setup } from "./editorHarness";
import { optionsOf } from "../test/choose";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

const draft = (serial: Record<string, unknown>) => ({ ...changeProtocol(newServerDraft(), "serial"), serial });
const options = () => optionsOf(field("Port *")).map((o) => o.textContent);

describe("serial entry cards", () => {
  it("presses the preset in force, merges its five values, and holds the RTS switch while RTS/CTS flow is chosen", async () => {
    const s = setup(draft({ port: "COM3", baud: 115200 }));
    await act(() => settle());
    const presets = within(screen.getByRole("group", { name: "Preset" }));
    expect(presets.getByRole("button", { name: /^Board/ }).getAttribute("aria-pressed")).toBe("true");
    expect(presets.getByRole("button", { name: /^Network/ }).getAttribute("aria-pressed")).toBe("false");
    choose("Flow control", "rtscts");
    expect(presets.getByRole("button", { name: /^Board/ }).getAttribute("aria-pressed")).toBe("false");
    expect((screen.getByLabelText("Raise RTS on open") as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText("RTS/CTS flow control uses this line.")).toBeTruthy();
    fireEvent.click(presets.getByRole("button", { name: /^Network/ }));
    expect(screen.queryByText("RTS/CTS flow control uses this line.")).toBeNull();
    await clickAndSettle("Save");
    expect(sent(s)[0]?.serial).toEqual({ port: "COM3", baud: 9600, dataBits: 8, parity: "none", stopBits: 1, flow: "none" });
  });

  it("starts the baud picker in its typed mode for a rate not in the list", async () => {
    setup(draft({ port: "COM3", baud: 250000 }));
    await act(() => settle());
    expect(field("Baud rate").value).toBe("\u0000type");
    expect(field("Custom").value).toBe("250000");
  });

  it("follows the port list events, keeps its list when a refresh fails, and clears the USB identity when a path is typed", async () => {
    const s = setup(draft({ port: "" }));
    await act(() => settle());
    expect(options()).toEqual(["Choose a port", "/dev/ttyUSB0 — FTDI cable (A1)", "Type it in…"]);
    await act(async () => {
      s.backend.emit("serial:ports", [[]]);
      await settle();
    });
    expect(options()).toEqual(["No ports plugged in", "Type it in…"]);
    await act(async () => {
      s.backend.emit("serial:ports", [[{ name: "ttyACM0", path: "/dev/ttyACM0", kind: "usb", byId: [], label: "", vid: 9025, pid: 67 }]]);
      await settle();
    });
    s.backend.on("serial:listPorts", () => {
      throw { code: "failed", message: "lister broke" };
    });
    await clickAndSettle("Refresh");
    expect(options()).toEqual(["Choose a port", "ttyACM0 — USB serial", "Type it in…"]);
    choose("Port *", "/dev/ttyACM0");
    choose("Port *", "\u0000type");
    fireEvent.change(field("Port path"), { target: { value: "/dev/ttyS1" } });
    await clickAndSettle("Save");
    expect(sent(s)[0]?.serial).toEqual({ port: "/dev/ttyS1" });
  });

  it("shows a failed test's notice with the permission command, and a rejection's message", async () => {
    const s = setup(draft({ port: "/dev/ttyUSB0" }), { answers: { "term:clipboardWrite": null } });
    s.backend.answer("serial:test", { ok: false, error: { code: "permission", message: "", group: "uucp" } });
    await act(() => settle());
    await clickAndSettle("Test the port");
    expect(screen.getByText("No permission for the serial port").tagName).toBe("STRONG");
    expect(screen.getByText("sudo usermod -aG uucp $USER")).toBeTruthy();
    await clickAndSettle("Copy command");
    expect(s.backend.callsOf("term:clipboardWrite")).toEqual([["sudo usermod -aG uucp $USER", false]]);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();

    s.backend.on("serial:test", () => {
      throw { code: "badArg", message: "Argument 0 must be an object" };
    });
    await clickAndSettle("Test the port");
    expect(screen.getByRole("status").textContent).toMatch(/Argument 0 must be an object/);
    expect(screen.queryByText("sudo usermod -aG uucp $USER")).toBeNull();
    expect(sent(s)).toEqual([]);
  });

  it("shows the policy's block as an alert and its other rules as fine print", async () => {
    setup(draft({ port: "COM3", baud: 115200 }), { policy: { serial: { maxBaud: 57600 } } });
    await act(() => settle());
    expect(screen.getAllByRole("alert").map((e) => e.textContent).join(" ")).toMatch(/57600/);
    choose("Baud rate", "9600");
    expect(screen.queryAllByRole("alert")).toEqual([]);
    expect([...document.querySelectorAll("p.se-note")].some((p) => /57600/.test(p.textContent ?? ""))).toBe(true);
  });
});

describe("serial entry tabs", () => {
  const row = (key: string) => document.querySelector<HTMLElement>(`[data-setting-row="server.terminal.${key}"]`);
  const stored = (extra: Record<string, unknown>) => ({ id: "p1", name: "Switch", host: "", port: 0, groupId: null, order: 0, protocol: "serial", serial: { port: "COM3" }, ...extra });

  it("offers the screen, input and log overrides and stores the start-up text, dropping a delay set back to 300", async () => {
    const s = setup(stored({ terminal: { startupDelayMs: 800 } }));
    openTab("Terminal");
    expect(["fontSize", "scrollback", "pasteConfirm", "encoding", "bell", "textLog"].every((k) => row(k) !== null)).toBe(true);
    expect(row("backspaceKey")).toBeNull();
    const text = screen.getByRole("textbox", { name: "Text to send (one per line, up to 20 lines)" });
    fireEvent.change(text, { target: { value: Array.from({ length: 22 }, (_, i) => `line ${i}`).join("\n") } });
    expect(screen.getByText("Only the first 20 lines are saved.")).toBeTruthy();
    fireEvent.change(text, { target: { value: "\nshow version\n\n" } });
    fireEvent.change(screen.getByLabelText("Wait after opening", { selector: "input" }), { target: { value: "300" } });
    await clickAndSettle("Save");
    expect(sent(s)[0]?.terminal).toEqual({ startupCommands: ["show version"] });
    await clickAndSettle("Clear all");
    expect((screen.getByRole("button", { name: "Clear all" }) as HTMLButtonElement).disabled).toBe(true);
    await clickAndSettle("Save");
    expect(sent(s)[1]).not.toHaveProperty("terminal");
  });

  it("chooses the recording and tells when the entry last connected", async () => {
    const s = setup(stored({ lastConnectedAt: "2026-03-04T05:06:07Z", terminal: { splash: false, splashLogo: false, bell: "none" } }));
    openTab("Advanced");
    expect(field("Session recording").value).toBe("inherit");
    expect(screen.getByText(/^Last connected: /).textContent).not.toMatch(/Never connected/);
    choose("Session recording", "off");
    await clickAndSettle("Save");
    expect(sent(s)[0]).toMatchObject({ recording: "off", terminal: { bell: "none" } });
    expect(sent(s)[0]?.terminal).not.toHaveProperty("splash");
    expect(sent(s)[0]?.terminal).not.toHaveProperty("splashLogo");
  });

  it("says a new entry never connected", () => {
    setup(changeProtocol(newServerDraft(), "serial"));
    openTab("Advanced");
    expect(screen.getByText("Last connected: Never connected")).toBeTruthy();
  });
});
