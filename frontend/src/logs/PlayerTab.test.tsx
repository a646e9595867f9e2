import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { FrameStore } from "../frame/store";
import type { TabRecord } from "../tabs/tab";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";

const terms: FakeTerm[] = [];
class FakeTerm {
  written = "";
  size = "";
  disposed = false;
  options: Record<string, unknown>;
  unicode = { activeVersion: "6" };
  constructor(options: Record<string, unknown>) {
    this.options = { ...options };
    terms.push(this);
  }
  loadAddon() {}
  open() {}
  write(data: string) {
    this.written += data;
  }
  reset() {
    this.written = "";
  }
  resize(cols: number, rows: number) {
    this.size = `${cols}x${rows}`;
  }
  dispose() {
    this.disposed = true;
  }
}
vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerm }));
vi.mock("@xterm/addon-unicode11", () => ({ Unicode11Addon: class {} }));

const { PlayerTab } = await import("./PlayerTab");

const RECORD = {
  file: "2024-01-05_093000_web_0123abcd.cast", serverId: "s1", serverName: "web", host: "10.0.0.1",
  startedAt: new Date(2024, 0, 5, 9, 30).getTime(), endedAt: new Date(2024, 0, 5, 9, 31).getTime(), bytes: 100, includesInput: true, username: "me",
};
const line = (v: unknown) => JSON.stringify(v);
const CAST = [
  line({ version: 2, width: 100, height: 30 }),
  line([0.5, "o", "me@web:~$ "]),
  line([1, "i", "ls\r"]),
  line([1.1, "o", "ls\r\nfile\r\nme@web:~$ "]),
  line([2, "i", "sudo x\r"]),
  line([2.1, "o", "sudo x\r\n[sudo] password for me: "]),
  line([3, "i", "[redacted-input]\r"]),
  "not json",
  line([4, "o", "\r\nme@web:~$ "]),
  line([5, "m", "varnhelm:truncated"]),
].join("\n");

let backend: FakeBackend;

async function open(playInfo: Record<string, unknown>, recording: unknown = CAST) {
  backend = installFakeBackend();
  answerStart(backend);
  if (typeof recording === "function") backend.on("logs:readRecording", recording as () => unknown);
  else backend.answer("logs:readRecording", recording);
  const store = new FrameStore(createFacade());
  await store.start();
  await settle();
  const tab: TabRecord = { id: "p1", kind: "player", serverId: "", title: "Playback", state: "connected", playInfo: { record: RECORD, ...playInfo } };
  const view = render(<FrameProvider value={store}><PlayerTab tab={tab} active /></FrameProvider>);
  await act(() => settle());
  const rerender = async (next: Record<string, unknown>) => {
    view.rerender(<FrameProvider value={store}><PlayerTab tab={{ ...tab, playInfo: { record: RECORD, ...next } }} active /></FrameProvider>);
    await act(() => settle());
  };
  return { store, view, rerender, term: terms.at(-1)! };
}

beforeEach(() => {
  applyLanguage("en");
  terms.length = 0;
});

describe("recording player", () => {
  it("loads at position 0 with its size, the notes, and a read-only terminal", async () => {
    const { term } = await open({});
    expect(backend.callsOf("logs:readRecording")).toEqual([[RECORD.file]]);
    expect(term.size).toBe("100x30");
    expect(term.options).toMatchObject({ disableStdin: true, cursorBlink: false, scrollback: 5000 });
    expect(term.written).toBe("");
    expect(screen.getByRole("timer").textContent).toBe("00:00 / 00:05");
    expect(screen.getByText("Skipped 1 unreadable lines. The file is large, so only part of it is shown.")).toBeTruthy();
  });

  it("says where a write failure cut the recording", async () => {
    const { term } = await open({}, [line({ version: 2 }), line([0.5, "o", "top\r\n"]), line([0.7, "m", "varnhelm:cut"])].join("\n"));
    expect(screen.getByText("A write error cut the recording; its end is missing.")).toBeTruthy();
    fireEvent.change(screen.getByRole("slider", { name: "Position" }), { target: { value: "0.7" } });
    expect(term.written.endsWith("\x1b[33m[The recording was cut here because the file could not be written further.]\x1b[0m\r\n")).toBe(true);
  });

  it("seeks with the slider, shows typed keys with the password hidden, and the cut marker in yellow", async () => {
    const { term } = await open({});
    fireEvent.change(screen.getByRole("slider", { name: "Position" }), { target: { value: "5" } });
    expect(term.written).toContain("file\r\nme@web:~$ sudo x");
    expect(term.written.endsWith("\r\n\x1b[33m[The file is large, so only the part up to here is shown.]\x1b[0m\r\n")).toBe(true);
    const strip = screen.getByText("Recorded keystrokes (recent):").parentElement!;
    expect(strip.textContent).toBe("Recorded keystrokes (recent): ls\u23cesudo x\u23ce[input hidden]\u23ce");
    fireEvent.click(screen.getByRole("checkbox", { name: "Show input" }));
    expect(screen.queryByText("Recorded keystrokes (recent):")).toBeNull();
  });

  it("starts where a start request says, kept within the recording, and again for a new nonce", async () => {
    const { term, rerender } = await open({ start: { seconds: -5, nonce: 1 } });
    expect(screen.getByRole("timer").textContent).toBe("00:00 / 00:05");
    await rerender({ start: { seconds: 99, nonce: 2 } });
    expect(screen.getByRole("timer").textContent).toBe("00:05 / 00:05");
    expect(term.written).toContain("sudo x");
  });

  it.each([
    ["garbage\n[1,\"o\",\"x\"]", "The header of the recording file can't be read."],
    ['{"version":1}', "Unsupported recording format (only asciicast v2 is supported)."],
  ])("shows why a recording cannot play: %j", async (text, message) => {
    await open({}, text);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect((screen.getByRole("button", { name: "Play" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the channel's error text", async () => {
    await open({}, () => {
      throw { code: "failed", message: "The recording file was not found." };
    });
    expect(screen.getByRole("alert").textContent).toBe("The recording file was not found.");
  });

  it("lists the commands, jumps to one and exports them as CSV", async () => {
    const { term } = await open({ wantCommands: true });
    await screen.findByText("Commands (2)");
    expect(screen.getByText("Commands found from the recorded keystrokes.")).toBeTruthy();
    fireEvent.click(screen.getByText("ls"));
    expect(screen.getByRole("timer").textContent).toBe("00:00 / 00:05");
    expect(term.written).toBe("me@web:~$ ");
    backend.answer("logs:exportCommands", "/home/me/web_commands.csv");
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "CSV file" }));
    await act(() => settle());
    const [text, name, count] = backend.callsOf("logs:exportCommands")[0]!;
    expect(String(text).startsWith("\ufeffTime,Elapsed,Command,Exit code,Server,Host\r\n")).toBe(true);
    expect(text).toContain(",00:00:01,ls,,web,10.0.0.1\r\n");
    expect(name).toBe("web_20240105-093000_commands.csv");
    expect(count).toBe(2);
  });

  it("disposes its terminal when closed", async () => {
    const { view, term } = await open({});
    view.unmount();
    expect(term.disposed).toBe(true);
  });
});
