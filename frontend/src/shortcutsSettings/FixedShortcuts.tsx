import { useI18n } from "../i18n";
import { displayChord } from "../commands/chords";
import { SettingRow, useSettings } from "../settings/SettingsContext";
import "./shortcutsSettings.css";

const S = "settings.shortcuts.fixed.";

/** Keys the program keeps for itself or leaves to the system; no binding can take them. */
const FIXED: readonly { readonly chords: readonly string[]; readonly what: string; readonly on?: "mac" | "other" }[] = [
  { chords: ["Mod+C", "Mod+X", "Mod+V"], what: "editing" },
  { chords: ["Mod+A"], what: "selectAll" },
  { chords: ["Mod+Z", "Mod+Y"], what: "undo" },
  { chords: ["Ctrl+Shift+C", "Ctrl+Shift+V"], what: "terminalCopy" },
  { chords: ["Mod+S"], what: "saveSettings" },
  { chords: ["Escape"], what: "close" },
  { chords: ["Enter", "Shift+Enter", "F3"], what: "findNext" },
  { chords: ["Mod+Enter"], what: "pasteDialog" },
  { chords: ["Alt+F4"], what: "closeWindow", on: "other" },
  { chords: ["Meta+Q"], what: "quit", on: "mac" },
];

/** The row of fixed shortcuts: shown as they are, with nothing to change. */
export function FixedShortcutsRow() {
  const { t } = useI18n();
  const { platform } = useSettings();
  const mac = platform === "darwin";
  const shown = FIXED.filter((f) => f.on === undefined || (f.on === "mac") === mac);
  return (
    <SettingRow id="shortcuts.fixed" description={t(`${S}description`)}>
      <table className="sk-fixed">
        <tbody>
          {shown.map((f) => (
            <tr key={f.what}>
              <td>{f.chords.map((c) => <kbd key={c}>{displayChord(c, mac)}</kbd>)}</td>
              <td>{t(`${S}${f.what}`)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </SettingRow>
  );
}
