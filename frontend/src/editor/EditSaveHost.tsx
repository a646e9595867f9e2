import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { fmtBytes, fmtDateTime } from "../format";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { ContentCompareDialog } from "../transfers/ContentCompareDialog";
import { Dialog } from "../ui/Dialog";
import { editRemoteFile, setRemoteEditOpener } from "./openForEdit";
import { enqueueNotice, readNotice, type ChangeNotice, type FileState } from "./saveQueue";
import "./editor.css";

const NOTICE_MS = 6000;

/** Offers every saved change for upload, and shows why a double-click open failed. */
export function EditSaveHost() {
  const { t } = useI18n();
  const api = useFrameStore().api;
  const [queue, setQueue] = useState<readonly ChangeNotice[]>([]);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!api) return;
    return api.edit.onChanged((payload: unknown) => {
      const notice = readNotice(payload);
      if (notice) setQueue((q) => enqueueNotice(q, notice));
    });
  }, [api]);

  useEffect(() => {
    setRemoteEditOpener(async (sftpId, remotePath) => {
      const answer = await editRemoteFile(sftpId, remotePath);
      if (!answer.ok) setFailure(answer.error || t("editor.editSaveHost.cannotOpen"));
      return answer;
    });
    return () => setRemoteEditOpener(null);
  }, [t]);

  useEffect(() => {
    if (failure === null) return;
    const timer = setTimeout(() => setFailure(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [failure]);

  const first = queue[0];
  const drop = (editId: string) => setQueue((q) => q.filter((n) => n.editId !== editId));
  return (
    <>
      {failure !== null && !first && (
        <div className="editor-open-failure" role="alert">{failure}</div>
      )}
      {first && api && <SaveDialog key={first.editId} api={api} notice={first} waiting={queue.length - 1} onDone={drop} />}
    </>
  );
}

function stateText(state: FileState): string {
  return `${fmtBytes(state.size)}, ${fmtDateTime(state.mtime, true)}`;
}

interface SaveDialogProps {
  readonly api: Pick<Facade, "edit" | "diff">;
  readonly notice: ChangeNotice;
  readonly waiting: number;
  readonly onDone: (editId: string) => void;
}

function SaveDialog({ api, notice, waiting, onDone }: SaveDialogProps) {
  const { t } = useI18n();
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [comparing, setComparing] = useState(false);
  const serverPath = `${notice.serverName}:${notice.remotePath}`;

  const overwrite = () => {
    setUploading(true);
    setError(null);
    api.edit.upload(notice.editId).then(
      () => onDone(notice.editId),
      (e: unknown) => {
        setUploading(false);
        setError(displayError(e));
      },
    );
  };
  const ignore = () => {
    api.edit.ignore(notice.editId).catch(() => undefined);
    onDone(notice.editId);
  };

  if (comparing) {
    return (
      <ContentCompareDialog
        api={api}
        left={{ label: t("editor.editSaveHost.serverLabel", { path: serverPath }), spec: { kind: "remote", sftpId: notice.sftpId, path: notice.remotePath } }}
        right={{ label: t("editor.editSaveHost.editingLabel", { path: notice.localPath }), spec: { kind: "local", path: notice.localPath } }}
        onClose={() => setComparing(false)}
      />
    );
  }

  const card = (title: string, state: FileState, badge?: string) => (
    <section className="editor-save-card" aria-label={title}>
      <h4>
        {title}
        {badge && <> <span className="badge">{badge}</span></>}
      </h4>
      <p>{t("editor.editSaveHost.size", { size: fmtBytes(state.size) })}</p>
      <p>{t("editor.editSaveHost.modified", { time: fmtDateTime(state.mtime, true) })}</p>
    </section>
  );

  return (
    <Dialog
      title={t("editor.editSaveHost.title")}
      size="large"
      icon="warning"
      onClose={() => (uploading ? undefined : ignore())}
      buttons={[
        { id: "compare", label: t("editor.editSaveHost.compare") },
        { id: "ignore", label: t("editor.editSaveHost.ignore"), disabled: uploading },
        {
          id: "overwrite",
          label: t("editor.editSaveHost.overwrite"),
          style: notice.serverChanged ? "danger" : "primary",
          disabled: uploading,
        },
      ]}
      onButton={(id) => {
        if (id === "compare") setComparing(true);
        else if (id === "ignore") ignore();
        else if (!uploading) overwrite();
      }}
      className="editor-save-dialog"
    >
      {error && <p className="field-error" role="alert">{error}</p>}
      {notice.serverChanged && (
        <p className="editor-warning" role="status">
          {notice.serverNow
            ? t("editor.editSaveHost.serverAlsoChanged", { state: stateText(notice.serverNow) })
            : t("editor.editSaveHost.serverAlsoChangedUnreadable")}
        </p>
      )}
      <p className="editor-path">{t("editor.editSaveHost.editingPath", { path: notice.localPath })}</p>
      <p className="editor-path">{t("editor.editSaveHost.serverPath", { path: serverPath })}</p>
      <div className="editor-save-cards">
        {card(t("editor.editSaveHost.downloadedTitle"), notice.downloaded)}
        {card(t("editor.editSaveHost.justSaved"), notice.saved, t("editor.editSaveHost.newContent"))}
      </div>
      <p className="editor-note">
        {t("editor.editSaveHost.ignoreNote")}
        {waiting > 0 && <> {t("editor.editSaveHost.waiting", { count: waiting })}</>}
      </p>
      {uploading && <p className="editor-note" role="status" aria-busy="true">…</p>}
    </Dialog>
  );
}
