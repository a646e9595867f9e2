import type { ReactNode } from "react";
import type { CatalogueServer } from "../frame/catalogue";
import { serverChoices, type Note } from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./keys.css";

/** The error line of a dialog or panel. */
export function ErrorLine({ text }: { readonly text: string | null }) {
  return text ? <p className="keys-error" role="alert">{text}</p> : null;
}

export function Notes({ notes }: { readonly notes: readonly Note[] }) {
  if (notes.length === 0) return null;
  return (
    <ul className="keys-notes">
      {notes.map((n, i) => <li key={i} className={`keys-note keys-note-${n.tone}`}>{n.text}</li>)}
    </ul>
  );
}

/** A password input with its label; never filled in by the browser. */
export function SecretField(props: {
  readonly label: string;
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly onEnter?: () => void;
  readonly autoFocus?: boolean;
  readonly autoComplete?: "off" | "new-password";
  readonly error?: string | null;
}) {
  return (
    <label className="field">
      <span>{props.label}</span>
      <input
        type="password"
        autoComplete={props.autoComplete ?? "off"}
        value={props.value}
        autoFocus={props.autoFocus}
        aria-invalid={props.error ? true : undefined}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.nativeEvent.isComposing || !props.onEnter) return;
          e.preventDefault();
          props.onEnter();
        }}
      />
      {props.error && <span className="field-error">{props.error}</span>}
    </label>
  );
}

export function CheckBox(props: {
  readonly label: string;
  readonly checked: boolean;
  readonly onChange: (on: boolean) => void;
  readonly disabled?: boolean;
  readonly description?: ReactNode;
}) {
  return (
    <div className="keys-check">
      <label>
        <input type="checkbox" checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange(e.target.checked)} />
        {props.label}
      </label>
      {props.description && <div className="keys-muted">{props.description}</div>}
    </div>
  );
}

/** The server choice and user name of a dialog without a fixed target. */
export function TargetFields(props: {
  readonly servers: readonly CatalogueServer[];
  readonly serverLabel: string;
  readonly usernameLabel: string;
  readonly serverId: string;
  readonly username: string;
  readonly onServer: (id: string) => void;
  readonly onUsername: (name: string) => void;
}) {
  return (
    <>
      <label className="field">
        <span>{props.serverLabel}</span>
        <Dropdown value={props.serverId} onChange={props.onServer} options={serverChoices(props.servers).map((c) => ({ value: c.value, label: c.label }))} />
      </label>
      <label className="field">
        <span>{props.usernameLabel}</span>
        <input value={props.username} autoComplete="off" onChange={(e) => props.onUsername(e.target.value)} />
      </label>
    </>
  );
}
