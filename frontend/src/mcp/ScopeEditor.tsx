/*
 * The scope editor: which servers an agent may see, up to which environment,
 * and which tools it may use. The pairing card, the client list and the
 * default scope of agent CLI tabs open it.
 */
import { useId, useState } from "react";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import {
  gradeLabel, guardText, lockText, nameProblem, nameProblemText, rowChecked, rowLock, toggleServer, toggleShowName,
  type McpPolicyView, type Scope, type ServerRow,
} from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./mcp.css";

export interface ScopeEditorProps {
  readonly mode: "pair" | "edit";
  readonly initial: Scope;
  readonly initialName?: string;
  readonly rows: readonly ServerRow[];
  readonly policy: McpPolicyView | null;
  /** The default scope of agent CLI tabs: production is never offered. */
  readonly hideProd?: boolean;
  readonly busy?: boolean;
  /** What saving does beyond the scope, shown above the buttons. */
  readonly note?: string | null;
  readonly error?: string | null;
  readonly onSave: (scope: Scope, name: string) => void;
  readonly onClose: () => void;
}

const PROD_GRADES = new Set(["prod", "unset"]);

export function ScopeEditor(props: ScopeEditorProps) {
  const { t, tRich } = useI18n();
  const [scope, setScope] = useState<Scope>(props.initial);
  const [name, setName] = useState(props.initialName ?? "");
  const [prodIncluded, setProdIncluded] = useState(PROD_GRADES.has(props.initial.maxGrade));
  const [confirmProd, setConfirmProd] = useState(false);
  const nameId = useId();
  const pair = props.mode === "pair";
  const problem = pair ? nameProblem(name) : null;
  const policy = props.policy;
  const noRun = policy?.allowWrite === false;
  const noScreen = policy?.allowTerminalContext === false;
  const title = pair ? t("mcp.scope.title") : props.hideProd ? t("mcp.scope.titleTab") : t("mcp.scope.changeScope");
  const shownGrade = scope.maxGrade === "unset" ? "prod" : scope.maxGrade;
  const chooseGrade = (grade: string) => {
    if (PROD_GRADES.has(grade) && !prodIncluded) return;
    setScope({ ...scope, maxGrade: grade });
  };
  const setTool = (tool: keyof Scope["tools"], on: boolean) => setScope({ ...scope, tools: { ...scope.tools, [tool]: on } });
  const save = () => props.onSave(scope, name.trim());
  const saveDisabled = props.busy === true || (pair && problem !== null);
  return (
    <Dialog title={title} onClose={props.onClose} size="large" className="mcp-scope"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "save", label: pair ? t("mcp.scope.allow") : t("common.action.save"), style: "primary", disabled: saveDisabled },
      ]}
      onButton={(id) => (id === "save" ? save() : props.onClose())}>
      {pair && (
        <div className="mcp-field">
          <label htmlFor={nameId}>{t("mcp.scope.nameLabel")}</label>
          <input id={nameId} type="text" value={name} placeholder={t("mcp.scope.namePlaceholder")} aria-invalid={problem !== null && name.trim() !== ""}
            onChange={(e) => setName(e.target.value)} />
          <small>{t("mcp.scope.nameNote")}</small>
          {problem === "empty" && <small className="mcp-note">{t("mcp.scope.nameNeeded")}</small>}
          {name.trim() !== "" && nameProblemText(problem) && <small role="alert" className="mcp-error">{nameProblemText(problem)}</small>}
        </div>
      )}
      <fieldset className="mcp-servers">
        <legend>{t("mcp.scope.serversHeading")}</legend>
        <div role="radiogroup" aria-label={t("mcp.scope.serversHeading")} className="mcp-choice">
          {(["picked", "openTabs"] as const).map((mode) => (
            <label key={mode}>
              <input type="radio" name="mcp-scope-servers" checked={scope.servers === mode} onChange={() => setScope({ ...scope, servers: mode })} />
              {t(mode === "picked" ? "mcp.scope.serversPicked" : "mcp.scope.serversOpenTabs")}
            </label>
          ))}
        </div>
        <small>{t("mcp.scope.openTabsNote")}</small>
        {props.rows.length === 0 ? <p>{t("mcp.scope.noServers")}</p> : (
          <ul className="mcp-server-list">
            {props.rows.map((row) => {
              const lock = rowLock(row, scope, policy, prodIncluded);
              const checked = rowChecked(row, scope, lock);
              const fixed = scope.servers === "openTabs" || (lock !== null && lock !== "maxGrade");
              const second = lock !== null ? `🔒 ${lockText(lock, scope)}`
                : checked && !row.open && scope.servers === "picked" ? t("mcp.scope.notVisible")
                  : `${gradeLabel(row.grade)}${t(row.open ? "mcp.scope.tabOpen" : "mcp.scope.tabClosed")}`;
              return (
                <li key={row.id} data-server={row.id}>
                  <label>
                    <input type="checkbox" checked={checked} disabled={fixed} onChange={(e) => setScope(toggleServer(scope, row.id, e.target.checked))} />
                    <span className={`badge${row.grade === "prod" ? " badge-prod" : ""}`}>{gradeLabel(row.grade)}</span>
                    <span className="mcp-server-name">{guardText(row.name)}</span>
                  </label>
                  <small className="mcp-row-note">{second}</small>
                  {checked && lock === null && (
                    <label className="mcp-show-name">
                      <input type="checkbox" checked={scope.showNameFor.includes(row.id)}
                        onChange={(e) => setScope(toggleShowName(scope, row.id, e.target.checked))} />
                      {t("mcp.scope.showNames")}
                    </label>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        {scope.servers === "picked" && scope.serverIds.length === 0 && <p className="mcp-note">{t("mcp.scope.noneChosen")}</p>}
      </fieldset>
      <div className="mcp-field">
        <label>
          {t("mcp.scope.maxGradeLabel")}{" "}
          <Dropdown value={shownGrade} onChange={chooseGrade} options={[
            { value: "test", label: t("mcp.scope.gradeTest") },
            { value: "dev", label: t("mcp.scope.gradeDev") },
            { value: "stage", label: t("mcp.scope.gradeStage") },
            ...(prodIncluded ? [{ value: "prod", label: t("mcp.scope.gradeProd") }] : []),
          ]} />
        </label>
        <small>{t("mcp.scope.maxGradeNote")}</small>
        {!props.hideProd && !prodIncluded && !confirmProd && (
          <button type="button" className="mcp-link" onClick={() => setConfirmProd(true)}>{t("mcp.scope.includeProdRef")}</button>
        )}
        {confirmProd && (
          <div role="alertdialog" aria-label={t("mcp.scope.includeProd")} className="mcp-alert mcp-alert-danger">
            <p>{tRich("mcp.scope.prodConfirm", {}, { b: (c) => <b>{c}</b> })}</p>
            <button type="button" className="button" onClick={() => setConfirmProd(false)}>{t("common.action.cancel")}</button>
            <button type="button" className="button button-danger" onClick={() => { setProdIncluded(true); setScope({ ...scope, maxGrade: "prod" }); setConfirmProd(false); }}>
              {t("mcp.scope.includeProd")}
            </button>
          </div>
        )}
      </div>
      <fieldset className="mcp-tools">
        <legend>{t("mcp.scope.toolsHeading")}</legend>
        <label><input type="checkbox" checked={scope.tools.read} onChange={(e) => setTool("read", e.target.checked)} />{t("mcp.scope.toolRead")}</label>
        <label>
          <input type="checkbox" checked={!noRun && scope.tools.run} disabled={noRun} onChange={(e) => setTool("run", e.target.checked)} />
          {t("mcp.scope.toolRun")}
        </label>
        <small>{noRun ? t("mcp.model.policyNoRun") : t("mcp.scope.toolRunNote")}</small>
        <label>
          <input type="checkbox" checked={!noScreen && scope.tools.screen} disabled={noScreen} onChange={(e) => setTool("screen", e.target.checked)} />
          {t("mcp.scope.toolScreen")}
        </label>
        <small>{noScreen ? t("mcp.scope.screenNotOffered") : t("mcp.scope.toolScreenNote")}</small>
        {/* External agents' cards never offer to skip, whatever the scope or the policy says. */}
        <label>
          <input type="checkbox" checked={false} disabled readOnly />
          {t("mcp.scope.skipLabel")}
        </label>
        <small>{t("mcp.scope.skipNever")}</small>
      </fieldset>
      {props.note && <p className="mcp-note">{props.note}</p>}
      {props.error && <p role="alert" className="mcp-error">{props.error}</p>}
    </Dialog>
  );
}
