import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { FrameStore } from "../frame/store";
import type { TabRecord } from "../tabs/tab";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { ACTIONS, openAuditLog } from "./actions";
import { LogsTab } from "./LogsTab";
import { choose } from "../test/choose";

let backend: FakeBackend;
let store: FrameStore;
let removers: (() => void)[] = [];

const EVENTS = [
  { ts: "2026-03-01T10:05:00.250+09:00", level: "error", event: "ssh.fail", connId: "c-2",
    server: { id: "s1", name: "old name", host: "10.0.0.5", port: 22 }, detail: { reason: "auth" }, seq: 3 },
  { ts: "2026-03-01T10:00:00+09:00", level: "info", event: "ai.request", detail: { requestId: "r-1", transcript: true, model: "m" }, seq: 2 },
  { ts: "2026-03-01T09:00:00+09:00", level: "info", event: "app.start", detail: { version: "1.0" }, seq: 1 },
];

async function open(tab: Partial<TabRecord> = {}, answers: Record<string, unknown> = {}) {
  backend = installFakeBackend();
  // The list without grouping, unless a test asks for the stored layout.
  answerStart(backend, {
    "servers:load": { groups: [], servers: [{ id: "s1", name: "web", host: "10.0.0.5", port: 22 }] },
    "settings:load": { ui: { language: "en", logGroupBy: "none" }, terminal: {} },
  });
  backend.answer("logs:query", { events: EVENTS, count: 3, more: false });
  backend.answer("logs:facets", { total: 3, levels: { info: 2, error: 1 }, events: [], servers: [{ id: "s1", name: "web", host: "10.0.0.5", count: 1 }] });
  backend.answer("logs:eventNames", ["ai.request", "app.start", "ssh.fail"]);
  for (const [channel, value] of Object.entries(answers)) {
    if (typeof value === "function") backend.on(channel, value as (...args: unknown[]) => unknown);
    else backend.answer(channel, value);
  }
  store = new FrameStore(createFacade());
  await store.start();
  await settle();
  const record: TabRecord = { id: "t1", kind: "logs", serverId: "", title: "Logs", state: "connected", ...tab };
  const view = render(
    <FrameProvider value={store}>
      <LogsTab tab={record} active />
    </FrameProvider>,
  );
  await act(() => settle());
  return view;
}

const lastQuery = () => backend.callsOf("logs:query").at(-1)?.[0];
const rows = () => [...document.querySelectorAll<HTMLElement>("tr.logs-row")];
const click = async (element: Element) => {
  fireEvent.click(element);
  await act(() => settle());
};

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

afterEach(() => {
  removers.forEach((r) => r());
  removers = [];
});

describe("audit viewer list", () => {
  it("lists the newest events with the catalogue's server name and a summary", async () => {
    await open();
    expect(lastQuery()).toEqual({ limit: 500 });
    expect(rows()).toHaveLength(3);
    const first = within(rows()[0]!);
    expect(first.getByText("ssh.fail")).toBeTruthy();
    // Events of one second keep their order apart by the milliseconds.
    expect(first.getByText("2026-03-01 10:05:00.250")).toBeTruthy();
    expect(first.getByText("web")).toBeTruthy();
    expect(first.getByText("Reason: auth")).toBeTruthy();
    expect(within(rows()[2]!).getByText("No server (app, settings)")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("3 events");
  });

  it("asks the AI area for its summary first and falls back to its own", async () => {
    removers.push(registerAction(ACTIONS.aiSummary, (name) => (name === "ai.request" ? "Sent to AI: Question" : null)));
    await open();
    expect(within(rows()[1]!).getByText("Sent to AI: Question")).toBeTruthy();
    expect(within(rows()[2]!).getByText("Version: 1.0")).toBeTruthy();
  });

  it("fetches more events when more match than the limit", async () => {
    await open({}, { "logs:query": { events: EVENTS, more: true } });
    expect(screen.getByRole("status").textContent).toBe("Latest 3 events shown, more match");
    await click(screen.getByRole("button", { name: "Show more" }));
    expect(lastQuery()).toEqual({ limit: 1000 });
  });

  it("sends each filter with the query", async () => {
    await open();
    choose(screen.getByRole("combobox", { name: "Level" }), "warn");
    await act(() => settle());
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: " sudo " } });
    fireEvent.submit(screen.getByRole("form", { name: "Audit log filters" }));
    await act(() => settle());
    await click(screen.getByRole("button", { name: "Events All" }));
    await click(screen.getByRole("checkbox", { name: "ssh.fail" }));
    await click(screen.getByRole("button", { name: /^Servers/ }));
    await click(screen.getByRole("checkbox", { name: /web/ }));
    fireEvent.change(screen.getByLabelText("From"), { target: { value: "2026-03-01" } });
    fireEvent.blur(screen.getByLabelText("From"));
    await act(() => settle());
    expect(lastQuery()).toEqual({ text: "sudo", events: ["ssh.fail"], level: "warn", serverIds: ["s1"], from: "2026-03-01", limit: 500 });
    expect(backend.callsOf("logs:facets").at(-1)).toEqual([{ from: "2026-03-01" }]);

    await click(screen.getByRole("button", { name: "Reset filters" }));
    expect(lastQuery()).toEqual({ limit: 500 });
  });

  it("follows the search and connection fields as the user types, once typing pauses", async () => {
    await open();
    vi.useFakeTimers();
    try {
      fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "su" } });
      fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "sudo" } });
      fireEvent.change(screen.getByRole("textbox", { name: "Connection ID" }), { target: { value: "c-2" } });
      await act(async () => vi.advanceTimersByTime(100));
      expect(lastQuery()).toEqual({ limit: 500 });
      await act(async () => vi.advanceTimersByTime(400));
    } finally {
      vi.useRealTimers();
    }
    await act(() => settle());
    expect(lastQuery()).toEqual({ text: "sudo", connId: "c-2", limit: 500 });
    expect(backend.callsOf("logs:query").some(([q]) => (q as { text?: string }).text === "su")).toBe(false);
  });

  it("shows and takes the days in the program's date form, also in Korean", async () => {
    await open({ auditFilter: { from: "2026-03-01", seq: 1 } }, { "settings:load": { ui: { language: "ko" }, terminal: {} } });
    const from = screen.getByLabelText("시작일") as HTMLInputElement;
    const to = screen.getByLabelText("종료일") as HTMLInputElement;
    expect(from.type).toBe("text");
    expect(from.value).toBe("2026-03-01");
    fireEvent.change(to, { target: { value: "2026. 3. 2." } });
    fireEvent.keyDown(to, { key: "Enter" });
    await act(() => settle());
    expect(to.value).toBe("2026-03-02");
    expect(lastQuery()).toMatchObject({ from: "2026-03-01", to: "2026-03-02" });
    fireEvent.change(from, { target: { value: "03/01/2026" } });
    fireEvent.blur(from);
    await act(() => settle());
    expect(from.getAttribute("aria-invalid")).toBe("true");
    expect(lastQuery()).toMatchObject({ from: "2026-03-01" });
  });

  it.each([
    ["en", "App started", "Command run"],
    ["ko", "앱 시작", "명령 실행"],
  ])("names the events in %s and keeps the raw name at hand", async (language, appStart, exec) => {
    await open({}, { "settings:load": { ui: { language }, terminal: {} }, "logs:eventNames": ["app.start", "ssh.exec", "ssh.fail"] });
    const cell = within(rows()[2]!).getByText(appStart);
    expect(cell.getAttribute("data-tip")).toBe("app.start");
    expect(within(rows()[0]!).getByText("ssh.fail")).toBeTruthy();
    await click(screen.getByRole("button", { name: new RegExp(language === "en" ? "^Events" : "^이벤트 전체") }));
    expect(screen.getByRole("checkbox", { name: new RegExp(exec) })).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: /ssh\.fail/ })).toBeTruthy();
  });

  it("groups by server and sorts as the settings keep it, saving each change of layout", async () => {
    await open({}, { "settings:load": { ui: { language: "en" }, terminal: {} } });
    const groups = () => [...document.querySelectorAll(".logs-group-header")].map((h) => h.textContent);
    expect(groups()).toEqual(["web · 1 event", "No server (app, settings) · 2 events"]);
    expect(screen.queryByRole("columnheader", { name: "Server" })).toBeNull();

    await click(screen.getByRole("button", { name: /^Level/ }));
    expect(backend.callsOf("settings:save").at(-1)![0]).toMatchObject({ ui: { logSort: "level:asc" } });
    expect(screen.getByRole("columnheader", { name: /^Level/ }).getAttribute("aria-sort")).toBe("ascending");
    // Info before errors; the group without a server now comes first, where its first event stands.
    expect(groups()).toEqual(["No server (app, settings) · 2 events", "web · 1 event"]);
    expect(rows().map((r) => r.querySelector(".logs-event")!.getAttribute("data-tip"))).toEqual(["ai.request", "app.start", "ssh.fail"]);

    choose(screen.getByRole("combobox", { name: "Grouping" }), "none");
    await act(() => settle());
    expect(groups()).toEqual([]);
    expect(screen.getByRole("columnheader", { name: "Server" })).toBeTruthy();

    expect(screen.getByRole("complementary", { name: "Details" })).toBeTruthy();
    await click(screen.getByRole("button", { name: "Details", pressed: true }));
    expect(backend.callsOf("settings:save").at(-1)![0]).toMatchObject({ ui: { logGroupBy: "none", logSort: "level:asc", logDetailOpen: false } });
    expect(screen.queryByRole("complementary", { name: "Details" })).toBeNull();
  });

  it("shows a failed query as an error and an empty list", async () => {
    await open({}, { "logs:query": () => { throw { code: "failed", message: "The log folder can't be read." }; } });
    expect(screen.getByRole("alert").textContent).toContain("The log folder can't be read.");
    expect(rows()).toHaveLength(0);
  });

  it("starts from the filter another area opened it with", async () => {
    await open({ auditFilter: { connId: "c-2", from: "2026-03-01", to: "2026-03-02", seq: 1 } });
    expect(backend.callsOf("logs:query")[0]?.[0]).toEqual({ connId: "c-2", from: "2026-03-01", to: "2026-03-02", limit: 500 });
    expect((screen.getByLabelText("Connection ID") as HTMLInputElement).value).toBe("c-2");
  });

  it("takes a new opening filter while it is open", async () => {
    const view = await open({ auditFilter: { connId: "c-2", seq: 1 } });
    view.rerender(
      <FrameProvider value={store}>
        <LogsTab tab={{ id: "t1", kind: "logs", serverId: "", title: "Logs", state: "connected", auditFilter: { serverIds: ["s1"], from: "2026-02-01", to: "2026-02-03", seq: 2 } }} active />
      </FrameProvider>,
    );
    await act(() => settle());
    expect(lastQuery()).toEqual({ serverIds: ["s1"], from: "2026-02-01", to: "2026-02-03", limit: 500 });
    expect((screen.getByLabelText("Connection ID") as HTMLInputElement).value).toBe("");
  });

  it("puts the opening filter into the log tab", async () => {
    await open();
    backend.answer("windows:focusSingleton", null);
    const id = await act(() => openAuditLog(store, { from: "2026-03-01", to: "2026-03-05", serverIds: ["s1"] }));
    const tab = store.getState().layout.tabs.find((t) => t.id === id);
    expect(tab?.kind).toBe("logs");
    expect(tab?.auditFilter).toMatchObject({ from: "2026-03-01", to: "2026-03-05", serverIds: ["s1"] });
  });
});

describe("audit viewer detail pane", () => {
  it("shows the selected event and plays its recording through the recording area", async () => {
    const played: unknown[][] = [];
    removers.push(registerAction(ACTIONS.recordingForEvent, async (event) =>
      (event as { connId?: string }).connId === "c-2" ? { record: { file: "rec.orrec" }, startSec: 30 } : null));
    removers.push(registerAction(ACTIONS.playRecording, (...args) => played.push(args)));
    await open();
    const detail = () => screen.getByRole("complementary", { name: "Details" });
    expect(within(detail()).getByText("Select an event to see its details here")).toBeTruthy();

    await click(rows()[0]!);
    expect(within(detail()).getByText("c-2")).toBeTruthy();
    expect(within(detail()).getByText("web (10.0.0.5:22)")).toBeTruthy();
    await click(within(detail()).getByRole("button", { name: "Play this session recording" }));
    expect(played).toEqual([[{ file: "rec.orrec" }, { startSec: 30 }]]);

    await click(rows()[2]!);
    expect(within(detail()).queryByRole("button", { name: "Play this session recording" })).toBeNull();
  });

  it("offers no recording button while no recording area is there", async () => {
    await open();
    await click(rows()[0]!);
    expect(screen.queryByRole("button", { name: "Play this session recording" })).toBeNull();
  });

  it("opens the full AI transcript for a request that has one", async () => {
    const opened: unknown[] = [];
    removers.push(registerAction(ACTIONS.aiTranscript, (id) => opened.push(id)));
    await open();
    await click(rows()[1]!);
    await click(screen.getByRole("button", { name: "View full transcript" }));
    expect(opened).toEqual(["r-1"]);
    await click(rows()[2]!);
    expect(screen.queryByRole("button", { name: "View full transcript" })).toBeNull();
  });

  it("copies the selected entry's command by its button and by Ctrl+C, leaving a text selection to the page", async () => {
    const command = "systemctl restart nginx --token=••••";
    await open({}, {
      "logs:query": { events: [{ ts: "2026-03-01T11:00:00+09:00", level: "info", event: "agent.approval", detail: { decision: "approved", command }, seq: 4 }, ...EVENTS], more: false },
      "term:clipboardWrite": null,
    });
    const body = document.querySelector<HTMLElement>(".logs-body")!;
    await click(rows()[1]!);
    fireEvent.keyDown(body, { key: "c", ctrlKey: true });
    expect(screen.queryByRole("button", { name: "Copy command" })).toBeNull();
    expect(backend.callsOf("term:clipboardWrite")).toEqual([]);

    await click(rows()[0]!);
    expect(screen.getByTestId("audit-command").textContent).toBe(command);
    await click(screen.getByRole("button", { name: "Copy command" }));
    fireEvent.keyDown(body, { key: "c", ctrlKey: true });
    await act(() => settle());
    expect(backend.callsOf("term:clipboardWrite")).toEqual([[command, false], [command, false]]);

    // Text the user selected is theirs to copy.
    const range = document.createRange();
    range.selectNodeContents(screen.getByTestId("audit-command"));
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.keyDown(body, { key: "c", ctrlKey: true });
    window.getSelection()!.removeAllRanges();
    expect(backend.callsOf("term:clipboardWrite")).toHaveLength(2);
  });
});

describe("audit viewer tools", () => {
  it("verifies the chain of the period and shows the first break", async () => {
    await open({}, {
      "logs:verify": { ok: false, lines: 40, broken: 1, unchained: 0,
        firstBroken: { file: "audit-2026-03-01.jsonl", day: "2026-03-01", line: 7, reason: "hash", message: "The line was changed." }, days: [] },
    });
    fireEvent.click(screen.getByRole("button", { name: "Today" }));
    await act(() => settle());
    await click(screen.getByRole("button", { name: "Verify chain" }));
    const today = (lastQuery() as { from: string }).from;
    expect(backend.callsOf("logs:verify")).toEqual([[{ from: today, to: today }]]);
    expect(screen.getByText("Lines that do not match the chain: 1 of 40.")).toBeTruthy();
    expect(screen.getByText("First break: audit-2026-03-01.jsonl line 7: The line was changed.")).toBeTruthy();
  });

  it("names the gaps of lost events and the lines set aside when the chain verifies", async () => {
    await open({}, {
      "logs:verify": { ok: true, lines: 40, broken: 0, unchained: 0, lost: 21, repaired: 1, firstBroken: null, days: [{
        day: "2026-03-01", file: "audit-2026-03-01.jsonl", lines: 40, broken: 0, sealed: false, firstBroken: null,
        gaps: [{ line: 14, count: 21, from: "2026-03-01T09:00:05.000+09:00", to: "2026-03-01T09:00:25.000+09:00" }],
        repairs: [{ line: 30, bytes: 77 }],
      }] },
    });
    await click(screen.getByRole("button", { name: "Verify chain" }));
    expect(screen.getByText("21 audit events could not be written; the log records each gap.")).toBeTruthy();
    expect(screen.getByText("audit-2026-03-01.jsonl line 14: 21 events lost from 2026-03-01 09:00:05 to 2026-03-01 09:00:25")).toBeTruthy();
    expect(screen.getByText("1 line cut off by an interruption was set aside from the chain.")).toBeTruthy();
    expect(screen.getByText("audit-2026-03-01.jsonl line 30 (77 bytes)")).toBeTruthy();
  });

  it("a verification answer without ok is not shown as intact", async () => {
    await open({}, { "logs:verify": { lines: 40 } });
    await click(screen.getByRole("button", { name: "Verify chain" }));
    expect(screen.queryByText(/The chain is intact/)).toBeNull();
  });

  it("exports the filtered events through the back end in each format", async () => {
    await open({}, { "logs:export": (_query: unknown, format: unknown) => (format === "json" ? null : { path: `/home/u/a.${String(format)}`, count: 3, bytes: 10 }) });
    choose(screen.getByRole("combobox", { name: "Level" }), "error");
    await act(() => settle());
    await click(screen.getByRole("button", { name: "CSV" }));
    expect(backend.callsOf("logs:export")).toEqual([[{ level: "error" }, "csv"]]);
    expect(screen.getByText("Saved 3 events to /home/u/a.csv")).toBeTruthy();
    await click(screen.getByRole("button", { name: "JSON Lines (verifiable)" }));
    expect(backend.callsOf("logs:export").at(-1)?.[1]).toBe("jsonl");
    // A cancelled save dialog leaves the last message as it was.
    await click(screen.getByRole("button", { name: "JSON" }));
    expect(screen.getByText("Saved 3 events to /home/u/a.jsonl")).toBeTruthy();
  });

  it("checks chosen anchor files or this computer's, and shows the problems", async () => {
    await open({}, {
      "logs:checkAnchors": (options: unknown) => options === undefined ? null : {
        ok: false, checked: 12, matched: 11, truncated: false, files: [],
        problems: [{ file: "anchors-pc.jsonl", line: 3, day: "2026-03-01", seq: 200, kind: "missing", message: "Cut off." }],
      },
    });
    await click(screen.getByRole("button", { name: "Check anchors…" }));
    expect(backend.callsOf("logs:checkAnchors")).toEqual([[]]);
    expect(screen.queryByText(/problem/)).toBeNull();
    await click(screen.getByRole("button", { name: "Check this computer's anchors" }));
    expect(backend.callsOf("logs:checkAnchors").at(-1)).toEqual([{ auto: true }]);
    expect(screen.getByText("1 problem in 12 checked lines.")).toBeTruthy();
    expect(screen.getByText("Missing")).toBeTruthy();
  });

  it("shows the log key and exports it", async () => {
    await open({}, {
      "logs:keyInfo": { exists: true, id: "k-7", created: "2026-01-02T03:04:05Z", pending: "k-8", retired: 0, available: true },
      "logs:exportKey": { path: "/home/u/varnhelm-log-key-k-7.json" },
    });
    await click(screen.getByRole("button", { name: "Log key" }));
    expect(screen.getByText(/^Key k-7, created/)).toBeTruthy();
    expect(screen.getByText("Switch to key k-8 pending")).toBeTruthy();
    await click(screen.getByRole("button", { name: "Export key…" }));
    expect(screen.getByText("Log key saved: /home/u/varnhelm-log-key-k-7.json")).toBeTruthy();
  });

  it("shows a failed tool's error", async () => {
    await open({}, { "logs:checkAnchors": () => { throw { code: "failed", message: "No anchor file anchors-pc.jsonl." }; } });
    await click(screen.getByRole("button", { name: "Check this computer's anchors" }));
    expect(screen.getByText(/No anchor file anchors-pc\.jsonl\./)).toBeTruthy();
  });
});
