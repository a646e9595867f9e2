import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { FrameStore } from "../frame/store";
import type { TabRecord } from "../tabs/tab";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { ACTIONS } from "./actions";
import { LogsHost } from "./LogsHost";
import { LogsTab } from "./LogsTab";
import { choose } from "../test/choose";

const at = (h: number, m: number) => new Date(2024, 0, 5, h, m).getTime();
const rec = (file: string, extra: Record<string, unknown> = {}) => ({
  file, serverId: "s1", serverName: "web", host: "10.0.0.1", startedAt: at(9, 0), endedAt: at(9, 1) + 5000, bytes: 2048,
  includesInput: false, username: "root", ...extra,
});
const RECORDS = [
  rec("2024-01-05_100000_web_00000001.cast", { startedAt: at(10, 0), endedAt: at(10, 2), connId: "c1" }),
  rec("2024-01-05_090000_web_00000002.cast"),
  rec("2024-01-05_080000_old_00000003.cast", { serverId: "gone", serverName: "old box", host: "10.9.9.9", startedAt: at(8, 0), endedAt: undefined, username: "" }),
];

let backend: FakeBackend;
let store: FrameStore;

async function open(records: unknown = RECORDS, answers: Record<string, unknown> = {}) {
  backend = installFakeBackend();
  answerStart(backend, { "servers:load": { groups: [], servers: [{ id: "s1", name: "Web", host: "10.0.0.1", port: 22 }] } });
  backend.answer("logs:recordings", records);
  for (const [channel, value] of Object.entries(answers)) {
    if (typeof value === "function") backend.on(channel, value as (...args: unknown[]) => unknown);
    else backend.answer(channel, value);
  }
  store = new FrameStore(createFacade());
  await store.start();
  await settle();
  const tab: TabRecord = { id: "l1", kind: "logs", serverId: "", title: "Logs", state: "connected", logsView: { view: "recordings", seq: 1 } };
  const view = render(<FrameProvider value={store}><LogsHost /><LogsTab tab={tab} active /></FrameProvider>);
  await act(() => settle());
  return view;
}

const click = async (element: Element) => {
  fireEvent.click(element);
  await act(() => settle());
};
const rowOf = (file: string) => document.querySelector(`tr[data-file="${file}"]`) as HTMLElement;

beforeEach(() => applyLanguage("en"));

describe("session recordings list", () => {
  it("groups by server, marks deleted servers and live recordings", async () => {
    await open();
    expect(backend.callsOf("logs:recordings")).toEqual([[]]);
    const headers = [...document.querySelectorAll(".rec-group-header")].map((h) => h.textContent);
    expect(headers[0]).toMatch(/^▾ old boxDeleted 10\.9\.9\.9Recording 1 1 recording · /);
    expect(headers[1]).toBe("▾ Web 10.0.0.1 2 recordings · 03:05 · 4.0 KB");
    expect(within(rowOf(RECORDS[2]!.file)).getByText("Recording")).toBeTruthy();
    expect(within(rowOf(RECORDS[1]!.file)).getByText("01:05")).toBeTruthy();
    expect(screen.getByText("2 servers, 3 recordings")).toBeTruthy();
  });

  it("marks a recording that a write failure cut, and only that one", async () => {
    const cut = rec("2024-01-05_110000_web_00000004.cast", { startedAt: at(11, 0), endedAt: at(11, 1), cut: true });
    await open([cut, rec("2024-01-05_090000_web_00000002.cast", { cut: "yes" })]);
    const badge = rowOf(cut.file).querySelector(".rec-cut");
    expect(badge?.textContent).toBe("Cut");
    expect(badge?.getAttribute("data-tip")).toMatch(/^The file could not be written/);
    expect(document.querySelectorAll(".rec-cut")).toHaveLength(1);
  });

  it("tells an empty folder from filters that hide everything", async () => {
    const empty = await open([]);
    expect(screen.getByText("No saved session recordings")).toBeTruthy();
    empty.unmount();
    await open();
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter by server, user or file" }), { target: { value: "nothing like it" } });
    expect(screen.getByText("No recordings match the conditions")).toBeTruthy();
  });

  it("asks for a period with a quick range and keeps the grouping and sort in the settings", async () => {
    await open();
    await click(screen.getByRole("button", { name: "Today" }));
    const today = new Date();
    const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
    expect(backend.callsOf("logs:recordings").at(-1)).toEqual([{ from: day, to: day }]);
    choose(screen.getByRole("combobox", { name: "Grouping" }), "none");
    await act(() => settle());
    expect((backend.callsOf("settings:save").at(-1)![0] as { ui: Record<string, unknown> }).ui.recGroupBy).toBe("none");
    await click(screen.getByRole("button", { name: "Size" }));
    expect((backend.callsOf("settings:save").at(-1)![0] as { ui: Record<string, unknown> }).ui.recSort).toBe("bytes:desc");
  });

  it("searches the content file by file, shows the hits, and Stop keeps what was found", async () => {
    let release: (v: unknown) => void = () => undefined;
    await open(RECORDS, {
      "logs:searchRecording": (file: unknown) => {
        if (file === RECORDS[0]!.file) return { count: 20000, at: 12.5, snippet: "…rm -rf /tmp", source: "input" };
        return new Promise((resolve) => { release = resolve; });
      },
    });
    fireEvent.change(screen.getByRole("searchbox", { name: "Content" }), { target: { value: " rm -rf " } });
    await click(screen.getByRole("button", { name: "Search recording content" }));
    expect(backend.callsOf("logs:searchRecording")).toEqual([[RECORDS[0]!.file, "rm -rf"], [RECORDS[1]!.file, "rm -rf"]]);
    expect(screen.getByText("1/3")).toBeTruthy();
    await click(screen.getByRole("button", { name: "Stop" }));
    release({ count: 1, at: 1, snippet: "x", source: "output" });
    await act(() => settle());
    expect(backend.callsOf("logs:searchRecording")).toHaveLength(2);
    expect(screen.getByText("\"rm -rf\": found in 1 recording")).toBeTruthy();
    const hitRow = rowOf(RECORDS[0]!.file);
    expect(within(hitRow).getByText("9999+")).toBeTruthy();
    expect(within(hitRow).getByText("Input")).toBeTruthy();
    expect(rowOf(RECORDS[1]!.file)).toBeNull();

    await click(within(hitRow).getByRole("button", { name: "Play" }));
    const player = store.getState().layout.tabs.find((t) => t.kind === "player")!;
    expect(player.playInfo).toMatchObject({ file: RECORDS[0]!.file, wantCommands: false, start: { seconds: 12.5 } });

    fireEvent.change(screen.getByRole("searchbox", { name: "Content" }), { target: { value: "rm -r" } });
    expect(screen.queryByText("9999+")).toBeNull();
    expect(rowOf(RECORDS[1]!.file)).toBeTruthy();
  });

  it("starts the content search on Enter, but not on the Enter that ends a Korean composition", async () => {
    await open(RECORDS, { "logs:searchRecording": () => ({ count: 0 }) });
    const box = screen.getByRole("searchbox", { name: "Content" });
    fireEvent.change(box, { target: { value: "한글" } });
    fireEvent.keyDown(box, { key: "Enter", isComposing: true, keyCode: 229 });
    await act(() => settle());
    expect(backend.callsOf("logs:searchRecording")).toEqual([]);
    fireEvent.keyDown(box, { key: "Enter", keyCode: 13 });
    await act(() => settle());
    expect(backend.callsOf("logs:searchRecording")[0]).toEqual([RECORDS[0]!.file, "한글"]);
  });

  it("lists again while a recording runs and when one of this window's recordings ends", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      let listed = RECORDS;
      await open(RECORDS, { "logs:recordings": () => listed });
      const live = RECORDS[2]!;
      expect(within(rowOf(live.file)).getByText("Recording")).toBeTruthy();
      listed = RECORDS.map((r) => (r.file === live.file ? { ...r, endedAt: at(8, 5) } : r));
      await act(async () => {
        vi.advanceTimersByTime(5000);
        await settle();
      });
      expect(within(rowOf(live.file)).queryByText("Recording")).toBeNull();
      const calls = backend.callsOf("logs:recordings").length;
      // Nothing runs any more: no further listing on a timer.
      await act(async () => {
        vi.advanceTimersByTime(15000);
        await settle();
      });
      expect(backend.callsOf("logs:recordings")).toHaveLength(calls);
      const id = store.openHelp();
      act(() => store.updateTab(id, { recording: true }));
      await act(() => settle());
      act(() => store.updateTab(id, { recording: false }));
      await act(() => settle());
      expect(backend.callsOf("logs:recordings")).toHaveLength(calls + 2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("opens one player per file and asks the open one for its commands", async () => {
    await open();
    await click(within(rowOf(RECORDS[1]!.file)).getByRole("button", { name: "Play" }));
    await click(within(rowOf(RECORDS[1]!.file)).getByRole("button", { name: "Commands" }));
    const players = store.getState().layout.tabs.filter((t) => t.kind === "player");
    expect(players).toHaveLength(1);
    expect(players[0]!.playInfo).toMatchObject({ wantCommands: false, commandsSignal: 1 });
    expect(players[0]!.title).toBe("Playback: web");
  });

  it("links a recording with its connection in the audit log, and shows failures in the notes", async () => {
    await open(RECORDS, { "logs:revealRecording": () => { throw { code: "failed", message: "No such file" }; } });
    const noConn = within(rowOf(RECORDS[1]!.file)).getByRole("button", { name: "Audit log" }) as HTMLButtonElement;
    expect(noConn.disabled).toBe(true);
    expect(noConn.dataset.tip).toMatch(/^The connection of this recording wasn't found/);
    await click(within(rowOf(RECORDS[0]!.file)).getByRole("button", { name: "Audit log" }));
    const logs = store.getState().layout.tabs.find((t) => t.kind === "logs")!;
    expect(logs.auditFilter).toMatchObject({ connId: "c1", from: "2024-01-05", to: "2024-01-05" });
    await click(within(rowOf(RECORDS[0]!.file)).getByRole("button", { name: "Show in folder" }));
    expect(screen.getByText(/No such file/)).toBeTruthy();
  });

  it("gives the audit viewer the recording of an event, loading the list once", async () => {
    await open();
    const choose = actionHandler(ACTIONS.recordingForEvent)!;
    const first = await choose({ connId: "c1", ts: new Date(at(10, 0) + 30_000).toISOString() });
    expect(first).toMatchObject({ record: { file: RECORDS[0]!.file }, startSec: 30 });
    expect(await choose({ connId: "none", ts: "x" })).toBeNull();
    expect(backend.callsOf("logs:recordings")).toHaveLength(2);
  });
});
