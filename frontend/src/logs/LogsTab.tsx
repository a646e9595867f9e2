import { useMemo } from "react";
import { useI18n } from "../i18n";
import type { TabViewProps } from "../frame/registrations";
import { AuditViewer } from "./AuditViewer";
import { filterFromInitial } from "./query";
import "./logs.css";

/** The log viewer tab; `auditFilter` ({..., seq}) in the tab record is the filter it was last opened with. */
export function LogsTab({ tab }: TabViewProps) {
  const { t } = useI18n();
  const opened = tab.auditFilter as { seq?: unknown } | undefined;
  const seq = typeof opened?.seq === "number" ? opened.seq : undefined;
  const initial = useMemo(
    () => (seq === undefined ? undefined : { filter: filterFromInitial(opened), seq }),
    // The filter travels with its sequence number: a new number is a new filter.
    [seq],
  );
  return (
    <div className="logs-tab">
      <div className="logs-tab-header">
        <h2>{t("logs.logViewer.tabAudit")}</h2>
      </div>
      <AuditViewer {...(initial ? { initial } : {})} />
    </div>
  );
}
