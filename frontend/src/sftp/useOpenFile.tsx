import { useEffect, useRef, useState } from "react";
import { editLocalFile, editRemoteFile, remoteEditOpener } from "../editor/openForEdit";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { useI18n } from "../i18n";
import type { TransferJob } from "../transfers/types";
import { Dialog } from "../ui/Dialog";
import { baseName } from "./paths";
import type { Notify } from "./useNotices";
import "./sftp.css";

const DOWNLOADED_NOTICE_MS = 10_000;

export interface OpenFileOptions {
  readonly api: Facade;
  readonly sftpId: string | null;
  /** The double-click setting: "transfer", "ask", or anything else for the editor. */
  readonly dblAction: string;
  readonly jobs: readonly TransferJob[];
  readonly notify: Notify;
  /** Queues one remote file for download where this view puts downloads: its batch and folder, or null. */
  download(path: string): Promise<{ batch: string; dir: string } | null>;
  upload(path: string): void;
  /** The warning of a local upload while the connection is down. */
  readonly notReady: string;
}

/**
 * What a double click (or Enter) on a file does in a file view: download,
 * open in the editor, or ask which; a local file uploads or opens with its
 * program. A file downloaded this way offers to open it or its folder.
 * `editFile` is the menus' Edit. `dialog` holds the question while it is asked.
 */
export function useOpenFile(o: OpenFileOptions) {
  const { t } = useI18n();
  const [asking, setAsking] = useState<string | null>(null);
  const batches = useRef(new Map<string, string>());
  const announced = useRef(new Set<string>());
  const { api, notify } = o;

  const download = async (path: string) => {
    const queued = await o.download(path);
    if (queued) batches.current.set(queued.batch, queued.dir);
  };
  const edit = (path: string) => {
    // The window's edit host shows a failed open itself.
    const opener = remoteEditOpener();
    if (o.sftpId && opener) void opener(o.sftpId, path);
  };

  const openFile = (side: "local" | "remote", path: string) => {
    if (side === "remote") {
      const canEdit = o.sftpId !== null && remoteEditOpener() !== null;
      if (o.dblAction === "transfer" || !canEdit) void download(path);
      else if (o.dblAction === "ask") setAsking(path);
      else edit(path);
      return;
    }
    if (o.dblAction === "transfer") {
      if (!o.sftpId) notify("warn", o.notReady);
      else o.upload(path);
      return;
    }
    api.local.open(path).catch((e: unknown) => notify("error", displayError(e)));
  };

  const editFile = (side: "local" | "remote", path: string) => {
    if (side === "remote" && !o.sftpId) return;
    const run = side === "remote" ? editRemoteFile(o.sftpId!, path) : editLocalFile(path);
    void run.then((answer) => {
      if (!answer.ok) notify("error", `${t("sftp.sftpView.cannotOpen")} ${answer.error ?? ""}`.trim());
    });
  };

  useEffect(() => {
    for (const job of o.jobs) {
      const dir = batches.current.get(job.batchId);
      if (!dir || job.state !== "done" || job.direction !== "download" || announced.current.has(job.id)) continue;
      announced.current.add(job.id);
      const openPath = (p: string) => void api.local.open(p).catch((e: unknown) => notify("error", displayError(e)));
      notify("success", t("sftp.dblClickDownload.downloaded", { folder: dir, name: baseName(job.localPath) }), {
        ms: DOWNLOADED_NOTICE_MS,
        actions: [
          { label: t("sftp.dblClickDownload.open"), run: () => openPath(job.localPath) },
          { label: t("sftp.dblClickDownload.openFolder"), run: () => openPath(dir) },
        ],
      });
    }
  }, [o.jobs]);

  const dialog = asking !== null && (
    <Dialog title={t("sftp.dblClickDownload.title")} size="small" onClose={() => setAsking(null)} initialFocus="edit"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "download", label: t("sftp.sftpView.download") },
        { id: "edit", label: t("sftp.dblClickDownload.openInEditor"), style: "primary" },
      ]}
      onButton={(id) => {
        const path = asking;
        setAsking(null);
        if (id === "download") void download(path);
        else if (id === "edit") edit(path);
      }}>
      <p><code>{baseName(asking)}</code></p>
    </Dialog>
  );
  return { openFile, editFile, dialog };
}
