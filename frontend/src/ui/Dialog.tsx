import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { readDialogSize, resetDialogSize, writeDialogSize, type Size } from "../storage/local";
import { pushLayer } from "./layers";

export interface DialogButton {
  readonly id: string;
  readonly label: string;
  readonly style?: "default" | "primary" | "danger";
  readonly disabled?: boolean;
  /** The button's tool tip. */
  readonly title?: string;
  /** Enter on the focused button does nothing; a click or Space still presses it. */
  readonly ignoreEnter?: boolean;
}

export interface DialogProps {
  readonly title: ReactNode;
  readonly onClose: () => void;
  readonly children?: ReactNode;
  readonly buttons?: readonly DialogButton[];
  readonly onButton?: (id: string) => void;
  /** The button that has the focus when the dialog opens. */
  readonly initialFocus?: string;
  readonly tone?: "default" | "danger";
  readonly size?: "small" | "medium" | "large";
  readonly icon?: "warning";
  /** A resizable dialog remembers its size under this key. */
  readonly sizeKey?: string;
  readonly minSize?: Size;
  readonly className?: string;
}

/**
 * A modal dialog: a layer of the window that Escape and its close control
 * close. While it is open the page behind is inert and Tab cycles inside it;
 * closing gives the focus back to where it was.
 */
export function Dialog(props: DialogProps) {
  const { title, onClose, children, buttons = [], onButton, initialFocus, tone = "default", size = "medium" } = props;
  const { t } = useI18n();
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const [stored] = useState(() =>
    props.sizeKey && props.minSize
      ? readDialogSize(props.sizeKey, props.minSize, { w: window.innerWidth, h: window.innerHeight })
      : undefined,
  );

  const [opener] = useState(() => document.activeElement);
  useEffect(() => pushLayer(() => onCloseRef.current(), opener, box.current, true), [opener]);

  useLayoutEffect(() => {
    const root = box.current;
    if (!root) return;
    const wanted = initialFocus ? root.querySelector<HTMLElement>(`[data-button="${initialFocus}"]`) : null;
    (wanted ?? root.querySelector<HTMLElement>("input, select, textarea, button:not(.dialog-close)") ?? root).focus();
    // Only when the dialog opens.
  }, []);

  useEffect(() => {
    const root = box.current;
    if (!root || !props.sizeKey || typeof ResizeObserver === "undefined") return;
    const key = props.sizeKey;
    let first = true;
    const observer = new ResizeObserver(([entry]) => {
      if (first || !entry) {
        first = false;
        return;
      }
      writeDialogSize(key, { w: entry.contentRect.width, h: entry.contentRect.height });
    });
    observer.observe(root);
    return () => observer.disconnect();
  }, [props.sizeKey]);

  const reset = () => {
    if (!props.sizeKey) return;
    resetDialogSize(props.sizeKey);
    box.current?.style.removeProperty("width");
    box.current?.style.removeProperty("height");
  };
  const minimum = props.minSize ? { minWidth: props.minSize.w, minHeight: props.minSize.h } : {};
  return (
    <div className="dialog-backdrop" data-modal="" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={`dialog dialog-${size} dialog-tone-${tone}${props.sizeKey ? " dialog-resizable" : ""} ${props.className ?? ""}`}
        style={{ ...(stored ? { width: stored.w, height: stored.h } : {}), ...minimum }}
      >
        <header className="dialog-header">
          {props.icon === "warning" && <span className="dialog-icon" aria-hidden="true">⚠</span>}
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="dialog-close" aria-label={t("common.action.close")} onClick={onClose}>×</button>
        </header>
        <div className="dialog-body">{children}</div>
        {buttons.length > 0 && (
          <footer className="dialog-buttons">
            {buttons.map((b) => (
              <button
                key={b.id}
                type="button"
                data-button={b.id}
                className={`button button-${b.style ?? "default"}`}
                disabled={b.disabled}
                data-tip={b.title}
                onKeyDown={b.ignoreEnter ? (e) => e.key === "Enter" && e.preventDefault() : undefined}
                onClick={() => onButton?.(b.id)}
              >
                {b.label}
              </button>
            ))}
          </footer>
        )}
        {props.sizeKey && (
          <span
            className="dialog-grip"
            role="separator"
            tabIndex={0}
            aria-label={t("common.dialog.resizeGrip")}
            onDoubleClick={reset}
            onKeyDown={(e) => e.key === "Home" && reset()}
          />
        )}
      </div>
    </div>
  );
}
