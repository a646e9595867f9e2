import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from "react";
import { translate } from "../i18n";
import { asError, describeThrown, joinStacks } from "./errorText";
import { reportToPage } from "./reporter";
import { rootText, type RootText } from "./rootTexts";

interface State {
  readonly error: Error | null;
  readonly savedPath: string | null;
  readonly failed: string | null;
}

// Inline and in system colours: the application's styles may be what broke.
const PANEL: CSSProperties = {
  boxSizing: "border-box",
  height: "100vh",
  overflow: "auto",
  padding: 32,
  background: "Canvas",
  color: "CanvasText",
  font: '14px system-ui, "Noto Sans CJK KR", "Noto Color Emoji", sans-serif',
};
const TITLE: CSSProperties = { margin: "0 0 12px 0" };
const MESSAGE: CSSProperties = { whiteSpace: "pre-wrap", overflowWrap: "anywhere", margin: "0 0 16px 0" };
const BUTTONS: CSSProperties = { display: "flex", gap: 8 };
const SAVED: CSSProperties = { wordBreak: "break-all" };

const EXPORT_OPTIONS = { includeAudit: false, mask: true, note: "" };

const browserLanguage = (): string | undefined => (typeof navigator === "undefined" ? undefined : navigator.language);
const text = (which: RootText) => rootText(which, translate, browserLanguage());

/** The page's outermost boundary: a failure no inner boundary caught replaces the page with a plain panel. */
export class RootErrorBoundary extends Component<{ children?: ReactNode }, State> {
  override state: State = { error: null, savedPath: null, failed: null };

  static getDerivedStateFromError(value: unknown): Partial<State> {
    return { error: asError(value) };
  }

  override componentDidCatch(value: unknown, info: ErrorInfo): void {
    const described = describeThrown(value);
    const stack = joinStacks(described.stack, info.componentStack);
    reportToPage({ kind: "boundary", message: described.message, ...(stack !== "" ? { stack } : {}), view: "root" });
  }

  private readonly exportBundle = async () => {
    try {
      const answer: unknown = await window.varnhelm!.diag.export(EXPORT_OPTIONS);
      if (answer === null || answer === undefined) return;
      const path = typeof answer === "object" && typeof (answer as { path?: unknown }).path === "string" ? (answer as { path: string }).path : "";
      this.setState({ savedPath: path, failed: null });
    } catch (e) {
      this.setState({ failed: describeThrown(e).message });
    }
  };

  override render(): ReactNode {
    const { error, savedPath, failed } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" data-testid="root-error-panel" style={PANEL}>
        <h2 style={TITLE}>{text("title")}</h2>
        <pre style={MESSAGE}>{error.message}</pre>
        <div style={BUTTONS}>
          <button type="button" onClick={() => window.location.reload()}>{text("reload")}</button>
          <button type="button" onClick={() => void this.exportBundle()}>{text("export")}</button>
        </div>
        {savedPath !== null && <p data-testid="root-error-saved" style={SAVED}>{`${text("saved")}: ${savedPath}`}</p>}
        {failed !== null && <p>{failed}</p>}
      </div>
    );
  }
}
