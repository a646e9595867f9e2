/*
 * The command guard's part of the settings page, four cards: the switches, the
 * action table by environment, the rules and the exceptions. Switches and the
 * table edit the page's draft; rule and exception changes go to the back end
 * at once.
 */
import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { openAuditLog } from "../logs/actions";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Select, Switch } from "../settings/controls";
import { isObject, section, type Settings } from "../settings/edit";
import { Icon } from "../ui/Icon";
import { guardApi, useGuardStatus, type GuardStatus } from "./api";
import {
  ACTIONS, actionHelp, GUARD_AUDIT_EVENTS, actionLabels, actionRank, DEFAULT_ACTION_TABLE, GRADES, gradeLabels, parseTagList, PROD_NAME_WORDS,
  ruleModeLabels, ruleSourceLabels, SEVERITIES, severityHelp, severityLabels, type Action, type Grade, type Severity,
} from "./model";
import { GuardSnoozes } from "./GuardSnoozes";
import { RuleEditor, type RuleEntry } from "./RuleEditor";
import { Dropdown } from "../ui/Dropdown";
import "./guard.css";

type GuardDraft = Readonly<Record<string, unknown>>;

/** The draft with the guard section's members changed; undefined removes a member. */
export function withGuard(settings: Settings, patch: Readonly<Record<string, unknown>>): Settings {
  const guard: Record<string, unknown> = { ...(isObject(settings.guard) ? settings.guard : {}) };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete guard[key];
    else guard[key] = value;
  }
  return { ...settings, guard };
}

type GradeActions = Partial<Record<Grade, Partial<Record<Severity, Action>>>>;

/** The draft's table with one cell set; cells equal to the default are left out, and so is an empty table. */
export function withCell(table: GradeActions | undefined, grade: Grade, severity: Severity, action: Action): GradeActions | undefined {
  const copy: GradeActions = {};
  for (const [g, cells] of Object.entries(table ?? {})) copy[g as Grade] = { ...cells };
  const row: Partial<Record<Severity, Action>> = { ...(copy[grade] ?? {}) };
  if (action === DEFAULT_ACTION_TABLE[severity][grade]) delete row[severity];
  else row[severity] = action;
  if (Object.keys(row).length === 0) delete copy[grade];
  else copy[grade] = row;
  return Object.keys(copy).length === 0 ? undefined : copy;
}

export interface CellState {
  readonly action: Action;
  readonly fixed: boolean;
  readonly min: Action | undefined;
}

export function cellState(draft: GradeActions | undefined, blockProd: boolean, min: Action | undefined, grade: Grade, severity: Severity): CellState {
  if (blockProd && grade === "prod" && severity !== "caution") return { action: "block", fixed: true, min };
  let action = draft?.[grade]?.[severity] ?? DEFAULT_ACTION_TABLE[severity][grade];
  if (min && actionRank(min) > actionRank(action)) action = min;
  return { action, fixed: false, min };
}

/** Until a status has come every permission is given and nothing is locked. */
function permissions(status: GuardStatus | null) {
  const p = status?.policy ?? {};
  return {
    allowUserRules: p.allowUserRules !== false,
    allowDisableBuiltin: p.allowDisableBuiltin !== false,
    allowExceptions: p.allowExceptions !== false,
    minAction: p.minAction ?? {},
    enabledLocked: status?.enabledLocked === true,
    blockProdLocked: status?.blockProdLocked === true,
    onUncertainLocked: status?.onUncertainLocked === true,
  };
}

function useGuardDraft() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const status = useGuardStatus();
  const draft: GuardDraft = section(values, "guard");
  const perms = permissions(status);
  const write = (patch: Readonly<Record<string, unknown>>) => update((s) => withGuard(s, patch));
  const enabled = perms.enabledLocked ? true : draft.enabled !== false;
  const blockProd = perms.blockProdLocked ? true : draft.blockProd === true;
  const lock = typeof policy?.message === "string" && policy.message !== "" ? policy.message : t("guard.copy.policyLockTip");
  return { draft, write, status, perms, enabled, off: !enabled, blockProd, lock };
}

export function statusSummary(status: GuardStatus, t: (key: string, args?: Record<string, unknown>) => string): string {
  const c = status.counts;
  const builtin = c.builtin - c.builtinDisabled;
  const off = c.builtinDisabled > 0 ? t("guard.settings.statusOffBuiltin", { count: c.builtinDisabled, all: c.builtin }) : "";
  return t("guard.settings.status", { total: builtin + c.user + c.admin, builtin, user: c.user, admin: c.admin, off, exceptions: c.exceptions });
}

export function GuardMainCard() {
  const { t } = useI18n();
  const g = useGuardDraft();
  const { draft, write, status, perms, off, lock } = g;
  const [names, setNames] = useState(() => (Array.isArray(draft.prodContextPatterns) ? draft.prodContextPatterns.join(", ") : ""));
  const uncertain = perms.onUncertainLocked ? (status?.onUncertain ?? "allow") : (typeof draft.onUncertain === "string" ? draft.onUncertain : "allow");
  return (
    <SettingsSection category="security" groupKey="guard.settings.title" description={t("guard.settings.description")}>
      <SettingRow id="guard.enabled" lockText={perms.enabledLocked ? lock : null}
        description={status ? statusSummary(status, t) : t("guard.settings.loading")}>
        <Switch label={t("guard.copy.switchLabel")} checked={g.enabled} disabled={perms.enabledLocked} onChange={(on) => write({ enabled: on })} />
      </SettingRow>
      <SettingRow id="guard.showNotice" description={t("guard.settings.showNoticeHint")}>
        <Switch label={t("guard.settings.showNotice")} checked={draft.noticeOff !== true}
          onChange={(on) => write(on ? { noticeOff: false, notice: 0 } : { noticeOff: true })} />
      </SettingRow>
      <SettingRow id="guard.blockProd" description={t("guard.copy.blockProdHint")}
        lockText={perms.blockProdLocked ? lock : null}>
        <Switch label={t("guard.copy.blockProdLabel")} checked={g.blockProd} disabled={perms.blockProdLocked || off}
          onChange={(on) => write({ blockProd: on })} />
      </SettingRow>
      <SettingRow id="guard.pasteCheck" description={t("guard.settings.pasteCheckHint")}>
        <Switch label={t("guard.settings.pasteCheck")} checked={draft.pasteCheck !== false} disabled={off}
          onChange={(on) => write({ pasteCheck: on })} />
      </SettingRow>
      <SettingRow id="guard.onUncertain" description={t("guard.settings.uncertainHint")}
        lockText={perms.onUncertainLocked ? lock : null}>
        <Select label={t("guard.settings.uncertainLabel")} value={uncertain} disabled={perms.onUncertainLocked || off}
          choices={[
            { value: "allow", labelKey: "guard.settings.uncertainAllow" },
            { value: "confirmOnProd", labelKey: "guard.settings.uncertainConfirmProd" },
          ]}
          onChange={(value) => write({ onUncertain: value })} />
      </SettingRow>
      <SettingRow id="guard.prodContextPatterns"
        description={t("guard.settings.prodContextsHint", { defaults: PROD_NAME_WORDS.join(", ") })}>
        <input type="text" className="guard-prod-names" aria-label={t("guard.settings.prodContextsLabel")} placeholder={PROD_NAME_WORDS.join(", ")} value={names}
          disabled={off}
          onChange={(e) => {
            setNames(e.target.value);
            const list = parseTagList(e.target.value);
            write({ prodContextPatterns: list.length > 0 ? list : undefined });
          }} />
      </SettingRow>
      <div className="guard-card-limits">
        <p><Icon name="warning" size={14} /> {t("guard.copy.limitsShort")}</p>
        <details>
          <summary>{t("guard.settings.limitsDetails")}</summary>
          <ul>
            {["limitAlias", "limitScript", "limitSubstitution", "limitHeredoc", "limitSlowLine", "limitOutsideApp"].map((k) => (
              <li key={k}>{t(`guard.copy.${k}`)}</li>
            ))}
          </ul>
        </details>
      </div>
    </SettingsSection>
  );
}

export function GuardTableCard() {
  const { t } = useI18n();
  const g = useGuardDraft();
  const table = isObject(g.draft.gradeActions) ? (g.draft.gradeActions as GradeActions) : undefined;
  const minOf = (grade: Grade): Action | undefined => {
    const m = g.perms.minAction[grade];
    return m && actionRank(m) >= 0 ? m : undefined;
  };
  return (
    <SettingsSection category="security" groupKey="guard.settings.gradeActionsTitle" description={t("guard.settings.gradeActionsDescription")}>
      <SettingRow id="guard.gradeActions" description={t("guard.settings.gradeTableHint")} alwaysVisible>
        <button type="button" className="button" disabled={table === undefined} onClick={() => g.write({ gradeActions: undefined })}>
          {t("guard.settings.resetDefaults")}
        </button>
      </SettingRow>
      <table className="guard-table">
        <thead>
          <tr>
            <th>{t("guard.settings.gradeColumn")}</th>
            {SEVERITIES.map((s) => <th key={s} data-tip={severityHelp[s]}>{severityLabels[s]}</th>)}
          </tr>
        </thead>
        <tbody>
          {GRADES.map((grade) => (
            <tr key={grade}>
              <th>
                {gradeLabels[grade]}
                {grade === "unset" && ` ${t("guard.settings.gradeUnsetNote")}`}
                {grade === "local" && ` ${t("guard.settings.gradeLocalNote")}`}
              </th>
              {SEVERITIES.map((severity) => {
                const cell = cellState(table, g.blockProd, minOf(grade), grade, severity);
                const label = t("guard.settings.cellLabel", { grade: gradeLabels[grade], severity: severityLabels[severity] });
                return (
                  <td key={severity}>
                    <Dropdown aria-label={label} value={cell.action} disabled={cell.fixed || g.off}
                      onChange={(a) => g.write({ gradeActions: withCell(table, grade, severity, a as Action) })}
                      options={ACTIONS.filter((a) => a !== "block" || cell.fixed || cell.action === "block").map((a) => ({
                        value: a, label: actionLabels[a], disabled: cell.min !== undefined && actionRank(a) < actionRank(cell.min),
                      }))} />
                    {cell.fixed ? (
                      <span className="guard-cell-note" data-tip={t("guard.settings.fixedTip")}>{t("guard.settings.fixedNote")}</span>
                    ) : cell.min !== undefined && actionRank(cell.action) === actionRank(cell.min) ? (
                      <span className="guard-cell-note" data-tip={t("guard.copy.policyLockTip")}>
                        <Icon name="lock" size={11} /> {t("guard.settings.policyMin")}
                      </span>
                    ) : null}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <p className="setting-description">
        {(["warn", "confirm", "typeName", "block"] as const).map((a) => `${actionLabels[a]}: ${actionHelp[a]}`).join(" / ")}
      </p>
    </SettingsSection>
  );
}

interface RulesView {
  readonly builtin: readonly RuleEntry[];
  readonly user: readonly RuleEntry[];
  readonly admin: readonly RuleEntry[];
}

const entries = (v: unknown): RuleEntry[] => (Array.isArray(v) ? v.filter((e): e is RuleEntry => isObject(e) && typeof e.id === "string") : []);

function readRulesView(value: unknown): RulesView | null {
  if (!isObject(value)) return null;
  return { builtin: entries(value.builtin), user: entries(value.user), admin: entries(value.admin) };
}

type EditorTarget = { readonly existing: RuleEntry } | { readonly seed: RuleEntry } | { readonly fresh: true };

/** A copy of a rule for the editor to start from. */
export function seedOf(entry: RuleEntry, copyName: (name: string) => string): RuleEntry {
  const { source: _s, locked: _l, active: _a, error: _e, ...rule } = entry;
  return { ...rule, id: "", name: copyName(typeof entry.name === "string" ? entry.name : ""), enabled: true };
}

export const answerError = (answer: unknown): string | null => {
  if (isObject(answer) && answer.ok === true) return null;
  const error = isObject(answer) && isObject(answer.error) ? answer.error : null;
  return typeof error?.message === "string" ? error.message : "";
};

/** Shows a failure of a rule action in its card. */
function useCardError(): [string | null, (text: string | null) => void] {
  return useState<string | null>(null);
}

export function GuardRulesCard() {
  const { t } = useI18n();
  const g = useGuardDraft();
  const [view, setView] = useState<RulesView | null>(null);
  const [reload, setReload] = useState(0);
  const [search, setSearch] = useState("");
  const [editor, setEditor] = useState<EditorTarget | null>(null);
  const [error, setError] = useCardError();
  const changeKey = g.status ? `${g.status.ruleSet.userHash}|${g.status.ruleSet.policyHash}|${g.status.counts.builtinDisabled}` : "";

  useEffect(() => {
    let stale = false;
    guardApi.rules().then((value) => {
      const read = readRulesView(value);
      if (!stale && read) setView(read);
    }, () => undefined);
    return () => {
      stale = true;
    };
  }, [reload, changeKey]);
  const again = () => setReload((n) => n + 1);
  const { allowUserRules, allowDisableBuiltin } = g.perms;

  const act = async (call: () => Promise<unknown>, failedKey: string, callFailedKey = failedKey) => {
    try {
      const problem = answerError(await call());
      if (problem !== null) setError(problem || t(failedKey));
      else setError(null);
    } catch {
      setError(t(callFailedKey));
    }
    again();
  };
  const userList = view?.user ?? [];
  const toggle = (entry: RuleEntry, on: boolean) => {
    if (entry.source === "builtin") void act(() => guardApi.setBuiltin(entry.id, on), "guard.settings.toggleFailed");
    else void act(() => guardApi.saveRules(userList.map((u) => (u.id === entry.id ? { ...u, enabled: on } : u))), "guard.settings.saveFailed");
  };
  const remove = (entry: RuleEntry) =>
    void act(() => guardApi.saveRules(userList.filter((u) => u.id !== entry.id)), "guard.settings.deleteFailed");
  const copyName = (name: string) => t("guard.settings.copyName", { name });

  const needle = search.trim().toLowerCase();
  const shown = view
    ? [...view.admin, ...view.user, ...view.builtin].filter((e) =>
      needle === "" || `${e.name} ${e.id} ${typeof e.message === "string" ? e.message : ""}`.toLowerCase().includes(needle))
    : [];
  return (
    <SettingsSection category="security" groupKey="guard.settings.rulesTitle" description={t("guard.settings.rulesDescription")}>
      <SettingRow id="guard.rules" lockText={allowUserRules ? null : g.lock}
        unlocked={
          <button type="button" className="button" disabled={!allowUserRules} onClick={() => setEditor({ fresh: true })}>
            {t("guard.settings.addRule")}
          </button>
        } />
      <input type="search" aria-label={t("guard.settings.searchLabel")} placeholder={t("guard.settings.searchPlaceholder")} value={search}
        onChange={(e) => setSearch(e.target.value)} />
      {error && <p className="guard-error" role="alert">{error}</p>}
      {view === null ? <p>{t("guard.settings.loading")}</p> : shown.length === 0 ? <p>{t("guard.settings.noMatch")}</p> : (
        <ul className="guard-rules">
          {shown.map((e) => {
            const source = e.source === "admin" || e.source === "user" ? e.source : "builtin";
            const switchOff = e.locked === true || (source === "builtin" && !allowDisableBuiltin) || (source === "user" && !allowUserRules) || g.off;
            return (
              <li key={`${source}:${e.id}`} className={`guard-rule${e.active === false ? " guard-rule-inactive" : ""}`} data-rule={e.id}>
                <span className="guard-rule-name">{String(e.name ?? "")} <code>{e.id}</code></span>
                {typeof e.error === "string" && <span className="guard-error" role="alert">{e.error}</span>}
                <span className={`badge guard-tone-${e.severity === "caution" ? "neutral" : "warning"}`}>{severityLabels[String(e.severity)]}</span>
                <span className="badge">{ruleModeLabels[String(e.mode)]}</span>
                <span className={`badge guard-tone-${source === "admin" ? "info" : source === "user" ? "accent" : "neutral"}`}>
                  {source === "admin" && <Icon name="lock" size={11} />} {ruleSourceLabels[source]}
                </span>
                <Switch label={t("guard.settings.enableRule", { name: String(e.name) })} checked={e.enabled === true} disabled={switchOff}
                  onChange={(on) => toggle(e, on)} />
                {source === "user" ? (
                  <>
                    <button type="button" className="button" disabled={!allowUserRules} onClick={() => setEditor({ existing: e })}>{t("guard.settings.editRule")}</button>
                    <button type="button" className="button" disabled={!allowUserRules} onClick={() => setEditor({ seed: seedOf(e, copyName) })}>{t("common.action.duplicate")}</button>
                    <button type="button" className="button" disabled={!allowUserRules} onClick={() => remove(e)}>{t("guard.settings.deleteRule")}</button>
                  </>
                ) : (
                  <button type="button" className="button" disabled={!allowUserRules} onClick={() => setEditor({ seed: seedOf(e, copyName) })}>
                    {t("guard.settings.duplicateAndEdit")}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {editor && (
        <RuleEditor
          existing={"existing" in editor ? editor.existing : null}
          seed={"seed" in editor ? editor.seed : null}
          userRules={userList}
          builtinIds={(view?.builtin ?? []).map((b) => b.id)}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            again();
          }}
        />
      )}
    </SettingsSection>
  );
}

interface ExceptionEntry {
  readonly id: string;
  readonly text?: string;
  readonly ruleId?: string;
  readonly scope?: string;
  readonly grade?: string;
}

function readExceptions(value: unknown): ExceptionEntry[] {
  const list = isObject(value) && Array.isArray(value.exceptions) ? value.exceptions : Array.isArray(value) ? value : [];
  return list.filter((e): e is ExceptionEntry => isObject(e) && typeof e.id === "string");
}

export function GuardExceptionsCard() {
  const { t } = useI18n();
  const store = useFrameStore();
  const g = useGuardDraft();
  const [list, setList] = useState<ExceptionEntry[]>([]);
  const count = g.status?.counts.exceptions;
  useEffect(() => {
    let stale = false;
    guardApi.exceptions().then((value) => {
      if (!stale) setList(readExceptions(value));
    }, () => undefined);
    return () => {
      stale = true;
    };
  }, [count]);
  const allowed = g.perms.allowExceptions;
  const remove = (id: string) => {
    guardApi.removeException(id).catch(() => undefined);
    setList((l) => l.filter((e) => e.id !== id));
  };
  return (
    <SettingsSection category="security" groupKey="guard.settings.exceptionsTitle" description={t("guard.settings.exceptionsDescription")}>
      <SettingRow id="guard.exceptions" lockText={allowed ? null : g.lock}
        description={allowed ? t("guard.settings.exceptionCount", { count: list.length }) : t("guard.settings.exceptionsLocked")} />
      {list.length > 0 && (
        <ul className="guard-exceptions">
          {list.map((e) => (
            <li key={e.id} className="guard-exception">
              <code>{e.text}</code>
              <span>
                {e.ruleId} · {e.scope === "server" ? t("guard.settings.exceptionServer")
                  : t("guard.settings.exceptionGrade", { grade: e.grade ? (gradeLabels[e.grade] ?? "") : "" })}
              </span>
              <button type="button" className="button" disabled={!allowed} onClick={() => remove(e.id)}>{t("guard.settings.deleteRule")}</button>
            </li>
          ))}
        </ul>
      )}
      <GuardSnoozes />
      <SettingRow id="guard.audit" description={t("guard.settings.auditHint")}>
        <button type="button" className="button" onClick={() => void openAuditLog(store, { events: GUARD_AUDIT_EVENTS })}>{t("guard.settings.auditOpen")}</button>
      </SettingRow>
    </SettingsSection>
  );
}
