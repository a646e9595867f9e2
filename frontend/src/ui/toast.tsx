import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";

export type ToastTone = "info" | "success" | "warn" | "error";

export interface ToastAction {
  readonly label: string;
  readonly run: () => void;
}

export interface Toast {
  readonly tone: ToastTone;
  readonly text: string;
  readonly id?: string;
  readonly action?: ToastAction;
  readonly action2?: ToastAction;
}

export interface ToastOptions {
  /** Milliseconds; 0 or less keeps the toast until it is dismissed. */
  readonly duration?: number;
}

export interface ToastApi {
  show(toast: Toast, options?: ToastOptions): string;
  dismiss(id: string): void;
}

interface ShownToast extends Toast {
  readonly id: string;
  readonly duration: number;
  /** Changes when a toast is shown again under its id, so that its timer starts over. */
  readonly version: number;
}

const MAX_TOASTS = 5;
const ToastContext = createContext<ToastApi | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error("useToast must be used inside <ToastProvider>");
  return api;
}

let nextId = 0;

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<readonly ShownToast[]>([]);
  const dismiss = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const show = useCallback((toast: Toast, options: ToastOptions = {}) => {
    const id = toast.id ?? `toast-${++nextId}`;
    const duration = options.duration ?? (toast.tone === "error" ? 8000 : 5000);
    setToasts((list) => {
      const previous = list.find((t) => t.id === id);
      const shown: ShownToast = { ...toast, id, duration, version: (previous?.version ?? 0) + 1 };
      const rest = list.filter((t) => t.id !== id);
      return [...rest, shown].slice(-MAX_TOASTS);
    });
    return id;
  }, []);
  const api = useMemo(() => ({ show, dismiss }), [show, dismiss]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastRegion toasts={toasts} dismiss={dismiss} />
    </ToastContext.Provider>
  );
}

function ToastRegion({ toasts, dismiss }: { toasts: readonly ShownToast[]; dismiss: (id: string) => void }) {
  const { t } = useI18n();
  return (
    <section className="toasts" aria-label={t("common.toast.regionLabel")} aria-live="polite">
      {toasts.map((toast) => (
        <ToastItem key={`${toast.id}:${toast.version}`} toast={toast} dismiss={dismiss} />
      ))}
    </section>
  );
}

function ToastItem({ toast, dismiss }: { toast: ShownToast; dismiss: (id: string) => void }) {
  const { t } = useI18n();
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const held = hovered || focused;
  const element = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (held || toast.duration <= 0) return;
    const timer = setTimeout(() => dismiss(toast.id), toast.duration);
    return () => clearTimeout(timer);
  }, [held, toast.duration, toast.id, dismiss]);
  const run = (action: ToastAction) => {
    dismiss(toast.id);
    action.run();
  };
  return (
    <div
      ref={element}
      className={`toast toast-${toast.tone}`}
      role={toast.tone === "error" ? "alert" : "status"}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!element.current?.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <span className="toast-text">{toast.text}</span>
      {toast.action && <button type="button" onClick={() => run(toast.action!)}>{toast.action.label}</button>}
      {toast.action2 && <button type="button" onClick={() => run(toast.action2!)}>{toast.action2.label}</button>}
      <button type="button" className="toast-close" aria-label={t("common.action.close")} onClick={() => dismiss(toast.id)}>
        ×
      </button>
    </div>
  );
}
