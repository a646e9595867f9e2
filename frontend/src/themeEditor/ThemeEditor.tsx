import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { isBuiltinThemeId } from "../theme/builtin";
import type { Theme } from "../theme/keys";
import { effectiveUi } from "../theme/runtime";
import {
  COLOR_GROUPS, copyDraft, currentThemeId, editDraft, FONT_FIELDS, fontFieldErrors, hasUnsaved, importNotice,
  isExtendedKey, loadDraft, readImportResult, regenerate, savedForm, setColor, setCustom, simpleInputsOf, themeOrDefault,
  withFonts, type Brightness, type Draft, type GroupId, type SimpleInputs,
} from "./draft";
import { Miniature } from "./Miniature";
import { ColorInput, ColorProblems, ContrastBox, FontRow, ThemeList } from "./parts";
import "./themeEditor.css";

const K = "common.themeEditor.";

/** The theme channels the editor calls. */
export interface ThemeChannels {
  save(doc: Theme): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  import(): Promise<unknown>;
  export(doc: Theme): Promise<unknown>;
}

export interface ThemeEditorProps {
  /** The window's theme list. */
  readonly list: readonly Theme[];
  /** The settings' "themeId". */
  readonly themeId: unknown;
  readonly visible: boolean;
  readonly channels: ThemeChannels;
  readonly preview: (theme: Theme | null) => void;
  /** Reads "themes:list" again and gives the window's new list. */
  readonly refresh: () => Promise<readonly Theme[]>;
  /** Saves the settings with a new "themeId". */
  readonly apply: (id: string) => Promise<void>;
  readonly onUnsaved: (unsaved: boolean) => void;
  readonly close: () => void;
  readonly confirm: (text: string, kind: "discard" | "delete") => Promise<boolean>;
}

type Panel = GroupId | "fonts";

/** The theme editor: the theme list, the working theme in simple or advanced mode, a live preview and the store actions. */
export function ThemeEditor(props: ThemeEditorProps) {
  const { t } = useI18n();
  const { list, channels } = props;
  const currentId = currentThemeId(props.themeId);
  const [draft, setDraft] = useState<Draft>(() => loadDraft(themeOrDefault(list, currentId)));
  const [mode, setMode] = useState<"simple" | "advanced">("simple");
  const [panel, setPanel] = useState<Panel>("surface");
  const [saveAndApply, setSaveAndApply] = useState(true);
  const [busy, setBusy] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const [focusName, setFocusName] = useState(0);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  // Colour fields whose text is not a colour: the theme still holds their old value.
  const [badColors, setBadColors] = useState<ReadonlySet<string>>(new Set());
  const reportColor = useCallback((field: string, bad: boolean) => setBadColors((set) => {
    if (set.has(field) === bad) return set;
    const next = new Set(set);
    if (bad) next.add(field);
    else next.delete(field);
    return next;
  }), []);

  const shown = useMemo(() => withFonts(draft), [draft]);
  const unsaved = hasUnsaved(draft);
  const builtin = isBuiltinThemeId(draft.working.id);
  const stored = list.find((th) => th.id === draft.working.id);
  const name = draft.working.name.trim();

  const { preview, onUnsaved, refresh } = props;
  useEffect(() => {
    preview(props.visible ? shown : null);
  }, [preview, props.visible, shown]);
  useEffect(() => () => preview(null), [preview]);
  useEffect(() => onUnsaved(unsaved), [onUnsaved, unsaved]);
  useEffect(() => {
    void refresh().catch(() => undefined);
    // Once, when the editor opens.
  }, []);
  useEffect(() => {
    if (focusName === 0) return;
    nameRef.current?.focus();
    nameRef.current?.select();
  }, [focusName]);

  const askDiscard = async () => !hasUnsaved(draftRef.current) || props.confirm(t(`${K}discardConfirm`), "discard");

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setDraft((d) => ({ ...d, error: displayError(e) }));
    } finally {
      setBusy(false);
    }
  };

  const edit = (change: (theme: Theme) => Theme) => setDraft((d) => editDraft(d, list, change));
  const editSimple = (patch: Partial<SimpleInputs>) =>
    setDraft((d) => {
      const inputs = { ...d.simple, ...patch };
      return { ...editDraft(d, list, (th) => regenerate(th, inputs)), simple: inputs };
    });

  const pick = async (theme: Theme) => {
    if (await askDiscard()) setDraft(loadDraft(theme));
  };

  const save = () => {
    if (name === "") {
      setDraft((d) => ({ ...d, error: t(`${K}nameRequired`) }));
      return;
    }
    if (badColors.size > 0) {
      setDraft((d) => ({ ...d, notice: null, error: t(`${K}colorsInvalid`) }));
      return;
    }
    const working = { ...withFonts(draft), name };
    void run(async () => {
      await channels.save(savedForm(working));
      const fresh = await refresh();
      const saved = fresh.find((th) => th.id === working.id) ?? working;
      setDraft(loadDraft(saved));
      if (saveAndApply) await props.apply(saved.id);
      setDraft((d) => ({ ...d, notice: t(saveAndApply ? `${K}savedApplied` : `${K}saved`, { name: saved.name }) }));
    });
  };

  const canRename = !draft.unsavedCopy && !builtin && stored !== undefined && name !== "" && name !== stored.name;
  const rename = () => {
    if (!stored) return;
    void run(async () => {
      await channels.save(savedForm({ ...stored, name }));
      await refresh();
      setDraft((d) => ({ ...d, snapshot: { ...d.snapshot, name }, notice: t(`${K}renamed`, { name }) }));
    });
  };

  const canDelete = !builtin && !draft.unsavedCopy;
  const remove = async () => {
    const id = draft.working.id;
    if (!(await props.confirm(t(`${K}deleteConfirm`, { name: draft.snapshot.name }), "delete"))) return;
    await run(async () => {
      await channels.remove(id);
      const fresh = await refresh();
      let current = currentId;
      if (id === currentId) {
        await props.apply("varnhelm-dark");
        current = "varnhelm-dark";
      }
      setDraft({ ...loadDraft(themeOrDefault(fresh, current)), notice: t(`${K}deleted`) });
    });
  };

  const duplicate = async () => {
    if (!(await askDiscard())) return;
    setDraft((d) => copyDraft(d, withFonts(d), list, t(`${K}duplicated`, { name: d.working.name })));
    setFocusName((n) => n + 1);
  };

  const importThemes = () =>
    run(async () => {
      const outcome = readImportResult(await channels.import());
      if (!outcome) return;
      const fresh = await refresh();
      const first = outcome.firstId === null ? undefined : fresh.find((th) => th.id === outcome.firstId);
      const load = first !== undefined && (await askDiscard());
      setDraft((d) => ({ ...(load ? loadDraft(first) : d), notice: importNotice(outcome), importErrors: outcome.errors }));
    });

  const exportTheme = () => {
    const doc = savedForm(withFonts(draft));
    doc.name = name || doc.id;
    void run(async () => {
      const path = await channels.export(doc);
      if (typeof path === "string") setDraft((d) => ({ ...d, notice: t(`${K}exportedTo`, { path }) }));
    });
  };

  const close = async () => {
    if (!(await askDiscard())) return;
    onUnsaved(false);
    props.close();
  };

  const setKind = (appearance: Brightness) => {
    if (mode === "simple") editSimple({ brightness: appearance });
    else edit((th) => ({ ...th, appearance }));
  };

  const e = effectiveUi(shown);
  const group = COLOR_GROUPS.find((g) => g.id === panel);
  const fontErrors = fontFieldErrors(draft.fonts);

  return (
    <ColorProblems.Provider value={reportColor}>
    <div className="te-root" aria-label={t(`${K}title`)}>
      <aside className="te-side">
        <ThemeList list={list} draft={draft} currentId={currentId} onPick={(th) => void pick(th)} />
        <div className="te-list-actions">
          <button type="button" className="button" disabled={busy} data-tip={t(`${K}duplicateTitle`)} onClick={() => void duplicate()}>{t(`${K}newButton`)}</button>
          <button type="button" className="button" disabled={busy || !canRename} data-tip={t(`${K}renameTitle`)} onClick={rename}>{t("common.action.rename")}</button>
          <button type="button" className="button" disabled={busy || !canDelete} onClick={() => void remove()}>{t("common.action.delete")}</button>
          <button type="button" className="button" disabled={busy} data-tip={t(`${K}importTitle`, { app: "Varnhelm" })} onClick={() => void importThemes()}>{t(`${K}importButton`)}</button>
          <button type="button" className="button" disabled={busy} data-tip={t(`${K}exportTitle`)} onClick={exportTheme}>{t(`${K}exportButton`)}</button>
        </div>
      </aside>

      <section className="te-main">
        <header className="te-head">
          <h2>{t(`${K}title`)}</h2>
          <button type="button" className="dialog-close" aria-label={t(`${K}closeAria`)} onClick={() => void close()}>×</button>
        </header>
        {draft.notice && <p className="te-notice" role="status">{draft.notice}</p>}
        {draft.error && <p className="te-error" role="alert">{draft.error}</p>}
        {draft.importErrors.length > 0 && (
          <div className="te-error" role="alert">
            <strong>{t(`${K}importFailedTitle`)}</strong>
            <ul>{draft.importErrors.map((err) => <li key={err}>{err}</li>)}</ul>
          </div>
        )}

        <div className="te-fields">
          <label className="field">
            {t(`${K}nameLabel`)}
            <input
              ref={nameRef}
              type="text"
              value={draft.working.name}
              onChange={(ev) => {
                const value = ev.target.value;
                setDraft((d) => ({ ...d, working: { ...d.working, name: value }, error: null }));
              }}
            />
          </label>
          <div className="field">
            <span>{t(`${K}kindLabel`)}</span>
            <div className="te-segmented" role="group" aria-label={t(`${K}kindLabel`)}>
              {(["dark", "light"] as const).map((a) => (
                <button key={a} type="button" aria-pressed={shown.appearance === a} onClick={() => setKind(a)}>
                  {t(a === "dark" ? `${K}kindDark` : `${K}kindLight`)}
                </button>
              ))}
            </div>
          </div>
          <div className="field">
            <span>{t(`${K}modeLabel`)}</span>
            <div className="te-segmented" role="group" aria-label={t(`${K}modeLabel`)}>
              <button
                type="button"
                aria-pressed={mode === "simple"}
                onClick={() => {
                  if (mode !== "simple") setDraft((d) => ({ ...d, simple: simpleInputsOf(withFonts(d)) }));
                  setMode("simple");
                }}
              >
                {t(`${K}modeSimple`)}
              </button>
              <button type="button" aria-pressed={mode === "advanced"} onClick={() => setMode("advanced")}>{t(`${K}modeAdvanced`)}</button>
            </div>
          </div>
        </div>

        {mode === "simple" ? (
          <div className="te-simple">
            <h3>{t(`${K}simpleHeading`)}</h3>
            <p className="te-help">{t(`${K}simpleHelp`)}</p>
            <label className="te-row">
              <span>{t(`${K}background`)}</span>
              <ColorInput label={t(`${K}background`)} value={draft.simple.background} onChange={(v) => editSimple({ background: v })} />
            </label>
            <label className="te-row">
              <span>{t(`${K}accent`)}</span>
              <ColorInput label={t(`${K}accent`)} value={draft.simple.accent} onChange={(v) => editSimple({ accent: v })} />
            </label>
            <div className="te-row">
              <span>{t(`${K}brightness`)}</span>
              <div className="te-segmented" role="group" aria-label={t(`${K}brightness`)}>
                <button type="button" aria-pressed={draft.simple.brightness === "dark"} onClick={() => editSimple({ brightness: "dark" })}>{t(`${K}darker`)}</button>
                <button type="button" aria-pressed={draft.simple.brightness === "light"} onClick={() => editSimple({ brightness: "light" })}>{t(`${K}lighter`)}</button>
              </div>
            </div>
          </div>
        ) : (
          <div className="te-advanced">
            <div className="te-tabs" role="tablist" aria-label={t(`${K}groupsAria`)}>
              {COLOR_GROUPS.map((g) => (
                <button key={g.id} type="button" role="tab" aria-selected={panel === g.id} onClick={() => setPanel(g.id)}>{t(g.titleKey)}</button>
              ))}
              <button type="button" role="tab" aria-selected={panel === "fonts"} onClick={() => setPanel("fonts")}>{t(`${K}fontTab`)}</button>
            </div>
            {group && (
              <div className="te-group" role="tabpanel">
                {group.id !== "terminal" && group.tokens.some((tk) => isExtendedKey(tk.key)) && <p className="te-help">{t(`${K}autoHelp`)}</p>}
                {group.tokens.map((tk) => {
                  const terminal = group.id === "terminal";
                  const label = terminal ? t(`${K}terminalToken`, { name: t(tk.labelKey) }) : t(tk.labelKey);
                  const extended = !terminal && isExtendedKey(tk.key);
                  const auto = extended && shown.ui[tk.key] === undefined;
                  const value = terminal ? shown.terminal[tk.key] : e[tk.key];
                  return (
                    <div key={tk.key} className="te-row" data-token={tk.key}>
                      <span className="te-token">
                        {label}
                        {tk.hintKey && <small className="te-hint">{t(tk.hintKey)}</small>}
                      </span>
                      {extended && (
                        <span className="te-auto">
                          {auto && <span className="badge">{t(`${K}auto`)}</span>}
                          <label>
                            <input
                              type="checkbox"
                              role="switch"
                              aria-label={t(`${K}explicit`)}
                              checked={!auto}
                              onChange={(ev) => edit((th) => setCustom(th, tk.key, ev.target.checked))}
                            />
                            {t(`${K}explicit`)}
                          </label>
                        </span>
                      )}
                      <ColorInput label={label} value={value ?? ""} disabled={auto} onChange={(v) => edit((th) => setColor(th, tk.key, v, terminal))} />
                    </div>
                  );
                })}
              </div>
            )}
            {panel === "fonts" && (
              <div className="te-group" role="tabpanel">
                <label className="te-row">
                  <input
                    type="checkbox"
                    role="switch"
                    checked={draft.fontsIncluded}
                    onChange={(ev) => {
                      const on = ev.target.checked;
                      setDraft((d) => ({ ...d, fontsIncluded: on }));
                    }}
                  />
                  {t(`${K}fontToggle`)}
                </label>
                <p className="te-help">{t(`${K}fontHelp`)}</p>
                {FONT_FIELDS.map((field) => (
                  <FontRow
                    key={field}
                    field={field}
                    value={draft.fonts[field]}
                    error={fontErrors[field]}
                    disabled={!draft.fontsIncluded}
                    onChange={(v) => setDraft((d) => ({ ...d, fonts: { ...d.fonts, [field]: v } }))}
                  />
                ))}
                <p className="te-help">{t(`${K}fontNameRule`, { chars: '; { } < > \\' })}</p>
              </div>
            )}
          </div>
        )}

        <footer className="te-actions">
          <label className="te-inline">
            <input type="checkbox" checked={saveAndApply} onChange={(ev) => setSaveAndApply(ev.target.checked)} />
            {t(`${K}saveAndApply`)}
          </label>
          <button type="button" className="button" onClick={() => void close()}>{t(unsaved ? "common.action.cancel" : "common.action.close")}</button>
          <button type="button" className="button button-primary" disabled={!unsaved || busy} onClick={save}>{t(`${K}saveButton`)}</button>
        </footer>
      </section>

      <aside className="te-preview">
        <p className="te-help">{t(`${K}previewHelp`)}</p>
        <Miniature theme={shown} />
        <ContrastBox theme={shown} />
      </aside>
    </div>
    </ColorProblems.Provider>
  );
}
