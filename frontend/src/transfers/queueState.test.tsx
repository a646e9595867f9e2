import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import type { TabRecord } from "../tabs/tab";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import {
  installTransferQueue, sidePanelJobs, statusFigures, statusTargetTab, tabTransferCount, TransferQueueState, useTransferJobs,
} from "./queueState";
import { TabTransferCount, TransferStatusItem } from "./TransferIndicators";
import type { TransferJob } from "./types";

const job = (id: string, extra: Partial<TransferJob> = {}): TransferJob => ({
  id, batchId: "b", sftpId: "c1", direction: "upload", serverName: "web", localPath: "/l", remotePath: "/r", size: 1, transferred: 0,
  state: "queued", ...extra,
});

const tab = (id: string, extra: Partial<TabRecord>): TabRecord => ({ id, kind: "sftp", serverId: "s", title: id, state: "connected", ...extra });

let backend: FakeBackend;
let pendingList: ((list: unknown) => void) | null;

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  pendingList = null;
  backend.on("transfers:list", () => new Promise((resolve) => (pendingList = resolve)));
  backend.answer("sftp:close", null);
});

async function started(): Promise<{ state: TransferQueueState; stop: () => void }> {
  const state = new TransferQueueState(createFacade());
  const uninstall = installTransferQueue(state);
  const end = state.start();
  await settle();
  return { state, stop: () => (end(), uninstall()) };
}

let stop = () => {};
afterEach(() => {
  act(() => stop());
  stop = () => {};
});

describe("the window's queue copy", () => {
  it("takes every update whole, and a list answer only while nothing arrived", async () => {
    const run = await started();
    stop = run.stop;
    act(() => backend.emit("transfers:update", [[]]));
    await act(async () => {
      pendingList!([job("stale")]);
      await settle();
    });
    expect(run.state.snapshot()).toEqual([]);
    act(() => backend.emit("transfers:update", [[job("new")]]));
    await act(async () => {
      pendingList!([job("old")]);
      await settle();
    });
    expect(run.state.snapshot().map((j) => j.id)).toEqual(["new"]);
  });

  it("fills from the list when no update came first, and drops an answer after the end", async () => {
    const run = await started();
    await act(async () => {
      pendingList!([job("a")]);
      await settle();
    });
    expect(run.state.snapshot().map((j) => j.id)).toEqual(["a"]);
    run.stop();
    const late = await started();
    late.stop();
    pendingList!([job("late")]);
    await settle();
    expect(late.state.snapshot()).toEqual([]);
  });

  it("keeps a retired connection open until no active job uses it, also as a relay source", async () => {
    const run = await started();
    stop = run.stop;
    act(() => backend.emit("transfers:update", [[job("up", { sftpId: "side" }), job("copy", { sftpId: "c9", sourceSftpId: "relay", direction: "relay" })]]));
    expect(run.state.retire("side")).toBe(true);
    expect(run.state.retire("relay")).toBe(true);
    expect(run.state.retire("idle")).toBe(false);
    expect(sidePanelJobs(run.state.snapshot(), "other", run.state.retiredIds()).map((j) => j.id)).toEqual(["up"]);
    act(() => backend.emit("transfers:update", [[job("up", { sftpId: "side", state: "running" }), job("copy", { sftpId: "c9", sourceSftpId: "relay", state: "done" })]]));
    await settle();
    expect(backend.callsOf("sftp:close")).toEqual([["relay"]]);
    act(() => backend.emit("transfers:update", [[job("up", { sftpId: "side", state: "done" })]]));
    await settle();
    expect(backend.callsOf("sftp:close")).toEqual([["relay"], ["side"]]);
    expect(run.state.retiredIds().size).toBe(0);
  });
});

describe("users of the copy", () => {
  const jobs = [
    job("a", { sftpId: "c1", state: "running", speed: 100 }),
    job("b", { sftpId: "c2", sourceSftpId: "c3", state: "queued" }),
    job("c", { sftpId: "c1", state: "done" }),
  ];

  it("counts active jobs per tab", () => {
    expect(tabTransferCount(tab("s", { sftpId: "c1" }), jobs)).toBe(1);
    expect(tabTransferCount(tab("cmp", { kind: "compare", sftpIds: ["c3"] }), jobs)).toBe(1);
    expect(tabTransferCount(tab("t", { kind: "terminal", sftpId: "c1" }), jobs)).toBe(0);
    expect(statusFigures(jobs)).toEqual({ count: 2, speed: 100 });
    expect(statusFigures([jobs[2]!])).toBeNull();
  });

  it("finds the tab of the first active job, or none when it was closed", () => {
    expect(statusTargetTab([tab("x", { sftpId: "c2" }), tab("y", { kind: "compare", sftpIds: ["c1"] })], jobs)?.id).toBe("y");
    expect(statusTargetTab([tab("x", { sftpId: "c2" })], jobs)).toBeUndefined();
  });

  it("shows counts and the status item from the installed queue", async () => {
    const run = await started();
    stop = run.stop;
    const activated: string[] = [];
    function Probe() {
      return <span data-testid="n">{useTransferJobs().length}</span>;
    }
    render(
      <>
        <Probe />
        <TabTransferCount tab={tab("s", { sftpId: "c1" })} />
        <TransferStatusItem tabs={[tab("s", { sftpId: "c1" })]} activate={(id) => activated.push(id)} />
      </>,
    );
    expect(screen.queryByRole("button")).toBeNull();
    act(() => backend.emit("transfers:update", [jobs]));
    expect(screen.getByTestId("n").textContent).toBe("3");
    expect(screen.getByRole("status", { name: "1 transfer in progress" }).textContent).toBe("1");
    const item = screen.getByRole("button", { name: "2 transfers in progress" });
    expect(item.textContent).toBe("2 transfers · 100 B/s");
    fireEvent.click(item);
    expect(activated).toEqual(["s"]);
  });
});
