import { useEffect, type ReactNode } from "react";
import type { Facade } from "../ipc/facade";
import "./vault.css";

/** A password input with its label; never autocompleted. */
export function PasswordField(props: {
  readonly label: ReactNode;
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly onEnter?: () => void;
  readonly autoFocus?: boolean;
  readonly description?: string;
}) {
  return (
    <label className="field">
      <span>{props.label}</span>
      <input
        type="password"
        autoComplete="off"
        value={props.value}
        autoFocus={props.autoFocus}
        placeholder={props.description}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.nativeEvent.isComposing || !props.onEnter) return;
          e.preventDefault();
          props.onEnter();
        }}
      />
    </label>
  );
}

export function ErrorText({ text }: { readonly text: string | null }) {
  return text ? <p className="vault-error" role="alert">{text}</p> : null;
}

/** Protects the window against screen capture while the calling view is shown; failures are ignored. */
export function useContentProtection(api: Facade): void {
  useEffect(() => {
    void api.win.setContentProtected(true).catch(() => undefined);
    return () => {
      void api.win.setContentProtected(false).catch(() => undefined);
    };
  }, [api]);
}
