import { useMemo } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { BROWSE_PROGRAM, programOptions, type EditorProgram, type ProgramOption } from "./programs";
import { Dropdown } from "../ui/Dropdown";
import "../settings/controls.css";

export interface ProgramSelectProps {
  readonly label: string;
  readonly programs: readonly EditorProgram[];
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly askEveryTime: boolean;
  readonly runnable: boolean;
  readonly browse: () => Promise<EditorProgram | null>;
  readonly onAdded?: (program: EditorProgram) => void;
  readonly onError?: (text: string) => void;
  readonly disabled?: boolean;
}

/** The options a selector offers for a value, as programOptions builds them. */
export function useProgramOptions(programs: readonly EditorProgram[], askEveryTime: boolean, runnable: boolean, keep: string): ProgramOption[] {
  const { t, lang } = useI18n();
  return useMemo(() => programOptions(programs, askEveryTime, runnable, keep, t), [programs, askEveryTime, runnable, keep, t, lang]);
}

/** A program selector; "browse" registers a program chosen in the file chooser. */
export function ProgramSelect(props: ProgramSelectProps) {
  const { label, programs, value, onChange, askEveryTime, runnable, browse, onAdded, onError, disabled } = props;
  const options = useProgramOptions(programs, askEveryTime, runnable, value);
  const shown = options.some((o) => o.value === value && o.value !== BROWSE_PROGRAM) ? value : (options[0]?.value ?? "");
  const pick = (next: string) => {
    if (next !== BROWSE_PROGRAM) {
      onChange(next);
      return;
    }
    browse().then(
      (entry) => {
        if (!entry) return;
        onAdded?.(entry);
        onChange(entry.path);
      },
      (error: unknown) => onError?.(displayError(error)),
    );
  };
  return (
    <Dropdown className="sc-select editor-program-select" aria-label={label} value={shown} disabled={disabled} onChange={pick}
      options={options.map((o) => ({ value: o.value, label: o.label }))} />
  );
}
