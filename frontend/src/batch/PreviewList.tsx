import type { ServerTree } from "../frame/catalogue";
import { actionLabels, actionTone, gradeWord } from "../guard/model";
import { useI18n } from "../i18n";
import { commandLine, hostKeySkip, SKIP_KEYS, type Limits } from "./model";
import { orderedHits, type GuardSummary, type Preview, type PreviewTarget } from "./preview";
import { viaText } from "./tree";
import "./batch.css";

const BAND_ACTIONS = ["block", "typeName", "confirm", "warn"] as const;

const actionLabel = (action: string, t: (k: string) => string) =>
  action === "typeName" ? t("guard.batchBand.actionTypeCount") : (actionLabels as Readonly<Record<string, string>>)[action] ?? action;

/** "Block: 2 servers, Warn only: 1 server", or that every server passes. */
export function guardCountsText(g: GuardSummary, t: (k: string, a?: Record<string, unknown>) => string): string {
  const parts = BAND_ACTIONS.filter((a) => (g.counts[a] ?? 0) > 0)
    .map((a) => t("guard.batchBand.countServers", { label: actionLabel(a, t), count: g.counts[a] }));
  return parts.length > 0 ? parts.join(", ") : t("guard.batchBand.allPass");
}

function GuardBadge({ target }: { readonly target: PreviewTarget }) {
  const { t } = useI18n();
  const g = target.guard;
  if (!g || g.action === "allow" || g.action === "") return <span className="muted">-</span>;
  const tip = orderedHits(g.hits).map((h) => `${h.name} (${h.ruleId})`).join("\n");
  return <span className={`badge tone-${actionTone(g.action)}`} data-tip={tip}>{actionLabel(g.action, t)}</span>;
}

/** Asks the host-key question of a terminal connection for one server, so a next run can include it. */
export function CheckHostKey({ busy, disabled, onCheck }: { readonly busy: boolean; readonly disabled: boolean; readonly onCheck: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="button bv-check-host" aria-busy={busy || undefined} disabled={disabled} onClick={onCheck}>
      {t("batch.batchView.checkHostKey")}
    </button>
  );
}

export function PreviewList({ preview, tree, limits, onRemove, checking, onCheckHostKey }: {
  readonly preview: Preview;
  readonly tree: ServerTree;
  readonly limits: Limits;
  readonly onRemove: (ids: readonly string[]) => void;
  /** The server whose host key is being checked, if any. */
  readonly checking: string | null;
  readonly onCheckHostKey: (serverId: string) => void;
}) {
  const { t } = useI18n();
  const skipped = preview.targets.filter((x) => x.skip !== null).length;
  const max = preview.maxTargets ?? limits.maxTargets;
  const g = preview.guard;
  const blocked = g ? preview.targets.filter((x) => g.blockedServerIds.includes(x.serverId)) : [];
  const tone = g?.worst === "block" ? "danger" : g?.worst === "allow" ? "info" : "warning";
  const byId = new Map(tree.servers.map((s) => [s.id, s]));
  return (
    <section className="bv-preview">
      <h4>{t("batch.batchView.previewHeading")} <span className="muted">{t("batch.batchView.previewSub", { count: preview.targets.length })}</span></h4>
      {preview.missingVars.length > 0 && (
        <div className="bv-banner tone-danger" role="alert">
          <strong>{t("batch.batchView.missingVarsTitle")}</strong>
          <span>{t("batch.batchView.missingVarsBody", { vars: preview.missingVars.map((v) => `{{${v}}}`).join(", ") })}</span>
        </div>
      )}
      {preview.screenCommands.length > 0 && (
        <div className="bv-banner tone-warning" role="status">
          <strong>{t("batch.batchView.screenCommandsTitle")}</strong>
          <span>{t("batch.batchView.screenCommandsBody", { commands: preview.screenCommands.join(", ") })}</span>
        </div>
      )}
      {max !== null && preview.targets.length > max && (
        <div className="bv-banner tone-danger" role="alert">{t("batch.batchTargets.overLimit", { max })}</div>
      )}
      {skipped > 0 && <p className="bv-banner tone-info">{t("batch.batchView.previewSkipped", { count: skipped })}</p>}
      {g && (
        <div className={`bv-banner tone-${tone}`} role="status" data-guard={g.worst}>
          <strong>{t(g.worst === "block" ? "guard.batchBand.blockedTitle" : g.worst === "allow" ? "guard.batchBand.cleanTitle" : "guard.batchBand.resultTitle")}</strong>
          <span>
            {guardCountsText(g, t)}
            {g.unsetGradeCount > 0 && ` · ${t("guard.batchBand.unsetGrade", { count: g.unsetGradeCount })}`}
          </span>
          {g.worst === "block" && blocked.length > 0 && (
            <div className="bv-blocked">
              <p>{t("guard.batchBand.blockedHint")}</p>
              <ul>
                {blocked.map((x) => (
                  <li key={x.serverId}>
                    <strong>{x.name}</strong> <span className="muted">{orderedHits(x.guard?.hits ?? []).map((h) => h.name).join(", ")}</span>{" "}
                    <button type="button" className="button" onClick={() => onRemove([x.serverId])}>{t("guard.batchBand.removeServer")}</button>
                  </li>
                ))}
              </ul>
              {blocked.length > 1 && (
                <button type="button" className="button" onClick={() => onRemove(blocked.map((x) => x.serverId))}>
                  {t("guard.batchBand.removeAllBlocked", { count: blocked.length })}
                </button>
              )}
            </div>
          )}
        </div>
      )}
      <table className="bv-preview-table" aria-label={t("batch.batchView.previewTableAria")}>
        <thead>
          <tr>
            <th>{t("batch.batchView.colServer")}</th>
            <th>{t("batch.batchView.colConnection")}</th>
            <th>{t("batch.batchView.commandLabel")}</th>
            {g && <th>{t("batch.batchView.colGuard")}</th>}
            <th>{t("batch.batchView.colStatus")}</th>
          </tr>
        </thead>
        <tbody>
          {preview.targets.map((x) => {
            const server = byId.get(x.serverId);
            const via = server ? viaText(tree.servers, server) : null;
            return (
              <tr key={x.serverId} data-server={x.serverId}>
                <td data-tip={x.group ? `${x.group}/${x.name}` : x.name}>
                  {x.name} {x.environment && <span className={`badge bt-env bt-env-${x.environment}`}>{gradeWord(x.environment)}</span>}
                </td>
                <td className="bv-mono">
                  {x.host ? `${x.user ? `${x.user}@` : ""}${x.host}:${x.port}` : ""}
                  {via && ` ${t("batch.batchTargets.via", { via })}`}
                </td>
                <td className="bv-mono">{commandLine(x.command)}</td>
                {g && <td><GuardBadge target={x} /></td>}
                <td>
                  {x.skip !== null
                    ? <span className="badge tone-warning">{SKIP_KEYS[x.skip] ? t(SKIP_KEYS[x.skip]!) : x.skip}</span>
                    : <span className="badge tone-success">{t("common.commandPalette.footRun")}</span>}
                  {hostKeySkip(x.skip) && (
                    <CheckHostKey busy={checking === x.serverId} disabled={checking !== null} onCheck={() => onCheckHostKey(x.serverId)} />
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}
