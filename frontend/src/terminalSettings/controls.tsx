import { useEffect, useId, useRef, useState } from "react";
import { useI18n } from "../i18n";
import {
  checkPresetText, numberOnCommit, numberStep, numberWhileTyping, OVERRIDE_CONTROLS, type Choice, type OverrideKey,
} from "./fields";
import "./terminalSettings.css";

const C = "settings.terminalControls.";

function useChoiceLabel(): (choice: Choice) => string {
  const { t } = useI18n();
  return (choice) => (choice.labelKey ? t(choice.labelKey) : (choice.label ?? choice.value));
}

export interface SwitchProps {
  readonly checked: boolean;
  readonly onChange: (on: boolean) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

export function Switch({ checked, onChange, label, disabled }: SwitchProps) {
  return (
    <label className="ts-switch">
      <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="ts-switch-track" aria-hidden="true" />
    </label>
  );
}

export interface SelectProps {
  readonly value: string;
  readonly choices: readonly Choice[];
  readonly onChange: (value: string) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

export function Select({ value, choices, onChange, label, disabled }: SelectProps) {
  const labelOf = useChoiceLabel();
  return (
    <select className="ts-select" aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {choices.map((c) => (
        <option key={c.value} value={c.value}>{labelOf(c)}</option>
      ))}
    </select>
  );
}

export function Segmented({ value, choices, onChange, label, disabled }: SelectProps) {
  const labelOf = useChoiceLabel();
  return (
    <div className="ts-segmented" role="group" aria-label={label}>
      {choices.map((c) => (
        <button
          key={c.value}
          type="button"
          className={`ts-segment${c.value === value ? " ts-segment-on" : ""}`}
          aria-pressed={c.value === value}
          disabled={disabled}
          onClick={() => onChange(c.value)}
        >
          {labelOf(c)}
        </button>
      ))}
    </div>
  );
}

export interface NumberFieldProps {
  readonly value: number;
  readonly min: number;
  readonly max: number;
  readonly step?: number;
  readonly unit?: string;
  readonly onChange: (value: number) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

/**
 * A number entry: a valid number inside the bounds is stored as it is typed;
 * leaving the field restores a text that means nothing and clamps one out of
 * range; the arrow keys step.
 */
export function NumberField({ value, min, max, step = 1, unit, onChange, label, disabled }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(String(value));
  }, [value, editing]);

  const commit = () => {
    setEditing(false);
    const n = numberOnCommit(text, min, max);
    if (n === null) {
      setText(String(value));
      return;
    }
    setText(String(n));
    if (n !== value) onChange(n);
  };

  return (
    <span className="ts-number">
      <input
        type="text"
        inputMode="decimal"
        aria-label={label}
        value={text}
        disabled={disabled}
        onFocus={() => setEditing(true)}
        onBlur={commit}
        onChange={(e) => {
          setEditing(true);
          setText(e.target.value);
          const n = numberWhileTyping(e.target.value, min, max);
          if (n !== null && n !== value) onChange(n);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
            e.preventDefault();
            const base = numberWhileTyping(text, min, max) ?? value;
            const next = numberStep(base, step, e.key === "ArrowUp", e.shiftKey, min, max);
            setText(String(next));
            if (next !== value) onChange(next);
          }
        }}
      />
      {unit && <span className="ts-unit">{unit}</span>}
    </span>
  );
}

const CUSTOM = "\u0000custom";

export interface PresetFieldProps {
  readonly fieldKey: "termType" | "encoding";
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

/** A select of presets with a custom entry whose text is checked as the back end cleans it. */
export function PresetField({ fieldKey, value, onChange, label, disabled }: PresetFieldProps) {
  const { t } = useI18n();
  const spec = OVERRIDE_CONTROLS[fieldKey];
  const presets = spec.kind === "preset" ? spec.presets : [];
  const isPreset = presets.some((p) => p.value === value);
  const [custom, setCustom] = useState(!isPreset);
  const [text, setText] = useState(isPreset ? "" : value);
  const [invalid, setInvalid] = useState(false);
  // A value that this field did not store (an undo, a reload) starts the field afresh.
  const stored = useRef(value);
  useEffect(() => {
    if (value === stored.current) return;
    stored.current = value;
    setCustom(!isPreset);
    setText(isPreset ? "" : value);
    setInvalid(false);
  }, [value, isPreset]);
  const store = (next: string) => {
    stored.current = next;
    onChange(next);
  };
  const errorId = useId();
  const showCustom = custom || !isPreset;
  const labelOf = useChoiceLabel();

  return (
    <span className="ts-preset">
      <select
        className="ts-select"
        aria-label={label}
        value={showCustom ? CUSTOM : value}
        disabled={disabled}
        onChange={(e) => {
          if (e.target.value === CUSTOM) {
            setCustom(true);
            setText(isPreset ? "" : value);
          } else {
            setCustom(false);
            setInvalid(false);
            store(e.target.value);
          }
        }}
      >
        {presets.map((p) => (
          <option key={p.value} value={p.value}>{labelOf(p)}</option>
        ))}
        <option value={CUSTOM}>{t(`${C}customOption`)}</option>
      </select>
      {showCustom && (
        <span className="ts-preset-custom">
          <input
            type="text"
            className="ts-mono"
            aria-label={t(`${C}customInput`, { label })}
            aria-invalid={invalid}
            aria-describedby={invalid ? errorId : undefined}
            placeholder={spec.kind === "preset" ? t(spec.placeholderKey) : undefined}
            value={text}
            disabled={disabled}
            onChange={(e) => {
              setText(e.target.value);
              const check = checkPresetText(fieldKey, e.target.value);
              setInvalid(check.kind === "invalid");
              if (check.kind === "ok" && check.value !== value) store(check.value);
            }}
          />
          {invalid && <small id={errorId} className="field-error">{t(`${C}invalidValue`)}</small>}
        </span>
      )}
    </span>
  );
}

export interface TerminalFieldControlProps {
  readonly fieldKey: OverrideKey;
  readonly value: unknown;
  readonly onChange: (value: unknown) => void;
  readonly label: string;
  readonly disabled?: boolean;
}

/** The control of one terminal key that a server may override, shared by the settings page and the server editor. */
export function TerminalFieldControl({ fieldKey, value, onChange, label, disabled }: TerminalFieldControlProps) {
  const { t } = useI18n();
  const spec = OVERRIDE_CONTROLS[fieldKey];
  switch (spec.kind) {
    case "switch":
      return <Switch checked={value === true} onChange={onChange} label={label} disabled={disabled} />;
    case "select":
      return <Select value={typeof value === "string" ? value : ""} choices={spec.choices} onChange={onChange} label={label} disabled={disabled} />;
    case "preset":
      return (
        <PresetField
          fieldKey={fieldKey as "termType" | "encoding"}
          value={typeof value === "string" ? value : ""}
          onChange={onChange}
          label={label}
          disabled={disabled}
        />
      );
    case "number": {
      const shown = typeof value === "number" && Number.isFinite(value) ? value : (spec.nullShows ?? spec.min);
      return (
        <NumberField
          value={shown}
          min={spec.min}
          max={spec.max}
          step={spec.step}
          unit={spec.unitKey ? t(spec.unitKey) : spec.unit}
          onChange={onChange}
          label={label}
          disabled={disabled}
        />
      );
    }
  }
}
