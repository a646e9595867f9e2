/* The dialog for one of the user's own rules, with a tester that runs sample lines against the rule as written. */
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { translate } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { guardApi } from "./api";
import {
  ACTIONS, actionLabels, actionTone, GRADES, gradeLabels, makeUserRuleId, ruleModeLabels, SEVERITIES, severityLabels,
  type Action, type Grade,
} from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./guard.css";

/** One rule as the rules view gives it (rule members and its view decoration). */
export interface RuleEntry {
  readonly id: string;
  readonly name?: unknown;
  readonly severity?: unknown;
  readonly mode?: unknown;
  readonly enabled?: unknown;
  readonly message?: unknown;
  readonly source?: unknown;
  readonly locked?: unknown;
  readonly active?: unknown;
  readonly error?: unknown;
  readonly [member: string]: unknown;
}

type Mode = "command" | "regex" | "text";

export interface RuleForm {
  readonly name: string;
  readonly severity: "critical" | "danger" | "caution";
  readonly mode: Mode;
  readonly scope: "command" | "raw";
  readonly pattern: string;
  readonly program: string;
  readonly flags: string;
  readonly flagsExclude: string;
  readonly args: string;
  readonly argsExclude: string;
  readonly grades: readonly Grade[];
  readonly message: string;
  readonly enabled: boolean;
  readonly actions: Readonly<Partial<Record<Grade, Action>>>;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown) => (Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : []);
const oneOf = <T extends string>(v: unknown, options: readonly T[], fallback: T): T =>
  (options as readonly unknown[]).includes(v) ? (v as T) : fallback;

export function formOf(rule: RuleEntry | null): RuleForm {
  const r = rule ?? ({ id: "" } as RuleEntry);
  const actions: Partial<Record<Grade, Action>> = {};
  if (r.actions && typeof r.actions === "object") {
    for (const [g, a] of Object.entries(r.actions as Record<string, unknown>)) {
      if ((GRADES as readonly string[]).includes(g) && (ACTIONS as readonly unknown[]).includes(a)) actions[g as Grade] = a as Action;
    }
  }
  return {
    name: str(r.name),
    severity: oneOf(r.severity, SEVERITIES, "danger"),
    mode: oneOf(r.mode, ["command", "regex", "text"] as const, "command"),
    scope: oneOf(r.scope, ["command", "raw"] as const, "command"),
    pattern: str(r.pattern),
    program: str(r.program),
    flags: list(r.flags).join(" "),
    flagsExclude: list(r.flagsExclude).join(" "),
    args: list(r.args).join("\n"),
    argsExclude: list(r.argsExclude).join("\n"),
    grades: list(r.grades).filter((g): g is Grade => (GRADES as readonly string[]).includes(g)),
    message: str(r.message),
    enabled: rule ? r.enabled !== false : true,
    actions,
  };
}

/** The first validation message of the form, or null when it is valid. */
export function validate(form: RuleForm): string | null {
  const k = (key: string, args?: Record<string, unknown>) => translate(`guard.ruleEditor.${key}`, args);
  if (form.name.trim() === "") return k("nameRequired");
  if (form.name.length > 80) return k("nameTooLong", { max: 80 });
  if (form.mode === "command" && form.program.trim() === "") return k("programRequired");
  if (form.mode === "regex" && form.pattern.trim() === "") return k("regexRequired");
  if (form.mode === "text" && form.pattern.trim() === "") return k("textRequired");
  if (form.pattern.length > 500) return k("patternTooLong", { max: 500 });
  if (form.message.length > 200) return k("messageTooLong", { max: 200 });
  return null;
}

const options = (text: string) => text.split(/[\s,]+/).map((p) => p.trim()).filter((p) => p !== "");
const argLines = (text: string) => text.split(/\r?\n/).map((p) => p.trim()).filter((p) => p !== "");

export function buildRule(id: string, form: RuleForm): Record<string, unknown> {
  const rule: Record<string, unknown> = { id, name: form.name.trim(), enabled: form.enabled, severity: form.severity, mode: form.mode };
  if (form.mode === "command") {
    rule.program = form.program.trim();
    const parts: [string, string[]][] = [
      ["flags", options(form.flags)], ["flagsExclude", options(form.flagsExclude)],
      ["args", argLines(form.args)], ["argsExclude", argLines(form.argsExclude)],
    ];
    for (const [key, value] of parts) if (value.length > 0) rule[key] = value;
  } else {
    rule.pattern = form.pattern;
    rule.scope = form.scope;
  }
  if (form.grades.length > 0) rule.grades = [...form.grades];
  if (form.message.trim() !== "") rule.message = form.message.trim();
  const actions = Object.fromEntries(GRADES.filter((g) => form.actions[g]).map((g) => [g, form.actions[g]]));
  if (Object.keys(actions).length > 0) rule.actions = actions;
  return rule;
}

/** The message to show for a refused save. */
export function saveProblem(answer: unknown): string | null {
  const a = answer as { ok?: unknown; error?: { message?: unknown }; errors?: { message?: unknown }[] } | null;
  if (a && a.ok === true) return null;
  if (typeof a?.error?.message === "string") return a.error.message;
  const first = Array.isArray(a?.errors) ? a.errors[0] : undefined;
  if (typeof first?.message === "string") return first.message;
  return translate("guard.ruleEditor.saveFailed");
}

interface TestRow {
  readonly line: string;
  readonly action: Action;
  readonly hits: readonly { readonly name: string }[];
  readonly unparseable?: boolean;
}

export const TEST_DELAY_MS = 300;

function useRuleTest(lines: readonly string[], grade: Grade, draftRules: readonly unknown[]) {
  const [rows, setRows] = useState<readonly TestRow[] | null>(null);
  const [busy, setBusy] = useState(false);
  const key = JSON.stringify([lines, grade, draftRules]);
  const asked = useRef(0);
  useEffect(() => {
    const seq = ++asked.current;
    if (lines.length === 0) {
      setRows(null);
      setBusy(false);
      return;
    }
    setBusy(true);
    const timer = setTimeout(() => {
      guardApi.test<TestRow[]>({ lines, grade, draftRules }).then(
        (answer) => {
          if (seq !== asked.current) return;
          setRows(Array.isArray(answer) ? answer : null);
          setBusy(false);
        },
        () => {
          if (seq !== asked.current) return;
          setRows(null);
          setBusy(false);
        },
      );
    }, TEST_DELAY_MS);
    return () => clearTimeout(timer);
    // The key stands for the three inputs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return { rows, busy };
}

export interface RuleEditorProps {
  readonly existing: RuleEntry | null;
  readonly seed: RuleEntry | null;
  readonly userRules: readonly RuleEntry[];
  readonly builtinIds: readonly string[];
  readonly onClose: () => void;
  readonly onSaved: () => void;
}

export function RuleEditor({ existing, seed, userRules, builtinIds, onClose, onSaved }: RuleEditorProps) {
  const { t } = useI18n();
  const [form, setForm] = useState<RuleForm>(() => formOf(existing ?? seed));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [testGrade, setTestGrade] = useState<Grade>("prod");
  const [testText, setTestText] = useState("");
  const [random] = useState(() => Math.random().toString(36).slice(2, 6).padEnd(4, "0"));
  const set = (patch: Partial<RuleForm>) => setForm((f) => ({ ...f, ...patch }));

  const id = existing ? existing.id : makeUserRuleId(form.name, [...userRules.map((r) => r.id), ...builtinIds], random);
  const others = userRules.filter((r) => !existing || r.id !== existing.id);
  const problem = validate(form);
  const built = problem === null ? buildRule(id, form) : null;
  const lines = testText.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");
  const test = useRuleTest(lines, testGrade, built ? [...others, built] : others);

  const save = async () => {
    if (!built) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const message = saveProblem(await guardApi.saveRules([...others, built]));
      if (message === null) onSaved();
      else setError(message);
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : typeof (e as { message?: unknown })?.message === "string"
        ? (e as { message: string }).message : t("guard.ruleEditor.saveFailed"));
    } finally {
      setBusy(false);
    }
  };
  const shownError = error ?? problem;
  const k = (key: string, args?: Record<string, unknown>) => t(`guard.ruleEditor.${key}`, args);
  return (
    <Dialog
      title={k(existing ? "titleEdit" : "titleAdd")}
      size="large"
      className="guard-editor"
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "save", label: t("common.action.save"), style: "primary", disabled: busy },
      ]}
      onButton={(b) => (b === "save" ? void save() : onClose())}
    >
      <form onSubmit={(e) => (e.preventDefault(), void save())}>
        <div className="guard-editor-grid">
          <label className="field">
            {k("nameLabel")}
            <input type="text" autoFocus value={form.name} placeholder={k("namePlaceholder")} onChange={(e) => set({ name: e.target.value })} />
            <small>{k("idLabel", { id })}</small>
          </label>
          <label className="field">
            {k("severityLabel")}
            <Dropdown value={form.severity} onChange={(s) => set({ severity: s as RuleForm["severity"] })}
              options={SEVERITIES.map((s) => ({ value: s, label: severityLabels[s] }))} />
          </label>
        </div>
        <fieldset className="field">
          <legend>{k("modeLabel")}</legend>
          {(["command", "regex", "text"] as const).map((m) => (
            <label key={m}>
              <input type="radio" name="guard-rule-mode" checked={form.mode === m} onChange={() => set({ mode: m })} /> {ruleModeLabels[m]}
            </label>
          ))}
          <small>{k(form.mode === "command" ? "modeCommandHint" : form.mode === "regex" ? "modeRegexHint" : "modeTextHint")}</small>
        </fieldset>
        {form.mode === "command" ? (
          <>
            <label className="field">
              {k("programLabel")}
              <input type="text" className="mono" placeholder="rm" value={form.program} onChange={(e) => set({ program: e.target.value })} />
              <small>{k("programHint")}</small>
            </label>
            <label className="field">
              {k("flagsRequiredLabel")}
              <input type="text" placeholder="r f" value={form.flags} onChange={(e) => set({ flags: e.target.value })} />
              <small>{k("flagsHint")}</small>
            </label>
            <label className="field">
              {k("flagsExcludedLabel")}
              <input type="text" placeholder="n" value={form.flagsExclude} onChange={(e) => set({ flagsExclude: e.target.value })} />
            </label>
            <label className="field">
              {k("argsLabel")}
              <textarea rows={3} spellCheck={false} placeholder={"/\n/*\n~"} value={form.args} onChange={(e) => set({ args: e.target.value })} />
              <small>{k("argsHint")}</small>
            </label>
            <label className="field">
              {k("safeArgsLabel")}
              <textarea rows={3} spellCheck={false} placeholder="/tmp/*" value={form.argsExclude} onChange={(e) => set({ argsExclude: e.target.value })} />
              <small>{k("safeArgsHint")}</small>
            </label>
          </>
        ) : (
          <div className="guard-editor-grid">
            <label className="field">
              {k(form.mode === "regex" ? "regexLabel" : "textLabel")}
              <input type="text" className="mono" value={form.pattern} placeholder={form.mode === "regex" ? String.raw`(?i)\bdrop\s+database\b` : "reload"}
                onChange={(e) => set({ pattern: e.target.value })} />
            </label>
            <label className="field">
              {k("scopeLabel")}
              <Dropdown value={form.scope} onChange={(scope) => set({ scope: scope as RuleForm["scope"] })} options={[
                { value: "command", label: k("scopeCommand") },
                { value: "raw", label: k("scopeRaw") },
              ]} />
            </label>
          </div>
        )}
        <fieldset className="field">
          <legend>{k("gradesLabel")}</legend>
          {GRADES.map((g) => (
            <label key={g}>
              <input type="checkbox" checked={form.grades.includes(g)}
                onChange={(e) => set({ grades: e.target.checked ? [...form.grades, g] : form.grades.filter((x) => x !== g) })} /> {gradeLabels[g]}
            </label>
          ))}
        </fieldset>
        <fieldset className="field">
          <legend>{k("actionsLabel")}</legend>
          {GRADES.map((g) => (
            <label key={g}>
              {gradeLabels[g]}{" "}
              <Dropdown value={form.actions[g] ?? ""} onChange={(action) => {
                const next = { ...form.actions };
                if (action === "") delete next[g];
                else next[g] = action as Action;
                set({ actions: next });
              }} options={[{ value: "", label: k("actionDefault") }, ...ACTIONS.map((a) => ({ value: a, label: actionLabels[a] }))]} />
            </label>
          ))}
        </fieldset>
        <label className="field">
          {k("messageLabel")}
          <input type="text" value={form.message} placeholder={k("messagePlaceholder")} onChange={(e) => set({ message: e.target.value })} />
          <small>{k("maxMessage", { max: 200 })}</small>
        </label>
        <label>
          <input type="checkbox" checked={form.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> {k("enabled")}
        </label>
        <section className="guard-tester">
          <label className="field">
            {k("testTitle")}
            <textarea rows={3} spellCheck={false} placeholder={k("testPlaceholder")} value={testText} onChange={(e) => setTestText(e.target.value)} />
          </label>
          <Dropdown aria-label={k("testGrade")} value={testGrade} onChange={(g) => setTestGrade(g as Grade)}
            options={GRADES.map((g) => ({ value: g, label: k("testAsGrade", { grade: gradeLabels[g] }) }))} />
          {test.rows && (
            <table className="guard-test-table" aria-busy={test.busy}>
              <thead>
                <tr><th>{k("testInput")}</th><th>{k("testAction")}</th><th>{k("testHits")}</th></tr>
              </thead>
              <tbody>
                {test.rows.map((row, i) => (
                  <tr key={i}>
                    <td><code>{row.line}</code></td>
                    <td><span className={`badge guard-tone-${actionTone(row.action)}`}>{actionLabels[row.action]}</span></td>
                    <td>{row.hits.length > 0 ? row.hits.map((h) => h.name).join(", ") : row.unparseable ? k("testUnparsed") : "-"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
        {shownError && <p className="guard-error" role="alert">{shownError}</p>}
      </form>
    </Dialog>
  );
}
