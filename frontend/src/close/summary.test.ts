import { applyLanguage } from "../i18n";
import type { TabRecord } from "../tabs/tab";
import { closeDialogFrame, kindNote, workLines } from "./CloseDialog";
import {
  closeAsks, foregroundPrograms, formatElapsed, mergeSummaries, sessionCounts, summarize, type CloseSummary, type SummaryInput,
  type TransferEntry,
} from "./summary";

beforeEach(() => {
  applyLanguage("en");
});

const tab = (id: string, more: Partial<TabRecord> = {}): TabRecord =>
  ({ id, kind: "terminal", serverId: "web", title: "web", state: "connected", ...more }) as TabRecord;

const servers: Record<string, { name: string; environment?: string }> = {
  web: { name: "Web" },
  db: { name: "DB", environment: "prod" },
};

function input(tabs: TabRecord[], ids: string[], transfers: TransferEntry[] = [], busy: SummaryInput["busy"] = () => undefined): SummaryInput {
  return { tabs, ids, transfers, server: (id) => servers[id], busy };
}

describe("summary", () => {
  it("lists the live terminal and file tabs with duplicate numbers", () => {
    const tabs = [
      tab("t1"), tab("t2"), tab("f1", { kind: "sftp", sftpId: "c1" }), tab("l", { kind: "logs", serverId: "" }),
      tab("gone", { state: "closed" }), tab("s", { serverId: "", title: "COM3 (9600)", transport: "serial" }),
    ];
    const summary = summarize(input(tabs, tabs.map((t) => t.id)));
    expect(summary.sessions.map((s) => [s.tabId, s.name, s.kind, s.serial ?? false])).toEqual([
      ["t1", "Web", "terminal", false], ["t2", "Web (2)", "terminal", false], ["f1", "Web", "sftp", false],
      ["s", "COM3 (9600)", "terminal", true],
    ]);
  });

  it("collects the transfers of the tabs and of a server left without terminals", () => {
    const tabs = [tab("t1", { serverId: "db" }), tab("f1", { kind: "sftp", serverId: "db", sftpId: "c1" }), tab("f2", { kind: "sftp", sftpId: "c2" })];
    const transfers: TransferEntry[] = [
      { id: "a", state: "running", sftpId: "c1", size: 100, transferred: 50, localPath: "/home/u/a.tgz", remotePath: "/srv/a.tgz" },
      { id: "b", state: "queued", sourceSftpId: "c1", size: 100, transferred: 0, remotePath: "/srv/b.log" },
      { id: "c", state: "done", sftpId: "c1" },
      { id: "d", state: "running", serverName: "DB", sftpId: "gone", size: 0, localPath: "C:\\tmp\\gone.bin" },
      { id: "e", state: "running", serverName: "DB", sftpId: "c2" },
    ];
    const summary = summarize(input(tabs, ["t1", "f1"], transfers));
    expect(summary.transfers).toBe(3);
    const [terminal, files] = summary.sessions;
    expect(terminal!.work.transfers).toEqual({ count: 1, names: ["gone.bin"], more: 0, percent: null });
    expect(files!.work.transfers).toEqual({ count: 2, names: ["a.tgz", "b.log"], more: 0, percent: 25 });
    expect(terminal!.environment).toBe("prod");
  });

  it("reads the busy state and the agent and recording marks", () => {
    const tabs = [tab("t1", { recording: true }), tab("cli", { transport: "localpty", serverId: "", title: "claude" })];
    const summary = summarize(input(tabs, ["t1", "cli"], [], (id) => (id === "t1" ? { alternate: true, title: "vim", recentOutput: false } : undefined)));
    expect(summary.sessions[0]!.work).toMatchObject({ recording: true, alternate: true, title: "vim", agent: false });
    expect(summary.sessions[1]).toMatchObject({ agent: true, work: { agent: true } });
  });
});

describe("whether closing asks", () => {
  const one = (work = {}) => summarize(input([tab("t1")], ["t1"], [], () => ({ alternate: false, recentOutput: false, ...work })));
  const busy = summarize(input([tab("t1", { sftpId: "c" })], ["t1"], [{ state: "running", sftpId: "c" }]));
  const twoFiles = summarize(input([tab("f1", { kind: "sftp" }), tab("f2", { kind: "sftp" })], ["f1", "f2"]));
  const two = summarize(input([tab("t1"), tab("t2")], ["t1", "t2"]));

  it.each<[string, CloseSummary, Record<string, unknown>, boolean]>([
    ["one connected terminal", one(), {}, true],
    ["one terminal with confirmCloseConnected off", one(), { confirmCloseConnected: false }, false],
    ["a busy terminal with confirmCloseConnected off", busy, { confirmCloseConnected: false }, true],
    ["a busy terminal with everything off", busy, { confirmCloseConnected: false, confirmCloseBusy: false }, false],
    ["two file browsers", twoFiles, {}, false],
    ["two terminals", two, {}, true],
    ["two terminals with confirmCloseMany off", two, { confirmCloseMany: false }, false],
    ["nothing live", summarize(input([tab("l", { kind: "logs" })], ["l"])), {}, false],
  ])("%s", (_name, summary, ui, asks) => {
    expect(closeAsks(summary, ui)).toBe(asks);
  });
});

describe("merging the other windows' replies", () => {
  const own = summarize(input([tab("t1")], ["t1"]));
  const other: CloseSummary = { sessions: [{ ...own.sessions[0]!, tabId: "x" }], transfers: 2 };

  it("names windows that did not reply", () => {
    const merged = mergeSummaries(own, [{ window: "w-1", summary: null }, { window: "w-2", summary: { sessions: [], transfers: 0 } }],
      (label) => (label === "w-1" ? "Varnhelm" : "Varnhelm — db"));
    expect(merged.unanswered).toEqual(["Detached window · Tab"]);
    expect(merged.sessions[0]!.windowTitle).toBeUndefined();
  });

  it("adds the answered windows' sessions under their names", () => {
    const merged = mergeSummaries({ ...own, tunnels: 1 }, [{ window: "w-1", summary: other }], () => "Varnhelm — db (+1)");
    expect(merged.sessions.map((s) => s.windowTitle)).toEqual(["Main window", "Detached window · db (+1)"]);
    expect(merged.transfers).toBe(2);
    expect(merged.tunnels).toBe(1);
  });
});

describe("remote programs", () => {
  it("keeps foreground programs other than shells", () => {
    const list = [
      { stat: "Ss+", command: "-bash", elapsed: "10:00" },
      { stat: "S+", command: "/usr/bin/vim notes.txt", elapsed: "01:05" },
      { stat: "S", command: "sleep 100", elapsed: "00:01" },
      { stat: "R+", command: "/bin/zsh", elapsed: "00:01" },
      "junk",
    ];
    expect(foregroundPrograms(list).map((p) => p.command)).toEqual(["/usr/bin/vim notes.txt"]);
  });

  it.each([
    ["01:05", "for 1 min 5 s"],
    ["00:00", "for 0 s"],
    ["2-03:00:09", "for 2 d 3 h 9 s"],
    ["10:00:00", "for 10 h"],
    ["  later ", "later"],
  ])("writes the elapsed time %j as %j", (text, words) => {
    expect(formatElapsed(text)).toBe(words);
  });
});

describe("local shells", () => {
  it.each([["en", "Local shell"], ["ko", "로컬 셸"]] as const)("are numbered and not named twice in %s", (language, title) => {
    applyLanguage(language);
    const tabs = [
      tab("a", { serverId: "", title, transport: "localshell" }), tab("t"), tab("b", { serverId: "", title, transport: "localshell" }),
      tab("c", { serverId: "", title: "build", transport: "localshell", customTitle: true }),
    ];
    const sessions = summarize(input(tabs, tabs.map((t) => t.id))).sessions;
    expect(sessions.map((s) => [s.name, kindNote(s)])).toEqual([
      [title, null], ["Web", language === "en" ? "Terminal" : "터미널"], [`${title} (2)`, null], ["build", title],
    ]);
  });
});

describe("session counts", () => {
  const tabs = [
    tab("ssh1"), tab("ssh2"), tab("f1", { kind: "sftp", sftpId: "c1" }),
    tab("sh", { serverId: "", title: "Local shell", transport: "localshell" }),
    tab("com", { serverId: "", title: "COM3 (9600)", transport: "serial" }),
    tab("vnc", { kind: "remote", title: "lab-vnc", state: "connecting" }),
    tab("rdp", { kind: "remote", title: "lab-rdp", protocol: "rdp" }),
    tab("rdpGone", { kind: "remote", title: "old", protocol: "rdp", state: "closed" }),
  ];
  const all = summarize(input(tabs, tabs.map((t) => t.id)));

  it.each([
    ["en", "2 SSH sessions, 1 SFTP session, 1 local shell, 1 serial connection, 1 VNC session, 1 RDP session"],
    ["ko", "SSH 세션 2개, SFTP 세션 1개, 로컬 셸 1개, 시리얼 연결 1개, VNC 세션 1개, RDP 세션 1개"],
  ] as const)("names each kind of live session on its own in %s", (language, text) => {
    applyLanguage(language);
    expect(sessionCounts(all.sessions)).toBe(text);
  });

  it("lets a live remote desktop alone make quitting ask", () => {
    const remote = summarize(input([tab("vnc", { kind: "remote", title: "lab-vnc" })], ["vnc"]));
    expect(remote.sessions.map((s) => [s.name, s.kind, s.protocol])).toEqual([["Web", "remote", "vnc"]]);
    expect(closeDialogFrame({ kind: "app", summary: remote, quit: true, offerMove: false }).title).toBe("Close 1 session and quit?");
  });
});

describe("close dialog", () => {
  const prod = summarize(input([tab("t1", { serverId: "db" })], ["t1"]));
  const two = summarize(input([tab("t1"), tab("t2")], ["t1", "t2"]));

  it.each<[string, Parameters<typeof closeDialogFrame>[0], string, string, string[], string]>([
    ["one prod session", { kind: "tabs", summary: prod, quit: false, offerMove: false },
      "Close the connection to DB?", "danger", ["Cancel", "Close"], "cancel"],
    ["two sessions", { kind: "tabs", summary: two, quit: false, offerMove: false },
      "Close 2 connected sessions?", "default", ["Cancel", "Close all 2"], "confirm"],
    ["quitting with tunnels", { kind: "app", summary: { ...two, tunnels: 1 }, quit: true, offerMove: false },
      "Close 2 sessions and 1 tunnel and quit?", "default", ["Cancel", "Close and quit"], "confirm"],
    ["closing with only tunnels", { kind: "app", summary: { sessions: [], transfers: 0, tunnels: 3 }, quit: false, offerMove: true },
      "Close 3 tunnels and quit?", "default", ["Cancel", "Move to another window", "Close and quit"], "confirm"],
    ["quitting with nothing", { kind: "app", summary: { sessions: [], transfers: 0 }, quit: true, offerMove: false },
      "Close all windows and quit?", "default", ["Cancel", "Close and quit"], "confirm"],
  ])("%s", (_name, state, title, tone, labels, focus) => {
    const frame = closeDialogFrame(state);
    expect(frame.title).toBe(title);
    expect(frame.tone).toBe(tone);
    expect(frame.buttons.map((b) => b.label)).toEqual(labels);
    expect(frame.initialFocus).toBe(focus);
  });

  it("writes the work lines in their order", () => {
    const session = {
      ...two.sessions[0]!,
      work: {
        transfers: { count: 5, names: ["a", "b", "c"], more: 2, percent: 40 },
        recording: true, alternate: true, title: "htop", recentOutput: true, agent: false,
      },
    };
    expect(workLines(session, [{ command: "make", elapsed: "01:05" }])).toEqual([
      "5 transfers in progress or queued: a, b, c and 2 more (40%). Closing cancels the transfers.",
      "A session recording is in progress. It ends here.",
      "A full-screen program is running: htop",
      "Output is still arriving (a command may be running)",
      "Running: make (for 1 min 5 s)",
    ]);
  });
});
