import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { describeThrown, joinStacks } from "./errorText";
import { reportToPage } from "./reporter";
import "./diag.css";

export interface TabErrorBoundaryProps {
  /** The kind of the tab, named in the report. */
  readonly view: string;
  readonly onExport: () => void;
  readonly children?: ReactNode;
}

interface State {
  readonly failed: boolean;
  /** Counts retries; the content is built afresh under each number. */
  readonly attempt: number;
}

function TabErrorPanel({ onRetry, onExport }: { onRetry: () => void; onExport: () => void }) {
  const { t } = useI18n();
  return (
    <div className="diag-tab-error" role="alert">
      <h3>{t("diag.boundary.title")}</h3>
      <p>{t("diag.boundary.hint")}</p>
      <div className="diag-tab-error-buttons">
        <button type="button" className="button button-primary" onClick={onRetry}>{t("common.action.retry")}</button>
        <button type="button" className="button" onClick={onExport}>{t("diag.boundary.export")}</button>
      </div>
    </div>
  );
}

/** Keeps a failing tab view to its own tab: it shows an error panel there, and the other tabs go on. */
export class TabErrorBoundary extends Component<TabErrorBoundaryProps, State> {
  override state: State = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  override componentDidCatch(value: unknown, info: ErrorInfo): void {
    const described = describeThrown(value);
    const stack = joinStacks(described.stack, info.componentStack);
    reportToPage({ kind: "boundary", message: described.message, ...(stack !== "" ? { stack } : {}), view: this.props.view });
  }

  private readonly retry = () => this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));

  override render(): ReactNode {
    if (this.state.failed) return <TabErrorPanel onRetry={this.retry} onExport={this.props.onExport} />;
    return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
  }
}
