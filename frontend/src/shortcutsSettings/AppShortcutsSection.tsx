import { useState } from "react";
import { translate, useI18n } from "../i18n";
import { displayChord, parseChord } from "../commands/chords";
import {
  checkChord, findClashes, hasCustomBindings, readKeybindings, REBINDABLE, resetAllBindings, resetBinding, resolveBinding,
  setBinding, SHORTCUT_GROUPS, type Clash, type Keybindings, type RebindableShortcut,
} from "../commands/shortcuts";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Button } from "../settings/controls";
import type { Settings } from "../settings/edit";
import { ChordRecorder } from "./ChordRecorder";
import "../settingsPanes/settingsPanes.css";
import "./shortcutsSettings.css";

const S = "settings.shortcuts.";
const rowId = (item: RebindableShortcut) => `shortcut.${item.key}`;
const labelOf = (key: string) => translate(`shell.shortcut.${key}`);

type Which = "keys" | "terminalKeys";

/** The go-to-tab chord as users read it: its last digit stands for every digit. */
function shownChord(item: RebindableShortcut, chord: string, mac: boolean): string {
  const text = displayChord(chord, mac);
  return item.key === "tabGoto" ? text.replace(/[0-9]$/, "1–9") : text;
}

/** The problem of a chord recorded for an entry, as a message; null when it is accepted. */
function chordProblem(item: RebindableShortcut, which: Which, chord: string, mac: boolean): string | null {
  const forTerminal = which === "terminalKeys" || item.terminalOnly === true || item.group === "terminal";
  const problem = checkChord(chord, { mac, forTerminal });
  if (problem) return translate(problem);
  if (item.key === "tabGoto" && !/^[1-9]$/.test(parseChord(chord)?.key ?? "")) return translate(`${S}needsDigit`);
  return null;
}

/** The clashes an entry is part of, as messages naming the other entries. */
function clashTexts(item: RebindableShortcut, clashes: readonly Clash[], mac: boolean): string[] {
  return clashes
    .filter((c) => c.keys.includes(item.key))
    .map((c) => translate(c.scope === "terminal" ? `${S}clashTerminal` : `${S}clash`, {
      labels: c.keys.filter((k) => k !== item.key).map(labelOf).join("·"),
      chord: displayChord(c.chord, mac),
    }));
}

const withBindings = (bindings: Keybindings) => (settings: Settings): Settings => ({ ...settings, keybindings: bindings });

/** Settings > Shortcuts: every rebindable command's chord, recorded anew, checked for clashes and reset. */
export function AppShortcutsSection() {
  const { t } = useI18n();
  const { values, update, matches, platform } = useSettings();
  const mac = platform === "darwin";
  const bindings = readKeybindings(values.keybindings);
  const clashes = findClashes(bindings, mac);
  const change = (next: (current: Keybindings) => Keybindings) =>
    update((s) => withBindings(next(readKeybindings(s.keybindings)))(s));

  return (
    <SettingsSection
      category="shortcuts"
      groupKey="settings.group.appShortcuts"
      description={
        <span className="sk-intro">
          <span>{t(`${S}intro`)}</span>
          <Button disabled={!hasCustomBindings(bindings)} onClick={() => change(resetAllBindings)}>{t(`${S}resetAll`)}</Button>
        </span>
      }
    >
      {SHORTCUT_GROUPS.map((group) => {
        const items = REBINDABLE.filter((r) => r.group === group);
        if (matches && !items.some((r) => matches.has(rowId(r)))) return null;
        return (
          <div key={group} className="sk-group" role="group" aria-label={t(`shell.shortcutGroup.${group}`)}>
            <h4>{t(`shell.shortcutGroup.${group}`)}</h4>
            {items.map((item) => (
              <ShortcutRow key={item.key} item={item} bindings={bindings} clashes={clashes} mac={mac} change={change} />
            ))}
          </div>
        );
      })}
    </SettingsSection>
  );
}

interface ShortcutRowProps {
  readonly item: RebindableShortcut;
  readonly bindings: Keybindings;
  readonly clashes: readonly Clash[];
  readonly mac: boolean;
  readonly change: (next: (current: Keybindings) => Keybindings) => void;
}

function ShortcutRow({ item, bindings, clashes, mac, change }: ShortcutRowProps) {
  const { t } = useI18n();
  const [problem, setProblem] = useState<string | null>(null);
  const label = labelOf(item.key);
  const shortcut = resolveBinding(item, bindings);
  const customised = item.key in bindings || `${item.key}Terminal` in bindings;
  const showTerminal = item.defaults?.terminalKeys !== undefined || `${item.key}Terminal` in bindings;
  const warnings = clashTexts(item, clashes, mac);
  const defaults = [item.defaults?.keys, item.defaults?.terminalKeys].filter((c): c is string => !!c);

  const reset = (
    <Button disabled={!customised} onClick={() => { setProblem(null); change((b) => resetBinding(b, item)); }}>{t(`${S}reset`)}</Button>
  );
  // One grid row per chord: caption, chord, Change, Remove and, on the first, Reset.
  const chordLine = (which: Which, chord: string, caption?: string) => (
    <>
      <span className="sk-caption">{caption}</span>
      {chord !== "" ? <kbd className="sk-chord">{shownChord(item, chord, mac)}</kbd> : <span className="sk-none">{t(`${S}none`)}</span>}
      <ChordRecorder
        label={caption ? `${label} (${caption})` : label}
        check={(c) => chordProblem(item, which, c, mac)}
        onChord={(c) => change((b) => setBinding(b, item, which, c))}
        onProblem={setProblem}
      />
      <Button disabled={chord === ""} onClick={() => change((b) => setBinding(b, item, which, ""))}>{t(`${S}remove`)}</Button>
      {which === "keys" ? reset : <span />}
    </>
  );

  return (
    <SettingRow
      id={rowId(item)}
      description={customised && defaults.length > 0
        ? t(`${S}defaultWas`, { chord: defaults.map((c) => shownChord(item, c, mac)).join(" / ") })
        : undefined}
    >
      <span className="sp-stack sk-control">
        <span className="sk-chords">
          {chordLine("keys", shortcut?.keys ?? "")}
          {showTerminal && chordLine("terminalKeys", shortcut?.terminalKeys ?? "", t(`${S}inTerminal`))}
        </span>
        {problem && <small className="sp-error" role="alert">{problem}</small>}
        {warnings.map((w) => <small key={w} className="sp-warning sk-clash">{w}</small>)}
      </span>
    </SettingRow>
  );
}
