import { useEffect, useId, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { NumberField, Select, Switch, useChoiceLabel } from "../settings/controls";
import { checkPresetText, OVERRIDE_CONTROLS, type OverrideKey } from "./fields";
import { Dropdown } from "../ui/Dropdown";
import "./terminalSettings.css";
import "../settings/controls.css";

const C = "settings.terminalControls.";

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
      <Dropdown
        className="sc-select"
        aria-label={label}
        value={showCustom ? CUSTOM : value}
        disabled={disabled}
        onChange={(next) => {
          if (next === CUSTOM) {
            setCustom(true);
            setText(isPreset ? "" : value);
          } else {
            setCustom(false);
            setInvalid(false);
            store(next);
          }
        }}
        options={[...presets.map((p) => ({ value: p.value, label: labelOf(p) })), { value: CUSTOM, label: t(`${C}customOption`) }]}
      />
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
