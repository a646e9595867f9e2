/*
 * The window's copy of the transfer queue: the job list as the back end last
 * published it, and the SFTP connections kept open only for their jobs.
 */
import { useSyncExternalStore } from "react";
import type { Facade } from "../ipc/facade";
import type { TabRecord } from "../tabs/tab";
import { isActive, type TransferJob } from "./types";

type QueueApi = Pick<Facade, "transfers" | "sftp">;

const EMPTY: readonly TransferJob[] = [];

export class TransferQueueState {
  private jobs: readonly TransferJob[] = EMPTY;
  private updated = false;
  private readonly retired = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly api: QueueApi) {}

  /** Follows the published queue until the returned function is called. */
  start(): () => void {
    let live = true;
    const off = this.api.transfers.onUpdate(((list: unknown) => {
      this.updated = true;
      this.replace(list);
    }) as never);
    this.api.transfers.list().then(
      (list) => {
        if (live && !this.updated) this.replace(list);
      },
      () => undefined,
    );
    return () => {
      live = false;
      off();
    };
  }

  readonly snapshot = (): readonly TransferJob[] => this.jobs;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /**
   * A side panel that opened the connection is going away: true when active
   * jobs still use it, so it stays open until the sweep after their end;
   * false when the caller closes it itself.
   */
  retire(sftpId: string): boolean {
    if (!usedByActive(this.jobs).has(sftpId)) return false;
    this.retired.add(sftpId);
    return true;
  }

  retiredIds(): ReadonlySet<string> {
    return this.retired;
  }

  private replace(list: unknown): void {
    if (!Array.isArray(list)) return;
    this.jobs = list.filter((j): j is TransferJob => typeof j === "object" && j !== null && typeof (j as TransferJob).id === "string");
    this.sweep();
    for (const listener of [...this.listeners]) listener();
  }

  private sweep(): void {
    if (this.retired.size === 0) return;
    const used = usedByActive(this.jobs);
    for (const id of [...this.retired]) {
      if (used.has(id)) continue;
      this.retired.delete(id);
      this.api.sftp.close(id);
    }
  }
}

function usedByActive(jobs: readonly TransferJob[]): Set<string> {
  const used = new Set<string>();
  for (const job of jobs) {
    if (!isActive(job)) continue;
    used.add(job.sftpId);
    if (job.sourceSftpId !== undefined) used.add(job.sourceSftpId);
  }
  return used;
}

let current: TransferQueueState | null = null;
let unlinkCurrent = () => {};
const hub = new Set<() => void>();
const notifyHub = () => {
  for (const listener of [...hub]) listener();
};
const subscribeHub = (listener: () => void) => {
  hub.add(listener);
  return () => {
    hub.delete(listener);
  };
};

/** Makes `state` the window's queue (the frame does this once); returns the removal. */
export function installTransferQueue(state: TransferQueueState): () => void {
  unlinkCurrent();
  current = state;
  unlinkCurrent = state.subscribe(notifyHub);
  notifyHub();
  return () => {
    if (current !== state) return;
    unlinkCurrent();
    unlinkCurrent = () => {};
    current = null;
    notifyHub();
  };
}

export const transferQueue = (): TransferQueueState | null => current;

/** The window's live jobs; empty outside a window with a queue. */
export function useTransferJobs(): readonly TransferJob[] {
  return useSyncExternalStore(subscribeHub, () => current?.snapshot() ?? EMPTY);
}

export const jobsOfConnection = (jobs: readonly TransferJob[], sftpId: string) => jobs.filter((j) => j.sftpId === sftpId);

/** A terminal side panel shows its own connection's jobs and those of retired connections. */
export function sidePanelJobs(jobs: readonly TransferJob[], sftpId: string, retired: ReadonlySet<string>): TransferJob[] {
  return jobs.filter((j) => j.sftpId === sftpId || retired.has(j.sftpId));
}

/** The active transfers a tab shows: its SFTP connection's, or a folder compare's connections'. */
export function tabTransferCount(tab: TabRecord, jobs: readonly TransferJob[]): number {
  if (tab.kind === "sftp") return jobs.filter((j) => isActive(j) && j.sftpId === tab.sftpId).length;
  if (tab.kind !== "compare") return 0;
  const ids = new Set(tab.sftpIds ?? []);
  return jobs.filter((j) => isActive(j) && (ids.has(j.sftpId) || (j.sourceSftpId !== undefined && ids.has(j.sourceSftpId)))).length;
}

export interface StatusFigures {
  readonly count: number;
  readonly speed: number;
}

/** The status bar's figures; null while nothing is active. */
export function statusFigures(jobs: readonly TransferJob[]): StatusFigures | null {
  let count = 0;
  let speed = 0;
  for (const job of jobs) {
    if (!isActive(job)) continue;
    count++;
    if (job.state === "running") speed += job.speed ?? 0;
  }
  return count > 0 ? { count, speed } : null;
}

/** The tab of the first active job's connection, or undefined. */
export function statusTargetTab(tabs: readonly TabRecord[], jobs: readonly TransferJob[]): TabRecord | undefined {
  const job = jobs.find(isActive);
  if (!job) return undefined;
  return tabs.find((tab) => tab.sftpId === job.sftpId || (tab.sftpIds ?? []).includes(job.sftpId));
}
