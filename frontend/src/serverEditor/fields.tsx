import { useEffect, useId, useState, type ReactNode } from "react";
import { Dropdown } from "../ui/Dropdown";
import "./serverEditor.css";

export interface Choice<V extends string | number> {
  readonly value: V;
  readonly label: string;
  readonly disabled?: boolean;
}

/** A labelled control with its description and its problem. */
export function Field(props: { label: string; error?: string | null; note?: ReactNode; field?: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className={`se-field${props.error ? " se-field-invalid" : ""}`} data-field={props.field}>
      <label htmlFor={id}>{props.label}</label>
      {props.children(id)}
      {props.note && <div className="se-note">{props.note}</div>}
      {props.error && <p className="field-error" role="alert">{props.error}</p>}
    </div>
  );
}

export function TextField(props: {
  label: string; value: string; onChange: (v: string) => void; onBlur?: () => void; placeholder?: string;
  error?: string | null; note?: ReactNode; field?: string; type?: string; disabled?: boolean; multiline?: boolean;
}) {
  return (
    <Field label={props.label} error={props.error ?? null} note={props.note} {...(props.field ? { field: props.field } : {})}>
      {(id) => props.multiline ? (
        <textarea id={id} value={props.value} placeholder={props.placeholder} disabled={props.disabled}
          aria-invalid={props.error ? true : undefined} onChange={(e) => props.onChange(e.target.value)} onBlur={props.onBlur} />
      ) : (
        <input id={id} type={props.type ?? "text"} value={props.value} placeholder={props.placeholder} disabled={props.disabled}
          aria-invalid={props.error ? true : undefined} onChange={(e) => props.onChange(e.target.value)} onBlur={props.onBlur} />
      )}
    </Field>
  );
}

export function SelectField<V extends string | number>(props: {
  label: string; value: V; choices: readonly Choice<V>[]; onChange: (v: V) => void; disabled?: boolean;
  note?: ReactNode; error?: string | null; field?: string;
}) {
  return (
    <Field label={props.label} note={props.note} error={props.error ?? null} {...(props.field ? { field: props.field } : {})}>
      {(id) => (
        <Dropdown id={id} value={String(props.value)} disabled={props.disabled}
          onChange={(next) => {
            const picked = props.choices.find((c) => String(c.value) === next);
            if (picked) props.onChange(picked.value);
          }}
          options={props.choices.map((c) => ({ value: String(c.value), label: c.label, ...(c.disabled ? { disabled: true } : {}) }))} />
      )}
    </Field>
  );
}

export function CheckField(props: { label: string; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean; note?: ReactNode }) {
  return (
    <div className="se-check">
      <label>
        <input type="checkbox" checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange(e.target.checked)} />
        {props.label}
      </label>
      {props.note && <div className="se-note">{props.note}</div>}
    </div>
  );
}

/** A number field that gives undefined for an empty text and NaN for one that is no number. */
export function NumberField(props: {
  label: string; value: number | undefined; placeholder?: string; onChange: (v: number | undefined) => void;
  error?: string | null; field?: string; disabled?: boolean; note?: ReactNode;
}) {
  const shown = props.value === undefined || Number.isNaN(props.value) ? "" : String(props.value);
  const [text, setText] = useState(shown);
  // A value set from outside (a preset) replaces the text; the text typed for the same value stays.
  useEffect(() => {
    setText((current) => {
      const t = current.trim();
      const typed = t === "" ? undefined : Number(t);
      return typed === props.value || (Number.isNaN(typed) && Number.isNaN(props.value)) ? current : shown;
    });
  }, [props.value, shown]);
  return (
    <Field label={props.label} error={props.error ?? null} note={props.note} {...(props.field ? { field: props.field } : {})}>
      {(id) => (
        <input id={id} inputMode="numeric" value={text} placeholder={props.placeholder} disabled={props.disabled}
          aria-invalid={props.error ? true : undefined}
          onChange={(e) => {
            setText(e.target.value);
            const t = e.target.value.trim();
            props.onChange(t === "" ? undefined : Number(t));
          }} />
      )}
    </Field>
  );
}

export function Card(props: { title: ReactNode; children: ReactNode }) {
  return (
    <section className="se-card">
      <h3>{props.title}</h3>
      {props.children}
    </section>
  );
}
