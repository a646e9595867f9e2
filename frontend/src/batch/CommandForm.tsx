import { useCallback, useLayoutEffect, useRef, type RefObject } from "react";
import { useI18n } from "../i18n";
import { typedNumber, varProblems, VAR_NAME, waveCount, type Draft, type Limits } from "./model";
import "./batch.css";

type TextField = HTMLInputElement & HTMLTextAreaElement;

/**
 * The command field keeps its own text while it has the keyboard. A value
 * handed down that the field itself produced earlier is a state older than
 * the last key (a late render): it is not written over what the user typed,
 * and the draft is given the field's text again, so what runs is what is
 * shown. Any other value (a command taken from the history, a rerun) replaces
 * the text.
 */
function useOwnText(value: string, onText: (text: string) => void, field: RefObject<TextField | null>) {
  const own = useRef<TextField | null>(null);
  const produced = useRef(new Set<string>());
  const ref = useCallback((el: TextField | null) => {
    own.current = el;
    (field as { current: TextField | null }).current = el;
  }, [field]);
  useLayoutEffect(() => {
    const el = own.current;
    if (!el || el.value === value) return;
    if (document.activeElement === el && produced.current.has(value)) onText(el.value);
    else el.value = value;
  }, [value]);
  return {
    ref,
    defaultValue: value,
    onChange: (e: { currentTarget: { value: string } }) => {
      produced.current.add(e.currentTarget.value);
      onText(e.currentTarget.value);
    },
    onBlur: (e: { currentTarget: { value: string } }) => {
      if (e.currentTarget.value !== value) onText(e.currentTarget.value);
      produced.current.clear();
    },
  };
}

/** The command or script with its variables, and the run's options. */
export function CommandForm({ draft, runnable, limits, field, onChange, onRun, onHistory }: {
  readonly draft: Draft;
  /** The targets that would run: skipped servers make no wave, and with none to run no wave count is shown. */
  readonly runnable: number;
  readonly limits: Limits;
  readonly field: RefObject<HTMLInputElement & HTMLTextAreaElement | null>;
  readonly onChange: (patch: Partial<Draft>) => void;
  readonly onRun: () => void;
  readonly onHistory: () => void;
}) {
  const { t } = useI18n();
  const text = useOwnText(draft.command, (command) => onChange({ command }), field);
  const problems = varProblems(draft.vars);
  const waves = waveCount(runnable, draft.rollingSize, limits.maxConcurrency);
  const num = (key: "concurrency" | "timeoutSec" | "rollingSize" | "rollingMaxFailures", max: number, label: string, disabled: boolean, empty0 = true) => (
    <label className="bv-opt">
      {label}
      <input type="number" min={key === "rollingMaxFailures" ? 0 : 1} max={max} disabled={disabled}
        value={empty0 && draft[key] === 0 ? "" : Math.min(draft[key], max)}
        onChange={(e) => onChange({ [key]: typedNumber(e.target.value, max) })} />
    </label>
  );
  return (
    <>
      <section className="bv-command">
        <div className="bv-row">
          <h3>{t("batch.batchView.command")}</h3>
          <label data-tip={t("batch.batchView.scriptTip")}>
            <input type="checkbox" role="switch" checked={draft.script} onChange={(e) => onChange({ script: e.target.checked })} />
            {t("batch.batchView.runAsScript")}
          </label>
          <button type="button" className="button" onClick={onHistory}>{t("batch.batchView.history")}</button>
        </div>
        {draft.script ? (
          <textarea {...text} className="bv-mono bv-script" rows={6} aria-label={t("batch.batchView.scriptLabel")}
            placeholder={"#!/bin/bash\nset -e\nuptime"}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                onRun();
              }
            }} />
        ) : (
          <input {...text} className="bv-mono bv-command-line" aria-label={t("batch.batchView.commandLabel")}
            placeholder={t("batch.batchView.commandPlaceholder")}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                onRun();
              }
            }} />
        )}
        <p className="muted">{t("batch.batchView.commandVars", { host: "{{host}}", name: "{{name}}", user: "{{user}}", port: "{{port}}", group: "{{group}}" })}</p>
        <details className="bv-vars" open={draft.vars.length > 0 || undefined}>
          <summary>{draft.vars.length > 0 ? t("batch.batchView.varsSummaryCount", { count: draft.vars.length }) : t("batch.batchView.varsSummary")}</summary>
          {draft.vars.map((v, i) => {
            const bad = v.name.trim() !== "" && !VAR_NAME.test(v.name.trim());
            const setVar = (patch: Partial<typeof v> | null) => onChange({
              vars: patch === null ? draft.vars.filter((_, n) => n !== i) : draft.vars.map((x, n) => (n === i ? { ...x, ...patch } : x)),
            });
            return (
              <div key={i} className="bv-var">
                <input className={`bv-mono${bad ? " invalid" : ""}`} aria-invalid={bad} aria-label={t("batch.batchView.varNameAria", { n: i + 1 })}
                  placeholder={t("batch.batchView.varNamePlaceholder")} value={v.name} onChange={(e) => setVar({ name: e.target.value })} />
                <input className="bv-mono" aria-label={t("batch.batchView.varValueAria", { n: i + 1 })} placeholder={t("batch.batchView.varValuePlaceholder")}
                  value={v.value} onChange={(e) => setVar({ value: e.target.value })} />
                <button type="button" className="button" aria-label={t("batch.batchView.varDeleteAria", { n: i + 1 })} onClick={() => setVar(null)}>✕</button>
              </div>
            );
          })}
          <button type="button" className="button" onClick={() => onChange({ vars: [...draft.vars, { name: "", value: "" }] })}>{t("batch.batchView.addVar")}</button>
          {problems.map((p, i) => <p key={i} className="field-error">{t(p.key, { name: p.name })}</p>)}
          <p className="muted">{t("batch.batchView.varsNote", { template: `{{${t("batch.batchView.varExampleName")}}}` })}</p>
        </details>
      </section>
      <section className="bv-options">
        {num("concurrency", limits.maxConcurrency, t("batch.batchView.concurrency"), draft.rolling)}
        {num("timeoutSec", 3600, t("batch.batchView.timeoutSec"), false)}
        <label className="bv-opt">
          {t("batch.batchView.workDir")}
          <input className="bv-mono bv-cwd" value={draft.cwd} placeholder={t("batch.batchView.workDirPlaceholder")} onChange={(e) => onChange({ cwd: e.target.value })} />
        </label>
        <label className="bv-opt bv-flag" data-tip={t("batch.batchView.allocatePtyTip")}>
          <input type="checkbox" checked={draft.pty} onChange={(e) => onChange({ pty: e.target.checked })} />
          {t("batch.batchView.allocatePty")}
        </label>
        <label className="bv-opt bv-flag" data-tip={t("batch.batchView.rollingTip")}>
          <input type="checkbox" checked={draft.rolling} onChange={(e) => onChange({ rolling: e.target.checked })} />
          {t("batch.batchView.rolling")}
        </label>
        {num("rollingSize", limits.maxConcurrency, t("batch.batchView.rollingSize"), !draft.rolling)}
        {num("rollingMaxFailures", 1000, t("batch.batchView.rollingMaxFailures"), !draft.rolling, false)}
        {draft.rolling && waves > 0 && <p className="muted">{t("batch.batchView.rollingNote", { count: waves })}</p>}
      </section>
    </>
  );
}
