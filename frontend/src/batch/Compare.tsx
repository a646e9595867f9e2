import { useMemo, useState } from "react";
import { diffLines, inlineSegments, splitLines, type DiffRow, type Segment } from "../diff/lineDiff";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { useBoxHeight } from "../ui/useBoxHeight";
import { SKIP_KEYS, type Norm } from "./model";
import { groupLetter, type GroupKind, type ResultGroup } from "./groups";
import "./batch.css";

const ROW = 20;
const OVERSCAN = 10;

export const KIND_KEYS: Readonly<Record<GroupKind, string>> = {
  output: "batch.batchView.kindOutput", failed: "batch.batchView.kindFailed", timeout: "batch.batchView.kindTimeout",
  skipped: "batch.batchView.kindSkipped", cancelled: "batch.batchView.kindCanceled", pending: "batch.batchView.kindPending",
};

/** What a group shows for itself: its sample, or its reason (a skip reason by its message), or its kind's name. */
export function groupText(g: ResultGroup, t: (key: string) => string): string {
  if (g.kind === "output") return g.sample;
  if (g.reason) return g.kind === "skipped" && SKIP_KEYS[g.reason] ? t(SKIP_KEYS[g.reason]!) : g.reason;
  return t(KIND_KEYS[g.kind]);
}

function Segments({ segments }: { readonly segments: readonly Segment[] }) {
  return <>{segments.map((s, i) => (s.changed ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}</>;
}

/** Two texts side by side, line by line, with changed words marked. */
export function DiffPanel({ left, right, leftTitle, rightTitle }: {
  readonly left: string; readonly right: string; readonly leftTitle: string; readonly rightTitle: string;
}) {
  const { t } = useI18n();
  const [ignoreSpace, setIgnoreSpace] = useState(false);
  const result = useMemo(() => diffLines(splitLines(left), splitLines(right), 3000, ignoreSpace), [left, right, ignoreSpace]);
  const [top, setTop] = useState(0);
  const [body, height] = useBoxHeight<HTMLDivElement>();
  const rows: readonly DiffRow[] = result?.rows ?? [];
  const first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + height) / ROW) + OVERSCAN);
  return (
    <div className="bd-panel">
      <div className="bd-bar">
        {result && (result.identical
          ? <strong>{t(ignoreSpace ? "batch.batchDiff.equalIgnoringSpace" : "batch.batchDiff.equal")}</strong>
          : <>
            <strong>{t("batch.batchDiff.different")}</strong>
            <span className="bd-del">{t("batch.batchDiff.removedLines", { count: result.removed })}</span>
            <span className="bd-add">{t("batch.batchDiff.addedLines", { count: result.added })}</span>
          </>)}
        <label className="bd-switch">
          <input type="checkbox" checked={ignoreSpace} onChange={(e) => setIgnoreSpace(e.target.checked)} />
          {t("batch.batchDiff.ignoreSpace")}
        </label>
        <span className="bd-legend" role="group" aria-label={t("batch.batchDiff.legendAria")}>
          <span className="bd-row-del">{t("batch.batchDiff.onlyLeft")}</span>
          <span className="bd-row-add">{t("batch.batchDiff.onlyRight")}</span>
          <span className="bd-row-change">{t("batch.batchDiff.changedLine")}</span>
        </span>
      </div>
      <div className="bd-titles"><strong>{leftTitle}</strong><strong>{rightTitle}</strong></div>
      {!result ? <p className="empty-state">{t("batch.batchDiff.tooManyDiffs")}</p>
        : rows.length === 0 ? <p className="empty-state">{t("batch.batchDiff.bothEmpty")}</p> : (
          <div className="bd-rows bv-mono" ref={body} role="table" aria-label={t("batch.batchDiff.lineDiffAria")}
            onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
            <div style={{ height: rows.length * ROW, position: "relative" }}>
              {rows.slice(first, last).map((r, n) => {
                const marks = r.kind === "change" ? inlineSegments(r.left ?? "", r.right ?? "", ignoreSpace) : null;
                return (
                  <div key={first + n} role="row" className={`bd-row bd-row-${r.kind}`} style={{ top: (first + n) * ROW, height: ROW }}>
                    <span role="cell" className="bd-no">{r.leftNo ?? ""}</span>
                    <span role="cell" className="bd-text">{marks ? <Segments segments={marks.left} /> : r.left ?? ""}</span>
                    <span role="cell" className="bd-no">{r.rightNo ?? ""}</span>
                    <span role="cell" className="bd-text">{marks ? <Segments segments={marks.right} /> : r.right ?? ""}</span>
                  </div>
                );
              })}
            </div>
          </div>
        )}
    </div>
  );
}

export function DiffDialog({ title, left, right, leftTitle, rightTitle, note, onClose }: {
  readonly title: string; readonly left: string; readonly right: string; readonly leftTitle: string; readonly rightTitle: string;
  readonly note: string; readonly onClose: () => void;
}) {
  const { t } = useI18n();
  return (
    <Dialog title={title} size="large" sizeKey="batch.diff" minSize={{ w: 520, h: 360 }} onClose={onClose}
      buttons={[{ id: "close", label: t("common.action.close") }]} onButton={onClose}>
      <DiffPanel left={left} right={right} leftTitle={leftTitle} rightTitle={rightTitle} />
      <p className="muted">{note}</p>
    </Dialog>
  );
}

const SWITCHES: readonly (readonly [keyof Norm, string])[] = [
  ["trimTrailing", "batch.batchView.normTrailingSpace"], ["lineEndings", "batch.batchView.normNewlines"],
  ["hostnames", "batch.batchView.normHostname"], ["ips", "IP"], ["timestamps", "batch.batchView.normTimestamp"],
  ["includeStderr", "batch.batchView.normStderr"],
];

export function NormBar({ norm, invalid, onChange }: {
  readonly norm: Norm; readonly invalid: readonly string[]; readonly onChange: (n: Norm) => void;
}) {
  const { t } = useI18n();
  const setPattern = (i: number, text: string | null) => {
    const patterns = [...norm.patterns];
    if (text === null) patterns.splice(i, 1);
    else patterns[i] = text;
    onChange({ ...norm, patterns });
  };
  return (
    <section className="bc-norm" aria-label={t("batch.batchView.normalizeTitle")}>
      <h4>{t("batch.batchView.normalizeTitle")}</h4>
      <div className="bc-switches">
        {SWITCHES.map(([key, label]) => (
          <label key={key}>
            <input type="checkbox" checked={norm[key] as boolean} onChange={(e) => onChange({ ...norm, [key]: e.target.checked })} />
            {label.includes(".") ? t(label) : label}
          </label>
        ))}
        <button type="button" className="button" onClick={() => onChange({ ...norm, patterns: [...norm.patterns, ""] })}>
          {t("batch.batchView.addRegex")}
        </button>
      </div>
      {norm.patterns.map((p, i) => {
        const bad = p !== "" && invalid.includes(p);
        return (
          <div key={i} className="bc-pattern">
            <input className={`bv-mono${bad ? " invalid" : ""}`} value={p} aria-invalid={bad}
              aria-label={t("batch.batchView.regexAria", { n: i + 1 })} placeholder={t("batch.batchView.regexPlaceholder")}
              onChange={(e) => setPattern(i, e.target.value)} />
            <button type="button" className="button" aria-label={t("batch.batchView.regexDeleteAria", { n: i + 1 })}
              onClick={() => setPattern(i, null)}>✕</button>
            {bad && <span className="field-error">{t("batch.batchView.regexInvalid")}</span>}
          </div>
        );
      })}
    </section>
  );
}

export function GroupCards({ groups, baseline, names, filter, picks, onFilter, onBaseline, onNext, onDiff, onPick }: {
  readonly groups: readonly ResultGroup[];
  readonly baseline: ResultGroup | null;
  readonly names: (id: string) => string;
  readonly filter: string | null;
  readonly picks: readonly string[];
  readonly onFilter: (key: string | null) => void;
  readonly onBaseline: (key: string) => void;
  readonly onNext: (g: ResultGroup) => void;
  readonly onDiff: (g: ResultGroup) => void;
  readonly onPick: (key: string) => void;
}) {
  const { t } = useI18n();
  return (
    <section className="bc-groups" aria-label={t("batch.batchView.resultGroups")}>
      <h4>{t("batch.batchView.resultGroups")} <span className="muted">{t("batch.batchView.resultGroupsCount", { count: groups.length })}</span></h4>
      <p className="muted">{t("batch.batchView.groupsHint")}</p>
      <div className="bc-cards">
        {groups.map((g, i) => {
          const letter = groupLetter(i);
          const isBase = g === baseline;
          const lines = g.kind === "output" ? g.sample.split("\n").filter((l) => l.trim() !== "").slice(0, 3) : [];
          const all = g.serverIds.map(names);
          return (
            <article key={g.key} className={`bc-card${filter === g.key ? " bc-active" : ""}`} data-group={letter}>
              <button type="button" className="bc-main" data-tip={t("batch.batchView.showOnlyGroup")} aria-pressed={filter === g.key}
                onClick={() => onFilter(filter === g.key ? null : g.key)}>
                <strong className="bc-letter">{letter}</strong>
                <span>{t("batch.batchView.serverCount", { count: g.serverIds.length })}</span>
                <span>{g.kind === "output" ? t("batch.batchView.exitCodeValue", { code: g.exitCode ?? "-" }) : t(KIND_KEYS[g.kind])}</span>
              </button>
              {isBase && <span className="badge tone-accent">{t("batch.batchView.baselineBadge")}</span>}
              {!isBase && baseline && g.kind === "output" && <span className="badge tone-warning">{t("batch.batchView.differsBadge")}</span>}
              <div className="bc-sample bv-mono">
                {g.kind === "output"
                  ? (lines.length > 0 ? lines.map((l, n) => <div key={n} data-tip={l}>{l}</div>) : <div className="muted">{t("batch.batchView.noOutput")}</div>)
                  : <div>{groupText(g, t)}</div>}
              </div>
              <div className="bc-names muted" data-tip={all.join(", ")}>
                {all.slice(0, 3).join(", ")}{all.length > 3 ? t("batch.batchView.groupMore", { count: all.length - 3 }) : ""}
              </div>
              <div className="bc-actions">
                {g.kind === "output" && !isBase && (
                  <button type="button" className="button" onClick={() => onBaseline(g.key)}>{t("batch.batchView.setBaseline")}</button>
                )}
                <button type="button" className="button" data-tip={t("batch.batchView.nextOnGroupTip")} onClick={() => onNext(g)}>
                  {t("batch.batchView.nextOnGroup")}
                </button>
                {g.kind === "output" && !isBase && baseline && (
                  <button type="button" className="button" onClick={() => onDiff(g)}>{t("batch.batchView.diffFromBaseline")}</button>
                )}
                <label>
                  <input type="checkbox" checked={picks.includes(g.key)} aria-label={t("batch.batchView.pickGroupAria", { letter })}
                    onChange={() => onPick(g.key)} />
                </label>
              </div>
            </article>
          );
        })}
      </div>
    </section>
  );
}
