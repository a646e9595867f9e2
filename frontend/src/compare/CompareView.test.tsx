import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { CompareView } from "./CompareView";

const tab = (compare: unknown = {}): TabRecord => ({ id: "c1", kind: "compare", serverId: "", title: "Compare folders", state: "connected", compare });

const RESULT = {
  left: {}, right: {},
  options: { recursive: true, compareMtime: true, mtimeToleranceSec: 2, ignore: [], maxEntries: 50000 },
  items: [
    { relPath: "app.conf", status: "different", left: { kind: "file", size: 10, mtime: 2000 }, right: { kind: "file", size: 10, mtime: 1000 }, sizeDiffers: false, newer: "left" },
    { relPath: "big.bin", status: "different", left: { kind: "file", size: 10, mtime: 1000 }, right: { kind: "file", size: 99, mtime: 1000 }, sizeDiffers: true },
    { relPath: "same.txt", status: "same", left: { kind: "file", size: 1, mtime: 1 }, right: { kind: "file", size: 1, mtime: 1 } },
    { relPath: "new/x.txt", status: "leftOnly", left: { kind: "file", size: 4, mtime: 1 } },
  ],
  truncated: false,
  errors: [{ relPath: "", side: "right", message: "Permission denied" }],
  durationMs: 1530,
};

let h: Harness;
let runs: { id: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[];

beforeEach(async () => {
  h = await startedStore({ "servers:load": { groups: [], servers: [{ id: "web", name: "web", host: "10.0.0.5", port: 22 }] } });
  runs = [];
  h.backend
    .answer("local:home", "/home/ann")
    .answer("sftp:open", "sf1")
    .answer("sftp:close", null)
    .answer("sftp:home", "/srv")
    .answer("compare:cancel", null)
    .on("compare:run", (id) => new Promise((resolve, reject) => runs.push({ id: String(id), resolve, reject })))
    .on("transfers:enqueue", () => "batch-1");
});

afterEach(() => h.store.dispose());

const view = (record = tab({ serverId: "web" })) => render(<FrameProvider value={h.store}><CompareView tab={record} active /></FrameProvider>);

async function connected() {
  const r = view();
  await act(() => settle(40));
  act(() => h.backend.emit("sftp:state", ["sf1", "ready"]));
  await act(() => settle(40));
  return r;
}

async function compared() {
  const r = await connected();
  fireEvent.click(screen.getByRole("button", { name: "Compare" }));
  await act(() => settle());
  return r;
}

describe("starting a comparison", () => {
  it("shows only the left problem when both paths are empty", async () => {
    h.backend.answer("servers:load", { groups: [], servers: [] }).answer("local:home", "");
    view(tab());
    await act(() => settle(40));
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));
    expect(screen.getByRole("alert").textContent).toBe("Left: Enter a folder path.");
    expect(h.backend.callsOf("compare:run")).toEqual([]);
  });

  it("fills the homes, sends both sides and follows only its own run's progress", async () => {
    await compared();
    expect(h.backend.callsOf("compare:run")).toEqual([[
      runs[0]!.id, { kind: "local", path: "/home/ann" }, { kind: "remote", sftpId: "sf1", path: "/srv" },
      { recursive: true, compareMtime: false, mtimeToleranceSec: 2, ignore: [], maxEntries: 50000, verifyContent: true },
    ]]);
    act(() => h.backend.emit("compare:progress", ["someone-else", 999]));
    act(() => h.backend.emit("compare:progress", [runs[0]!.id, 42]));
    expect(screen.getByRole("status").textContent).toContain("Comparing… 42 items checked");
    act(() => h.backend.emit("compare:hashProgress", [runs[0]!.id, 3, 7]));
    expect(screen.getByRole("status").textContent).toContain("Verifying contents 3/7");
  });

  it("tells the user's own cancellation from a failure", async () => {
    await compared();
    fireEvent.click(screen.getAllByRole("button", { name: "Cancel" })[0]!);
    expect(h.backend.callsOf("compare:cancel")).toEqual([[runs[0]!.id]]);
    await act(async () => {
      runs[0]!.reject({ code: "failed", message: "Comparison cancelled." });
      await settle();
    });
    expect(screen.getByRole("alert").textContent).toBe("The comparison was canceled.");
  });

  it("cancels the running comparison when the tab closes", async () => {
    const r = await compared();
    r.unmount();
    expect(h.backend.callsOf("compare:cancel")).toEqual([[runs[0]!.id]]);
  });
});

describe("the result", () => {
  async function shown() {
    const r = await compared();
    await act(async () => {
      runs[0]!.resolve(RESULT);
      await settle();
    });
    return r;
  }

  it("puts rows under their categories and hides same rows at first", async () => {
    await shown();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => r.getAttribute("data-status"))).toEqual(["different", "different", "leftOnly"]);
    const newer = within(rows[0]!).getAllByRole("cell")[1]!;
    expect(newer.textContent).toContain("Newer (Left)");
    expect(newer.getAttribute("data-tip")).toBe("The left side is newer");
    expect(within(rows[1]!).getAllByRole("cell")[1]!.textContent).toContain("Different size");
    expect(screen.getByText(/3 of 4 shown · 0 selected · 1.5 s/)).toBeTruthy();
    expect(screen.getByText(/1 folder couldn't be read/)).toBeTruthy();
    expect(screen.getByText(/Right · \(top-level folder\) — Permission denied/)).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Only differences"));
    expect(screen.getAllByRole("row")).toHaveLength(5);
  });

  it("copies the selection through the transfer queue and follows its batch", async () => {
    await shown();
    fireEvent.click(screen.getByLabelText("Select all shown differences"));
    fireEvent.click(screen.getByRole("button", { name: "Copy selected to the right" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("3 files, ");
    expect(dialog.textContent).toContain("2 files exist on the target");
    fireEvent.click(within(dialog).getByRole("button", { name: "Start copying" }));
    await act(() => settle());
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([[{
      sftpId: "sf1", direction: "upload", sources: [], targetDir: "/srv", conflict: "overwrite",
      items: [
        { source: "/home/ann/app.conf", target: "/srv/app.conf" },
        { source: "/home/ann/big.bin", target: "/srv/big.bin" },
        { source: "/home/ann/new/x.txt", target: "/srv/new/x.txt" },
      ],
    }]]);
    expect(screen.getByText("Preparing the transfers…")).toBeTruthy();
  });

  it("opens a file pair in the diff view with the server's name", async () => {
    await shown();
    fireEvent.doubleClick(screen.getAllByRole("row")[1]!);
    const diff = h.store.getState().layout.tabs.find((t) => t.kind === "diff");
    expect(diff?.diff).toEqual({
      left: { spec: { kind: "local", path: "/home/ann/app.conf" }, label: "/home/ann/app.conf" },
      right: { spec: { kind: "remote", sftpId: "sf1", path: "/srv/app.conf" }, label: "web:/srv/app.conf" },
    });
    expect(diff?.title).toBe("app.conf (This computer ↔ web)");
  });
});
