/**
 * The theme editor's working copy as pure steps: loading, copies of built-in
 * themes, colour edits with the keys that follow them, the simple mode's
 * generator inputs, fonts from their text fields, unsaved-change tracking and
 * the contrast checks.
 */
import { translate } from "../i18n";
import { BUILTIN_THEMES, FORMER_IDS, isBuiltinThemeId } from "../theme/builtin";
import { contrastRatio, mix, overlay, parseColor, toHex6 } from "../theme/colors";
import { HOUSE_DARK } from "../theme/house";
import { EXTENDED_KEYS, TERMINAL_KEYS, type Theme, type ThemeFont } from "../theme/keys";
import { isSafeFontFamily, sanitizeThemeFont } from "../theme/normalize";
import { simplePalette } from "../theme/palette";
import { effectiveUi } from "../theme/runtime";

export type Brightness = "dark" | "light";

export interface SimpleInputs {
  readonly background: string;
  readonly accent: string;
  readonly brightness: Brightness;
}

export const FONT_FIELDS = ["terminalFamily", "terminalSize", "terminalLineHeight", "uiFamily", "uiSize"] as const;
export type FontField = (typeof FONT_FIELDS)[number];
export type FontFields = Readonly<Record<FontField, string>>;

export interface Draft {
  readonly working: Theme;
  readonly snapshot: Theme;
  /** The working theme is a copy that the store does not hold yet. */
  readonly unsavedCopy: boolean;
  readonly fontsIncluded: boolean;
  readonly fonts: FontFields;
  readonly simple: SimpleInputs;
  readonly notice: string | null;
  readonly error: string | null;
  readonly importErrors: readonly string[];
}

const clone = (theme: Theme): Theme => structuredClone(theme);

/** The settings' theme id in its current form. */
export function currentThemeId(themeId: unknown): string {
  if (typeof themeId !== "string" || themeId === "") return "varnhelm-dark";
  return Object.hasOwn(FORMER_IDS, themeId) ? FORMER_IDS[themeId] : themeId;
}

// ---- fonts ----

export function fieldsFromFont(font: ThemeFont | undefined): FontFields {
  const text = (v: string | number | undefined) => (v === undefined ? "" : String(v));
  return {
    terminalFamily: text(font?.terminalFamily),
    terminalSize: text(font?.terminalSize),
    terminalLineHeight: text(font?.terminalLineHeight),
    uiFamily: text(font?.uiFamily),
    uiSize: text(font?.uiSize),
  };
}

const FONT_NUMBERS: Readonly<Record<"terminalSize" | "terminalLineHeight" | "uiSize", readonly [number, number, string]>> = {
  terminalSize: [8, 32, "terminalSizeRange"],
  terminalLineHeight: [1, 2, "lineHeightRange"],
  uiSize: [11, 20, "uiSizeRange"],
};

/** The font object the fields make: blank fields are absent, number fields are read as numbers. */
export function fontFromFields(fields: FontFields): ThemeFont | undefined {
  const raw: Record<string, unknown> = {};
  for (const key of FONT_FIELDS) {
    const text = fields[key];
    if (text.trim() === "") continue;
    raw[key] = key === "terminalFamily" || key === "uiFamily" ? text : Number(text);
  }
  return sanitizeThemeFont(raw);
}

/** The message key of each non-blank field the font rules would drop. */
export function fontFieldErrors(fields: FontFields): Partial<Record<FontField, string>> {
  const errors: Partial<Record<FontField, string>> = {};
  for (const key of FONT_FIELDS) {
    const text = fields[key];
    if (text.trim() === "") continue;
    if (key === "terminalFamily" || key === "uiFamily") {
      if (isSafeFontFamily(text) === undefined) errors[key] = "fontNameInvalid";
      continue;
    }
    const [lo, hi, error] = FONT_NUMBERS[key];
    const n = Number(text);
    if (!(Number.isFinite(n) && n >= lo && n <= hi)) errors[key] = error;
  }
  return errors;
}

/** The working theme plus, when fonts are included, the font object of the fields. */
export function withFonts(draft: Pick<Draft, "working" | "fontsIncluded" | "fonts">): Theme {
  const { font: _dropped, ...rest } = draft.working;
  const font = draft.fontsIncluded ? fontFromFields(draft.fonts) : undefined;
  return font ? { ...rest, font } : rest;
}

/** The document saved or exported: fixed keys, version 2, the font when present. */
export function savedForm(theme: Theme): Theme {
  const out: Theme = {
    id: theme.id,
    name: theme.name,
    version: 2,
    extends: theme.extends,
    appearance: theme.appearance,
    ui: theme.ui,
    terminal: theme.terminal,
  };
  if (theme.font) out.font = theme.font;
  return out;
}

export function hasUnsaved(draft: Draft): boolean {
  return draft.unsavedCopy || JSON.stringify(savedForm(withFonts(draft))) !== JSON.stringify(savedForm(draft.snapshot));
}

// ---- loading and copies ----

function hex6(color: string | undefined, fallback: string): string {
  const c = typeof color === "string" ? parseColor(color) : null;
  return c ? toHex6(c.r, c.g, c.b) : fallback;
}

/** The simple mode's inputs as the theme stands. */
export function simpleInputsOf(theme: Theme): SimpleInputs {
  const e = effectiveUi(theme);
  return {
    background: hex6(e.surface2, HOUSE_DARK.ui.surface2),
    accent: hex6(e.accent, HOUSE_DARK.ui.focusRing),
    brightness: theme.appearance === "light" ? "light" : "dark",
  };
}

export function loadDraft(theme: Theme): Draft {
  return {
    working: clone(theme),
    snapshot: clone(theme),
    unsavedCopy: false,
    fontsIncluded: theme.font !== undefined,
    fonts: fieldsFromFont(theme.font),
    simple: simpleInputsOf(theme),
    notice: null,
    error: null,
    importErrors: [],
  };
}

/** The editor's id for a new copy: a lower-case form of at most 48 characters, numbered until it is free. */
export function copyId(wanted: string, list: readonly Theme[]): string {
  const base =
    wanted
      .toLowerCase()
      .replace(/[^a-z0-9_-]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 48) || "theme";
  const taken = (id: string) => list.some((t) => t.id === id) || isBuiltinThemeId(id);
  if (!taken(base)) return base;
  for (let n = 2; ; n++) if (!taken(`${base}-${n}`)) return `${base}-${n}`;
}

/** The working theme becomes an unsaved copy of `source`, shown with the notice. */
export function copyDraft(draft: Draft, source: Theme, list: readonly Theme[], notice: string): Draft {
  const copy: Theme = {
    ...clone(source),
    id: copyId(`${source.id}-copy`, list),
    name: translate("common.themeEditor.copyName", { name: source.name }).slice(0, 60),
    extends: source.extends,
  };
  return { ...draft, working: copy, snapshot: clone(copy), unsavedCopy: true, notice };
}

/** Every change goes through here: a built-in theme is copied first and the change lands on the copy. */
export function editDraft(draft: Draft, list: readonly Theme[], change: (theme: Theme) => Theme): Draft {
  let next = draft;
  if (isBuiltinThemeId(draft.working.id)) {
    next = copyDraft(draft, draft.working, list, translate("common.themeEditor.builtInForked", { name: draft.working.name }));
  }
  return { ...next, working: change(clone(next.working)), error: null };
}

// ---- colours ----

export const TERMINAL_KEY_SET: ReadonlySet<string> = new Set(TERMINAL_KEYS);
const EXTENDED: ReadonlySet<string> = new Set(EXTENDED_KEYS.map(([key]) => key));

/** Keys that can be automatic: derived while the theme lacks them. */
export const isExtendedKey = (key: string) => EXTENDED.has(key);

/** The classic keys each finer key keeps in step. */
const MIRRORS: Readonly<Record<string, readonly string[]>> = {
  surface1: ["bgSidebar", "tabBg"],
  surface2: ["bg", "tabActiveBg"],
  surface3: ["bgElevated"],
  field: ["inputBg"],
  line: ["border"],
  text1: ["text"],
  text2: ["textMuted"],
  onAccent: ["accentText"],
};

/** One token set to a colour, with the keys that follow it. */
export function setColor(theme: Theme, token: string, value: string, terminal: boolean): Theme {
  if (terminal) return { ...theme, terminal: { ...theme.terminal, [token]: value } };
  const e = effectiveUi(theme);
  const old = e[token];
  const ui = { ...theme.ui, [token]: value };
  const out: Theme = { ...theme, ui };
  if (token === "accent" || token === "focusRing") {
    for (const key of ["accent", "focusRing", "info"]) {
      if (key !== token && theme.ui[key] === old) ui[key] = value;
    }
  }
  if (token === "accent") {
    const selected = parseColor(e.selected ?? "");
    if (selected && selected.a !== 1 && e.selected === overlay(old, selected.a)) ui.selected = overlay(value, selected.a);
    if (theme.terminal.cursor === old) out.terminal = { ...theme.terminal, cursor: value };
  }
  for (const mirror of MIRRORS[token] ?? []) ui[mirror] = value;
  out.version = 2;
  return out;
}

/** "Custom" on writes the derived value; off removes the key so it is derived again. */
export function setCustom(theme: Theme, key: string, on: boolean): Theme {
  const ui = { ...theme.ui };
  if (on) ui[key] = effectiveUi(theme)[key];
  else delete ui[key];
  return { ...theme, ui };
}

/** The simple mode's generator applied to the working theme. */
export function regenerate(theme: Theme, inputs: SimpleInputs): Theme {
  const p = simplePalette(inputs.background, inputs.accent, inputs.brightness, theme.id, theme.name);
  return { ...theme, version: 2, appearance: p.appearance, ui: p.ui, terminal: p.terminal };
}

// ---- groups ----

export type GroupId = "surface" | "text" | "accent" | "status" | "env" | "compare" | "terminal";

export interface Token {
  readonly key: string;
  readonly labelKey: string;
  readonly hintKey?: string;
}

const E = "settings.themeEditor.";
const tok = (key: string, label: string, hint?: string): Token => ({ key, labelKey: E + label, ...(hint ? { hintKey: E + hint } : {}) });
const capital = (key: string) => key[0].toUpperCase() + key.slice(1);

export const COLOR_GROUPS: readonly { readonly id: GroupId; readonly titleKey: string; readonly tokens: readonly Token[] }[] = [
  {
    id: "surface",
    titleKey: `${E}groupSurface`,
    tokens: [
      tok("surface0", "tokenSurface0"), tok("surface1", "tokenSurface1"), tok("surface2", "tokenSurface2"),
      tok("panel", "tokenPanel", "hintPanel"), tok("edge", "tokenEdge", "hintEdge"), tok("listHead", "tokenListHead", "hintListHead"),
      tok("listStripe", "tokenListStripe", "hintListStripe"), tok("surface3", "tokenSurface3"), tok("field", "tokenField"),
      tok("line", "tokenLine"), tok("lineStrong", "tokenLineStrong"),
    ],
  },
  { id: "text", titleKey: `${E}groupText`, tokens: ["text1", "text2", "text3"].map((k) => tok(k, `token${capital(k)}`)) },
  { id: "accent", titleKey: `${E}groupAccent`, tokens: ["accent", "onAccent", "focusRing", "selected", "hover"].map((k) => tok(k, `token${capital(k)}`)) },
  { id: "status", titleKey: `${E}groupStatus`, tokens: ["danger", "warning", "success", "info"].map((k) => tok(k, `token${capital(k)}`)) },
  { id: "env", titleKey: `${E}groupEnv`, tokens: ["envProd", "envStage", "envDev", "envTest"].map((k) => tok(k, `token${capital(k)}`)) },
  { id: "compare", titleKey: `${E}groupCompare`, tokens: ["diffOnly", "diffSize", "diffNewer", "diffType"].map((k) => tok(k, `token${capital(k)}`)) },
  { id: "terminal", titleKey: `${E}groupTerminal`, tokens: TERMINAL_KEYS.map((k) => tok(k, `term${capital(k)}`)) },
];

// ---- contrast ----

export interface ContrastPair {
  readonly label: string;
  readonly ratio: number;
  readonly min: number;
  readonly pass: boolean;
}

const TEXTS: readonly (readonly [string, number, string])[] = [
  ["text1", 4.5, `${E}tokenText1`],
  ["text2", 4.5, `${E}tokenText2`],
  ["text3", 3, `${E}pairMutedText`],
];
const SURFACES: readonly (readonly [string, string])[] = [
  ["surface0", `${E}pairTitleBar`],
  ["surface1", `${E}pairSidebar`],
  ["surface2", `${E}pairMain`],
  ["surface3", `${E}pairDialog`],
  ["field", `${E}tokenField`],
];

function pair(label: string, fg: string, bg: string, min: number): ContrastPair {
  const ratio = contrastRatio(fg, bg);
  return { label, ratio, min, pass: ratio >= min };
}

/** The 21 readability pairs of a theme, in their fixed order. */
export function contrastChecks(theme: Theme): ContrastPair[] {
  const e = effectiveUi(theme);
  const out: ContrastPair[] = [];
  for (const [text, min, textLabel] of TEXTS) {
    for (const [surface, surfaceLabel] of SURFACES) {
      out.push(pair(translate(`${E}pairText`, { text: translate(textLabel), surface: translate(surfaceLabel) }), e[text], e[surface], min));
    }
  }
  out.push(pair(translate(`${E}pairOnAccent`), e.onAccent, e.accent, 4.5));
  for (const env of ["envProd", "envStage", "envDev", "envTest"]) {
    const label = translate(`${E}pairEnvBadge`, { env: translate(`${E}token${capital(env)}`) });
    out.push(pair(label, mix(e[env], e.text1, 65, 35), mix(e.surface1, e[env], 86, 14), 4.5));
  }
  out.push(pair(translate(`${E}pairTerminal`), theme.terminal.foreground, theme.terminal.background, 4.5));
  return out;
}

/** Failing pairs first, each side in the fixed order. */
export const orderedChecks = (pairs: readonly ContrastPair[]) => [...pairs.filter((p) => !p.pass), ...pairs.filter((p) => p.pass)];

// ---- import results ----

export interface ImportOutcome {
  readonly firstId: string | null;
  readonly imported: number;
  readonly errors: readonly string[];
}

/** What "themes:import" answered: null when the user cancelled. */
export function readImportResult(value: unknown): ImportOutcome | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as { imported?: unknown; errors?: unknown };
  const imported = Array.isArray(r.imported) ? r.imported : [];
  const errors = Array.isArray(r.errors) ? r.errors.filter((e): e is string => typeof e === "string") : [];
  const first = imported[0] as { id?: unknown } | undefined;
  return { firstId: typeof first?.id === "string" ? first.id : null, imported: imported.length, errors };
}

export function importNotice(outcome: ImportOutcome): string {
  const text = translate("common.themeEditor.importedCount", { count: outcome.imported });
  return outcome.errors.length > 0 ? `${text} ${translate("common.themeEditor.importFailedCount", { count: outcome.errors.length })}` : text;
}

/** The theme of the list with the id, else the first built-in. */
export function themeOrDefault(list: readonly Theme[], id: string): Theme {
  return list.find((t) => t.id === id) ?? list.find((t) => t.id === "varnhelm-dark") ?? BUILTIN_THEMES[0];
}
