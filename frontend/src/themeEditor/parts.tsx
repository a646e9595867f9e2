/** The pieces of the theme editor: the theme list, a colour input, the contrast box and a font field. */
import { createContext, useContext, useEffect, useId, useMemo, useState } from "react";
import { useI18n } from "../i18n";
import { isBuiltinThemeId } from "../theme/builtin";
import { parseColor, toHex6 } from "../theme/colors";
import type { Theme } from "../theme/keys";
import { isSafeColor } from "../theme/normalize";
import { contrastChecks, orderedChecks, type Draft, type FontField } from "./draft";
import "./themeEditor.css";

const K = "common.themeEditor.";

const hex6 = (color: string | undefined) => {
  const c = color ? parseColor(color) : null;
  return c ? toHex6(c.r, c.g, c.b) : "#000000";
};

interface ColorInputProps {
  readonly label: string;
  readonly value: string;
  readonly disabled?: boolean;
  readonly onChange: (value: string) => void;
}

/** Told by each colour field whether it holds text that is not a colour (and so did not reach the theme). */
export const ColorProblems = createContext<((field: string, bad: boolean) => void) | null>(null);

/** A swatch with a picker and a text field; the text reaches the theme only when it is a safe colour. */
export function ColorInput({ label, value, disabled, onChange }: ColorInputProps) {
  const { t } = useI18n();
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const invalid = !isSafeColor(text.trim());
  const report = useContext(ColorProblems);
  const field = useId();
  useEffect(() => report?.(field, invalid), [report, field, invalid]);
  useEffect(() => () => report?.(field, false), [report, field]);
  return (
    <span className="te-color-input">
      <input
        type="color"
        className="te-swatch"
        aria-label={t(`${K}colorPickAria`, { label })}
        value={hex6(value)}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
      <input
        type="text"
        className={`te-hex${invalid ? " te-invalid" : ""}`}
        aria-label={t(`${K}colorHexAria`, { label })}
        aria-invalid={invalid}
        value={text}
        disabled={disabled}
        onChange={(e) => {
          setText(e.target.value);
          const trimmed = e.target.value.trim();
          if (isSafeColor(trimmed)) onChange(trimmed);
        }}
      />
      {invalid && <span className="te-color-error" role="alert">{t(`${K}colorInvalid`)}</span>}
    </span>
  );
}

export function ThemeList(props: {
  list: readonly Theme[];
  draft: Draft;
  currentId: string;
  onPick: (theme: Theme) => void;
}) {
  const { t } = useI18n();
  const [search, setSearch] = useState("");
  const query = search.trim().toLowerCase();
  const shown = props.list.filter((th) => query === "" || th.name.toLowerCase().includes(query) || th.id.toLowerCase().includes(query));
  const loadedId = props.draft.unsavedCopy ? null : props.draft.working.id;
  return (
    <div className="te-list-box">
      <input type="search" className="te-search" aria-label={t(`${K}searchAria`)} value={search} onChange={(e) => setSearch(e.target.value)} />
      <ul className="te-list" aria-label={t(`${K}listAria`)}>
        {shown.map((th) => (
          <li key={th.id}>
            <button
              type="button"
              className={`te-list-item${th.id === loadedId ? " te-active" : ""}`}
              aria-current={th.id === loadedId ? "true" : undefined}
              onClick={() => th.id !== loadedId && props.onPick(th)}
            >
              <span className="te-list-name">{th.name}</span>
              {isBuiltinThemeId(th.id) && <span className="badge">{t(`${K}builtInBadge`)}</span>}
              {th.id === props.currentId && <span className="badge">{t(`${K}inUseBadge`)}</span>}
            </button>
          </li>
        ))}
        {props.draft.unsavedCopy && (
          <li>
            <span className="te-list-item te-active" aria-current="true">
              <span className="te-list-name">{props.draft.working.name}</span>
              <span className="badge">{t(`${K}unsavedBadge`)}</span>
            </span>
          </li>
        )}
      </ul>
    </div>
  );
}

export function ContrastBox({ theme }: { theme: Theme }) {
  const { t } = useI18n();
  const pairs = useMemo(() => contrastChecks(theme), [theme]);
  const failing = pairs.filter((p) => !p.pass).length;
  return (
    <details className="te-checks" open={failing > 0} aria-label={t(`${K}checksAria`)}>
      <summary>
        {failing > 0 ? t(`${K}checksSummaryWarn`, { count: failing }) : t(`${K}checksSummaryPass`, { count: pairs.length })}
      </summary>
      <ul>
        {orderedChecks(pairs).map((p) => (
          <li key={p.label} className={p.pass ? undefined : "te-check-fail"}>
            {p.label}: {Number.isNaN(p.ratio) ? "-" : p.ratio.toFixed(2)}:1
            {!p.pass && <> — {t(`${K}lowContrast`, { min: p.min })}</>}
          </li>
        ))}
      </ul>
    </details>
  );
}

const FONT_LABELS: Readonly<Record<FontField, readonly [string, string | null, string | null]>> = {
  terminalFamily: ["terminalFont", "terminalFontPlaceholder", null],
  terminalSize: ["terminalFontSize", null, "8~32"],
  terminalLineHeight: ["lineHeight", null, "1.0~2.0"],
  uiFamily: ["uiFont", "uiFontPlaceholder", null],
  uiSize: ["uiFontSize", null, "11~20"],
};

export function FontRow(props: { field: FontField; value: string; error?: string; disabled: boolean; onChange: (value: string) => void }) {
  const { t } = useI18n();
  const [labelKey, placeholderKey, range] = FONT_LABELS[props.field];
  return (
    <label className="te-row">
      <span>
        {t(K + labelKey)}
        {range && <small className="te-hint"> {range}</small>}
      </span>
      <span className="field">
        <input
          type="text"
          value={props.value}
          disabled={props.disabled}
          aria-invalid={props.error !== undefined}
          placeholder={placeholderKey ? t(K + placeholderKey) : undefined}
          onChange={(ev) => props.onChange(ev.target.value)}
        />
        {props.error && <small className="field-error">{t(K + props.error)}</small>}
      </span>
    </label>
  );
}
