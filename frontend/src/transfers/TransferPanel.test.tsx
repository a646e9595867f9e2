import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { TransferDrawer, TransferPanel } from "./TransferPanel";
import { PINNED_KEY, popupPlacement, TransferQueueButton, TransferQueuePopup, TransferQueueProvider } from "./TransferQueue";
import type { HistoryEntry, TransferJob } from "./types";

const job = (id: string, extra: Partial<TransferJob> = {}): TransferJob => ({
  id, batchId: "b1", requestedAt: Date.now(), sftpId: "c1", direction: "upload", serverName: "web", localPath: `/home/me/${id}`,
  remotePath: `/srv/app/${id}`, size: 100, transferred: 0, state: "queued", ...extra,
});

const entry = (id: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id, at: 5000, state: "done", direction: "upload", serverName: "web", localPath: `/home/me/${id}`, remotePath: `/srv/old/${id}`,
  size: 100, bytes: 100, durationMs: 10, batchId: "h1", requestedAt: 4000, ...extra,
});

let backend: FakeBackend;
let history: HistoryEntry[];

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  history = [];
  backend.on("transfers:history", () => history);
  for (const channel of ["transfers:cancelMany", "transfers:remove", "transfers:clear", "transfers:historyClear", "transfers:retry",
    "transfers:pause", "transfers:resume", "transfers:cancelBatch", "local:open"]) backend.answer(channel, null);
});

async function panel(jobs: TransferJob[], extra: Partial<Parameters<typeof TransferPanel>[0]> = {}) {
  const props = { api: createFacade(), jobs, serverName: "web", sftpId: "c1", defaultPolicy: "ask", ...extra };
  const view = render(<TransferPanel {...props} />);
  await act(() => settle());
  return { ...view, rerenderJobs: (next: TransferJob[]) => view.rerender(<TransferPanel {...props} jobs={next} />) };
}

const tree = () => screen.getByRole("tree", { name: "Transfer list" });
const item = (name: string) => within(tree()).getByText(name, { selector: ".transfer-name" }).closest<HTMLElement>(".transfer-line")!;

describe("transfer panel", () => {
  it("shows one task for a batch from a Windows folder, with its route and folders", async () => {
    const win = (id: string, remotePath: string, extra: Partial<TransferJob> = {}) =>
      job(id, { localPath: `C:\\site\\${id}`, remotePath, state: "running", transferred: 50, speed: 1024, ...extra });
    await panel([win("a", "/srv/app/a"), win("c", "/srv/app/b/c"), win("d", "/srv/app/b/d", { paused: true })]);
    expect(within(tree()).getByText("Local:C:\\site → web:/srv/app")).toBeTruthy();
    expect(screen.getByText("Active 3")).toBeTruthy();
    expect(document.querySelector(".transfer-panel-summary")!.textContent).toBe("Active 3 50% · 2.0 KB/s");
    const folder = item("b").closest<HTMLElement>("[role=treeitem]")!;
    expect(within(folder).getByText("2 files · 50%")).toBeTruthy();
    expect(within(folder).getAllByRole("treeitem")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Resume d" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Pause c" }));
    expect(screen.getByRole("progressbar", { name: "c progress" }).getAttribute("aria-valuenow")).toBe("50");
    await waitFor(() => expect(backend.callsOf("transfers:pause")).toEqual([["c"]]));
  });

  it("shows a request still being planned, which can be cancelled but not paused or retried", async () => {
    const view = await panel([job("p", { state: "running", planning: true, size: 0 })]);
    expect(within(tree()).getAllByText("Preparing").length).toBeGreaterThan(0);
    expect(screen.queryByRole("button", { name: "Pause p" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel p" }));
    await waitFor(() => expect(backend.callsOf("transfers:cancelMany")).toEqual([[["p"]]]));
    view.rerenderJobs([job("p", { state: "error", planning: true, size: 0, error: "too deep" })]);
    await act(() => settle());
    expect(within(tree()).queryByText("Preparing")).toBeNull();
    expect(screen.queryByRole("button", { name: "Retry p" })).toBeNull();
  });

  it("shows legacy history last, filters failures whose retry is done away, and labels the retry", async () => {
    history = [
      entry("old", { batchId: undefined, state: "done" }),
      entry("f1", { state: "error", error: "disk full", retriedBy: "r1" }),
      entry("f2", { state: "error", error: "denied" }),
    ];
    await panel([job("r1", { state: "done", batchId: "b2", remotePath: "/srv/old/f1" })]);
    const tasks = within(tree()).getAllByRole("treeitem").filter((e) => e.getAttribute("aria-level") === "1");
    expect(tasks.at(-1)!.textContent).toContain("Record from an earlier version");
    expect(tasks.at(-1)!.querySelector(".transfer-route")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Failed 1" }));
    expect(screen.getByRole("button", { name: "Failed 1" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(tree()).getByRole("button", { name: "Expand" }));
    expect(within(tree()).getByText("f2")).toBeTruthy();
    expect(within(tree()).queryByText("f1")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "All 4" }));
    fireEvent.click(within(tree()).getAllByRole("button", { name: "Expand" })[1]!);
    expect(within(item("f1")).getByText("Retried → Done")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Skipped 0" }));
    expect(screen.getByText("No transfers with this status.")).toBeTruthy();
  });

  it("cancels the running row on Delete and leaves the done one", async () => {
    await panel([job("run", { state: "running" }), job("fin", { state: "done" })]);
    fireEvent.click(item("run"));
    fireEvent.click(item("fin"), { ctrlKey: true });
    fireEvent.keyDown(tree(), { key: "Delete" });
    await waitFor(() => expect(backend.callsOf("transfers:cancelMany")).toEqual([[["run"]]]));
    expect(backend.callsOf("transfers:remove")).toEqual([]);
    fireEvent.keyDown(tree(), { key: "Escape" });
    expect(within(tree()).queryAllByRole("treeitem", { selected: true })).toHaveLength(0);
  });

  it("clears only successful records with the first choice, then reloads the history", async () => {
    history = [entry("h-ok"), entry("h-bad", { state: "error" })];
    await panel([job("ok", { state: "done" }), job("bad", { state: "error" }), job("q")]);
    const loads = backend.callsOf("transfers:history").length;
    fireEvent.click(screen.getByRole("button", { name: "Clear history…" }));
    const dialog = screen.getByRole("dialog", { name: "Clear history" });
    expect(within(dialog).getByLabelText(/^Clear successful records only \(2\)/)).toHaveProperty("checked", true);
    expect(within(dialog).getByLabelText(/^Clear all \(4\)/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(backend.callsOf("transfers:historyClear")).toEqual([["web", true]]));
    expect(backend.callsOf("transfers:remove")).toEqual([[["ok"]]]);
    expect(backend.callsOf("transfers:clear")).toEqual([]);
    await waitFor(() => expect(backend.callsOf("transfers:history").length).toBe(loads + 1));
  });

  it("retries from the history and tells when the server is not connected", async () => {
    history = [entry("h", { state: "error" }), entry("relay", { state: "error", direction: "relay", batchId: "h2" })];
    let answer: unknown = false;
    backend.on("transfers:historyRetry", () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    await panel([job("live-relay", { state: "error", direction: "relay", batchId: "b3" })]);
    for (const expand of within(tree()).getAllByRole("button", { name: "Expand" })) fireEvent.click(expand);
    expect(screen.queryByRole("button", { name: "Retry relay" })).toBeNull();
    expect(screen.getByRole("button", { name: "Retry live-relay" })).toBeTruthy();
    const loads = backend.callsOf("transfers:history").length;
    fireEvent.click(screen.getByRole("button", { name: "Retry h" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Not connected to this server. Connect, then try again."));
    expect(backend.callsOf("transfers:historyRetry")).toEqual([["h", "c1", "ask"]]);
    await waitFor(() => expect(backend.callsOf("transfers:history").length).toBe(loads + 1));
    answer = new Error("boom");
    fireEvent.click(screen.getByRole("button", { name: "Retry h" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Couldn't retry."));
    answer = true;
    fireEvent.click(screen.getByRole("button", { name: "Retry h" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(""));
  });

  it("offers to go on with an interrupted transfer, live or from the history after a restart", async () => {
    history = [entry("old", { state: "error", bytes: 6_000_000, size: 20_000_000, error: "The transfer was interrupted before it finished.",
      partialPath: "/home/me/old.varnhelm-part", serverId: "s1" })];
    backend.answer("transfers:historyRetry", true);
    await panel([job("cut", { state: "error", transferred: 262_144, size: 20_000_000, partialPath: "/srv/app/cut.varnhelm-part" }),
      job("plain", { state: "error" })]);
    for (const expand of within(tree()).getAllByRole("button", { name: "Expand" })) fireEvent.click(expand);
    expect(within(item("old")).getByText("Incomplete: 5.7 MB of 19.1 MB kept")).toBeTruthy();
    expect(within(item("cut")).getByText("Incomplete: 256 KB of 19.1 MB kept")).toBeTruthy();
    expect(within(item("plain")).queryByText(/Incomplete/)).toBeNull();
    expect(screen.getByRole("button", { name: "Retry plain" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue cut from where it stopped" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue old from where it stopped" }));
    await waitFor(() => expect(backend.callsOf("transfers:retry")).toEqual([["cut"]]));
    await waitFor(() => expect(backend.callsOf("transfers:historyRetry")).toEqual([["old", "c1", "ask"]]));
  });

  it("opens the menu on a file and acts on it", async () => {
    const jumps: string[] = [];
    await panel([job("a", { state: "done", localPath: "/home/me/docs/a" }), job("b", { state: "running" })], { onGoRemote: (p) => jumps.push(p) });
    fireEvent.contextMenu(item("a"));
    const menu = screen.getByRole("menu", { name: "Transfer menu" });
    expect(within(menu).getByRole("menuitem", { name: "Cancel 1 selected" })).toHaveProperty("disabled", true);
    expect(within(menu).getByRole("menuitem", { name: "Cancel entire task (1 left)" })).toHaveProperty("disabled", false);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Open local folder" }));
    await waitFor(() => expect(backend.callsOf("local:open")).toEqual([["/home/me/docs"]]));
    fireEvent.contextMenu(item("a"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Go to remote path" }));
    expect(jumps).toEqual(["/srv/app"]);

    // The path goes through the system clipboard; a failed copy says so, in both languages.
    backend.answer("term:clipboardWrite", null);
    fireEvent.contextMenu(item("a"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy path" }));
    await waitFor(() => expect(backend.callsOf("term:clipboardWrite")).toEqual([["/srv/app/a", false]]));
    backend.on("term:clipboardWrite", () => {
      throw { code: "failed", message: "no clipboard" };
    });
    fireEvent.contextMenu(item("a"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Copy path" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Couldn't copy to the clipboard"));
    const a = item("a");
    act(() => applyLanguage("ko"));
    fireEvent.contextMenu(a);
    fireEvent.click(screen.getByRole("menuitem", { name: "경로 복사" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("클립보드에 복사하지 못했습니다"));
    act(() => applyLanguage("en"));
  });

  it("reloads the history when a job finishes, and reads in Korean", async () => {
    const view = await panel([job("a", { state: "running" })]);
    const loads = backend.callsOf("transfers:history").length;
    view.rerenderJobs([job("a", { state: "done", size: 100 })]);
    await act(() => settle());
    await waitFor(() => expect(backend.callsOf("transfers:history").length).toBe(loads + 1));
    act(() => applyLanguage("ko"));
    expect(screen.getByRole("tree", { name: "전송 목록" })).toBeTruthy();
    expect(screen.getByText("업로드 · 파일 1개")).toBeTruthy();
    expect(screen.getByText("로컬:/home/me → web:/srv/app")).toBeTruthy();
    act(() => applyLanguage("en"));
  });

  it("shows hostile names as visible text only", async () => {
    await panel([job("h", { remotePath: "/srv/app/<img src=x onerror=alert(1)>\u0007", state: "running" })]);
    expect(within(tree()).getByText("<img src=x onerror=alert(1)>\\x07")).toBeTruthy();
    expect(tree().querySelector("img")).toBeNull();
  });

  it("gives cut names and routes their whole text in a tip", async () => {
    await panel([job("t", { remotePath: "/srv/app/releases/a-very-long-release-archive-name.tar.gz", state: "running" })]);
    const name = within(tree()).getByText("a-very-long-release-archive-name.tar.gz");
    expect(name.getAttribute("data-tip")).toBe("a-very-long-release-archive-name.tar.gz");
    for (const route of tree().querySelectorAll(".transfer-route")) expect(route.getAttribute("data-tip")).toBe(route.textContent);
  });

  it("folds the drawer and sums its active transfers", async () => {
    render(<TransferDrawer api={createFacade()} jobs={[job("a", { state: "running", size: 100, transferred: 40 })]} serverName="web" sftpId="c1" defaultPolicy="ask" />);
    await act(() => settle());
    const region = screen.getByRole("region", { name: "Transfers" });
    expect(within(region).getByText("1 active transfer · 40%")).toBeTruthy();
    fireEvent.click(within(region).getByRole("button", { name: "Collapse transfer list" }));
    expect(within(region).queryByRole("tree")).toBeNull();
  });
});

describe("transfer queue popup", () => {
  it.each<[{ left: number; bottom: number }, { width: number; height: number }, object]>([
    [{ left: 100, bottom: 40 }, { width: 1200, height: 800 }, { left: 100, top: 42, width: 560, height: 480 }],
    [{ left: 1000, bottom: 40 }, { width: 1200, height: 800 }, { left: 872, top: 42, width: 320, height: 480 }],
    [{ left: 10, bottom: 300 }, { width: 300, height: 400 }, { left: 8, top: 302, width: 284, height: 160 }],
  ])("places the popup under %o in %o", (button, win, place) => {
    expect(popupPlacement(button, win)).toEqual(place);
  });

  it("opens from its button, closes on an outside press unless pinned, and keeps the pin", async () => {
    localStorage.removeItem(PINNED_KEY);
    const jobs = [job("a", { state: "running" }), job("b", { state: "error" })];
    const view = () => (
      <TransferQueueProvider jobs={jobs}>
        <TransferQueueButton />
        <TransferQueuePopup api={createFacade()} serverName="web" sftpId="c1" defaultPolicy="ask" />
        <p>elsewhere</p>
      </TransferQueueProvider>
    );
    const first = render(view());
    const button = screen.getByRole("button", { name: "Transfers, 1 active transfer, some failed" });
    fireEvent.click(button);
    await act(() => settle());
    expect(screen.getByRole("dialog", { name: "Transfers" })).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(screen.queryByRole("dialog", { name: "Transfers" })).toBeNull();
    fireEvent.click(button);
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Pin" }));
    expect(localStorage.getItem(PINNED_KEY)).toBe("1");
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(screen.getByRole("dialog", { name: "Transfers" })).toBeTruthy();
    first.unmount();
    render(view());
    fireEvent.click(screen.getByRole("button", { name: /^Transfers, 1 active/ }));
    await act(() => settle());
    expect(screen.getByRole("button", { name: "Unpin" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("refuses to work without its provider", () => {
    const quiet = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<TransferQueueButton />)).toThrow("TransferQueueProvider is missing");
    } finally {
      console.error = quiet;
    }
  });
});
