import { useState, type KeyboardEvent } from "react";
import { useI18n } from "../i18n";
import { chordOfPress } from "../commands/chords";
import "./shortcutsSettings.css";

/** Keys that only modify another; a chord waits for the key they go with. */
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "CapsLock", "Fn", "Dead"]);

export interface ChordRecorderProps {
  /** What the button changes, for assistive technology. */
  readonly label: string;
  /** The pressed chord's problem (a message), or null when it is accepted. */
  readonly check: (chord: string) => string | null;
  readonly onChord: (chord: string) => void;
  /** Told of the last press's problem, or null when a chord was taken or recording ended. */
  readonly onProblem: (problem: string | null) => void;
}

/**
 * A button that, once pressed, takes the next key chord: Escape alone or
 * leaving the button stops without a change.
 */
export function ChordRecorder({ label, check, onChord, onProblem }: ChordRecorderProps) {
  const { t } = useI18n();
  const [recording, setRecording] = useState(false);

  const stop = () => setRecording(false);
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    // The press belongs to the recorder: not to the page's save key nor the dialog's Escape.
    event.preventDefault();
    event.stopPropagation();
    if (event.repeat || MODIFIER_KEYS.has(event.key)) return;
    if (event.key === "Escape" && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey) {
      stop();
      onProblem(null);
      return;
    }
    const chord = chordOfPress(event.nativeEvent);
    const problem = check(chord);
    onProblem(problem);
    if (problem) return;
    stop();
    onChord(chord);
  };

  return (
    <button
      type="button"
      className={`button sk-record${recording ? " sk-recording" : ""}`}
      aria-label={recording ? t("settings.shortcuts.recording") : `${t("settings.shortcuts.record")}: ${label}`}
      aria-pressed={recording}
      {...(recording ? { "data-esc-own": "" } : {})}
      onClick={() => {
        setRecording((r) => !r);
        onProblem(null);
      }}
      onKeyDown={onKeyDown}
      onBlur={() => {
        if (recording) onProblem(null);
        stop();
      }}
    >
      {recording ? t("settings.shortcuts.recording") : t("settings.shortcuts.record")}
    </button>
  );
}
