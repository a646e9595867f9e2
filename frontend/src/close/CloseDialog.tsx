import { useEffect, useState } from "react";
import { translate, useI18n } from "../i18n";
import { Dialog, type DialogButton } from "../ui/Dialog";
import { Icon } from "../ui/Icon";
import {
  foregroundPrograms, formatElapsed, isBusy, sessionCounts, type CloseSummary, type RemoteProcess, type SessionSummary,
} from "./summary";
import { gradeWord } from "../guard/model";

export type CloseKind = "tabs" | "app";

export interface CloseDialogState {
  readonly kind: CloseKind;
  readonly summary: CloseSummary;
  readonly quit: boolean;
  /** "Move to another window" is offered (kind "app", not quitting, another window exists). */
  readonly offerMove: boolean;
}

/** Title, tone, buttons and initial focus of the close dialog. */
export function closeDialogFrame(state: CloseDialogState): {
  title: string;
  tone: "default" | "danger";
  buttons: DialogButton[];
  initialFocus: string;
} {
  const { kind, summary } = state;
  const sessions = summary.sessions.length;
  const tunnels = summary.tunnels ?? 0;
  let title: string;
  if (kind === "tabs") {
    title = sessions === 1
      ? translate("common.closeConfirmDialog.titleSingle", { name: summary.sessions[0]!.name })
      : translate("common.closeConfirmDialog.titleTabs", { sessions });
  } else if (sessions > 0) {
    title = tunnels > 0
      ? translate("common.closeConfirmDialog.titleAppSessionsTunnels", { sessions, tunnels })
      : translate("common.closeConfirmDialog.titleAppSessions", { sessions });
  } else {
    title = tunnels > 0
      ? translate("common.closeConfirmDialog.titleAppTunnels", { tunnels })
      : translate("common.closeConfirmDialog.titleAppQuit");
  }
  const prod = summary.sessions.some((s) => s.environment === "prod");
  const danger = prod || summary.sessions.some(isBusy);
  const confirmLabel = kind === "app"
    ? translate("common.closeConfirmDialog.confirmQuit")
    : sessions === 1
      ? translate("common.action.close")
      : translate("common.closeConfirmDialog.confirmMany", { count: sessions });
  const buttons: DialogButton[] = [
    { id: "cancel", label: translate("common.action.cancel") },
    ...(state.offerMove ? [{ id: "move", label: translate("common.closeConfirmDialog.moveToOtherWindow") }] : []),
    { id: "confirm", label: confirmLabel, style: "danger" as const },
  ];
  return { title, tone: danger ? "danger" : "default", buttons, initialFocus: prod ? "cancel" : "confirm" };
}

/** The work lines of one session, in their fixed order. */
export function workLines(session: SessionSummary, remote: readonly RemoteProcess[] = []): string[] {
  const lines: string[] = [];
  const { transfers } = session.work;
  if (transfers.count > 0) {
    const joined = transfers.names.join(", ");
    lines.push(translate("tabs.tabClose.transferBusy", {
      count: transfers.count,
      names: transfers.more > 0 ? translate("tabs.tabClose.transferNamesMore", { names: joined, more: transfers.more }) : joined,
      progress: transfers.percent === null ? "" : ` (${transfers.percent}%)`,
    }));
  }
  if (session.work.agent) lines.push(translate("tabs.tabClose.agentRunning"));
  if (session.work.recording) lines.push(translate("tabs.tabClose.recordingRunning"));
  if (session.work.alternate) {
    lines.push(session.work.title
      ? translate("tabs.tabClose.alternateRunningTitle", { title: session.work.title })
      : translate("tabs.tabClose.alternateRunning"));
  }
  if (session.work.recentOutput) lines.push(translate("tabs.tabClose.recentOutput"));
  for (const p of remote) {
    lines.push(translate("tabs.tabClose.remoteRunning", { command: p.command ?? "", elapsed: formatElapsed(p.elapsed ?? "") }));
  }
  return lines;
}

function kindLabel(session: SessionSummary): string {
  if (session.kind === "sftp") return "SFTP";
  if (session.kind === "remote") return session.protocol === "rdp" ? "RDP" : "VNC";
  if (session.serial) return translate("common.closeConfirmDialog.kindSerial");
  if (session.localShell) return translate("common.closeConfirmDialog.kindLocalShell");
  if (session.agent) return translate("common.closeConfirmDialog.kindAgentCli");
  return translate("common.closeConfirmDialog.kindTerminal");
}

/** The kind in parentheses after a session's name, or null where the name, less its number, is the kind already. */
export function kindNote(session: SessionSummary): string | null {
  const kind = kindLabel(session);
  return session.name.replace(/ \(\d+\)$/, "") === kind ? null : kind;
}

const REMOTE_TIMEOUT_MS = 1000;

export interface CloseDialogProps {
  readonly state: CloseDialogState;
  /** "ssh:foreground" for a session; absent when the facade cannot ask. */
  readonly foreground?: (sessionId: string) => Promise<unknown>;
  readonly checkRemote: boolean;
  readonly onConfirm: (never: boolean) => void;
  readonly onCancel: () => void;
  readonly onMove: () => void;
}

/** Lists what closing cuts off and asks once. */
export function CloseDialog({ state, foreground, checkRemote, onConfirm, onCancel, onMove }: CloseDialogProps) {
  const { t } = useI18n();
  const [never, setNever] = useState(false);
  const [remote, setRemote] = useState<Readonly<Record<string, RemoteProcess[]>>>({});
  const { summary, kind } = state;

  useEffect(() => {
    if (!foreground || !checkRemote) return;
    let open = true;
    for (const session of summary.sessions) {
      if (session.kind !== "terminal" || !session.sessionId) continue;
      const timeout = new Promise<null>((resolve) => setTimeout(() => resolve(null), REMOTE_TIMEOUT_MS));
      const asked = foreground(session.sessionId).catch(() => null);
      void Promise.race([asked, timeout]).then((result) => {
        if (!open || result === null) return;
        setRemote((r) => ({ ...r, [session.tabId]: foregroundPrograms(result) }));
      });
    }
    return () => {
      open = false;
    };
  }, [foreground, checkRemote, summary]);

  const frame = closeDialogFrame(state);
  const sessions = summary.sessions.length;
  const tunnels = summary.tunnels ?? 0;
  const transferTotal = summary.sessions.reduce((n, s) => n + s.work.transfers.count, 0);
  let lastWindow: string | undefined;
  return (
    <Dialog
      title={frame.title}
      tone={frame.tone}
      size="small"
      icon="warning"
      buttons={frame.buttons}
      initialFocus={frame.initialFocus}
      onClose={onCancel}
      onButton={(id) => (id === "confirm" ? onConfirm(never) : id === "move" ? onMove() : onCancel())}
      className="close-dialog"
    >
      <p>{t(kind === "app" ? "common.closeConfirmDialog.noteQuit" : "common.closeConfirmDialog.noteClose")}</p>
      {sessions > 0 && (
        <ul aria-label={t("common.closeConfirmDialog.listLabel")} className="close-list">
          {summary.sessions.map((s) => {
            const heading = s.windowTitle !== undefined && s.windowTitle !== lastWindow ? s.windowTitle : null;
            lastWindow = s.windowTitle;
            return (
              <li key={`${s.windowTitle ?? ""}:${s.tabId}`}>
                {heading && <h3>{heading}</h3>}
                <div className="close-entry">
                  <Icon name={s.kind === "sftp" ? "folder" : s.kind === "remote" ? "monitor" : s.serial ? "plug" : "terminal"} size={14} />
                  <strong>{s.name}</strong>{kindNote(s) && <> <span>({kindNote(s)})</span></>}
                  {s.environment === "prod" && <span className="badge badge-prod">{gradeWord("prod")}</span>}
                </div>
                {workLines(s, remote[s.tabId]).map((line, i) => (
                  <div key={i} className="close-work">{line}</div>
                ))}
              </li>
            );
          })}
        </ul>
      )}
      {kind === "app" && tunnels > 0 && (
        <p>
          {sessions > 0
            ? t("common.closeConfirmDialog.tunnelsNoteWithSessions", { sessions: sessionCounts(summary.sessions), closing: t("tunnel.tunnelModel.closingText", { n: tunnels }) })
            : t("common.closeConfirmDialog.tunnelsNote", { closing: t("tunnel.tunnelModel.closingText", { n: tunnels }) })}
        </p>
      )}
      {summary.unanswered && summary.unanswered.length > 0 && (
        <p>{t("common.closeConfirmDialog.unanswered", { windows: summary.unanswered.join(", ") })}</p>
      )}
      {sessions > 1 && transferTotal > 0 && (
        <p><b>{t("common.closeConfirmDialog.transfersCanceled", { count: transferTotal })}</b></p>
      )}
      {kind === "tabs" && (
        <label className="check">
          <input type="checkbox" checked={never} onChange={(e) => setNever(e.target.checked)} />
          {t("common.closeConfirmDialog.never")}
          <small>{t(sessions === 1 ? "common.closeConfirmDialog.neverHintSingle" : "common.closeConfirmDialog.neverHint")}</small>
        </label>
      )}
    </Dialog>
  );
}
