import { consoleArgText, cutUnits, describeThrown } from "./errorText";
import { ReportLimiter } from "./limiter";

export type ReportKind = "error" | "rejection" | "console" | "boundary";

/** One report as "diag:report" takes it. */
export interface Report {
  readonly kind: ReportKind;
  readonly message: string;
  readonly stack?: string;
  readonly source?: string;
  readonly view: string;
}

export type SendReport = (report: Report) => unknown;

export const MESSAGE_LIMIT = 4000;
export const STACK_LIMIT = 8000;
export const VIEW_LIMIT = 200;

interface Reporter {
  readonly report: (report: Report) => boolean;
  readonly uninstall: () => void;
}

let pageReporter: Reporter | null = null;

const defaultSend: SendReport = (report) => window.varnhelm?.diag.report(report);

/** Where the page is: its fragment, else its path. */
export function viewOf(location: { readonly hash: string; readonly pathname: string }): string {
  return cutUnits(location.hash !== "" ? location.hash : location.pathname, VIEW_LIMIT);
}

function sourceOf(event: ErrorEvent): string | undefined {
  return typeof event.filename === "string" && event.filename !== ""
    ? `${event.filename}:${event.lineno}:${event.colno}`
    : undefined;
}

/**
 * Installs the page's error reporter on the window: uncaught errors, unhandled
 * rejections and console error output become reports, limited on this side.
 * It replaces an earlier reporter of the page; returns the function that
 * removes it again.
 */
export function installErrorReporter(win: Window & { readonly console: Console }, send: SendReport = defaultSend, now: () => number = Date.now): () => void {
  pageReporter?.uninstall();
  const limiter = new ReportLimiter();
  let sending = false;

  const report = (input: Report): boolean => {
    // A report raised while one is being handed over (by the sending code's own console output) is dropped.
    if (sending) return false;
    const message = cutUnits(input.message, MESSAGE_LIMIT);
    if (message === "" || !limiter.allow(`${input.kind}:${message}`, now())) return false;
    const out: Report = {
      kind: input.kind,
      message,
      ...(input.stack !== undefined && input.stack !== "" ? { stack: cutUnits(input.stack, STACK_LIMIT) } : {}),
      ...(input.source !== undefined ? { source: input.source } : {}),
      view: input.view,
    };
    sending = true;
    try {
      const result = send(out);
      if (result instanceof Promise) result.catch(() => undefined);
      return true;
    } catch {
      return false;
    } finally {
      sending = false;
    }
  };

  const view = () => viewOf(win.location);

  const onError = (event: ErrorEvent) => {
    const described = event.error !== undefined && event.error !== null
      ? describeThrown(event.error)
      : { message: typeof event.message === "string" ? event.message : "" };
    const source = sourceOf(event);
    const empty = described.message === "" && (described.stack ?? "") === "";
    report({
      kind: "error",
      message: empty ? "error" : described.message,
      ...(described.stack !== undefined ? { stack: described.stack } : {}),
      ...(source !== undefined ? { source } : {}),
      view: view(),
    });
  };

  const onRejection = (event: PromiseRejectionEvent) => {
    const described = describeThrown(event.reason);
    report({ kind: "rejection", message: described.message, ...(described.stack !== undefined ? { stack: described.stack } : {}), view: view() });
  };

  const target = win.console;
  const original = target.error;
  const patched = function (this: unknown, ...args: unknown[]) {
    original.apply(this ?? target, args);
    try {
      report({ kind: "console", message: args.map(consoleArgText).join(" "), view: view() });
    } catch {
      // Reporting never disturbs the console call.
    }
  };
  target.error = patched;
  win.addEventListener("error", onError);
  win.addEventListener("unhandledrejection", onRejection);

  const installed: Reporter = {
    report,
    uninstall: () => {
      win.removeEventListener("error", onError);
      win.removeEventListener("unhandledrejection", onRejection);
      if (target.error === patched) target.error = original;
      if (pageReporter === installed) pageReporter = null;
    },
  };
  pageReporter = installed;
  return installed.uninstall;
}

/** Sends through the page's reporter; false when none is installed or the report was not sent. */
export function reportToPage(report: Report): boolean {
  return pageReporter?.report(report) ?? false;
}
