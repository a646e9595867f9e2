import { useEffect, useMemo, useState } from "react";
import { useI18n } from "../i18n";
import type { TabViewProps } from "../frame/registrations";
import { AuditViewer } from "./AuditViewer";
import { forgetAuditRecordings } from "./playerOpen";
import { filterFromInitial } from "./query";
import { RecordingsList } from "./RecordingsList";
import "./logs.css";

type View = "audit" | "recordings";

/**
 * The log viewer tab: the audit log and the session recordings. `auditFilter`
 * ({..., seq}) in the tab record is the filter it was last opened with;
 * `logsView` ({view, seq}) the view another area asked for.
 */
export function LogsTab({ tab }: TabViewProps) {
  const { t } = useI18n();
  const opened = tab.auditFilter as { seq?: unknown } | undefined;
  const seq = typeof opened?.seq === "number" ? opened.seq : undefined;
  const initial = useMemo(
    () => (seq === undefined ? undefined : { filter: filterFromInitial(opened), seq }),
    // The filter travels with its sequence number: a new number is a new filter.
    [seq],
  );
  const asked = tab.logsView as { view?: unknown; seq?: unknown } | undefined;
  const askedView: View = asked?.view === "recordings" ? "recordings" : "audit";
  const [view, setView] = useState<View>(askedView);
  useEffect(() => setView(askedView), [asked?.seq]);
  useEffect(() => forgetAuditRecordings, []);

  const tabButton = (id: View, key: string) => (
    <button type="button" role="tab" aria-selected={view === id} className={`logs-view-tab${view === id ? " logs-view-tab-active" : ""}`}
      onClick={() => setView(id)}>{t(key)}</button>
  );
  return (
    <div className="logs-tab">
      <div className="logs-tab-header" role="tablist">
        {tabButton("audit", "logs.logViewer.tabAudit")}
        {tabButton("recordings", "logs.logViewer.tabRecordings")}
      </div>
      {view === "audit" ? <AuditViewer {...(initial ? { initial } : {})} /> : <RecordingsList />}
    </div>
  );
}
