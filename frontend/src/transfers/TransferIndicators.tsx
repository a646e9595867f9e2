import { fmtRate } from "../format";
import { useI18n } from "../i18n";
import type { TabRecord } from "../tabs/tab";
import { statusFigures, statusTargetTab, tabTransferCount, useTransferJobs } from "./queueState";

/** The number of a tab's transfers in progress, shown on the tab. */
export function TabTransferCount({ tab }: { readonly tab: TabRecord }) {
  const { t } = useI18n();
  const count = tabTransferCount(tab, useTransferJobs());
  if (count === 0) return null;
  return (
    <span className="tab-transfers" role="status" aria-label={t("shell.app.transfersInProgress", { count })} data-tip={t("shell.app.transfersInProgress", { count })}>
      {count}
    </span>
  );
}

/** The status bar's transfer item; a click goes to the tab of the first active job. */
export function TransferStatusItem({ tabs, activate }: { readonly tabs: readonly TabRecord[]; readonly activate: (tabId: string) => void }) {
  const { t } = useI18n();
  const jobs = useTransferJobs();
  const figures = statusFigures(jobs);
  if (!figures) return null;
  const text = t("shell.status.transfersText", { count: figures.count }) + (figures.speed > 0 ? ` · ${fmtRate(figures.speed)}` : "");
  return (
    <button
      type="button"
      className="status-item status-transfers"
      aria-label={t("shell.status.transfersLabel", { count: figures.count })}
      data-tip={t("shell.status.transfersTitle")}
      onClick={() => {
        const tab = statusTargetTab(tabs, jobs);
        if (tab) activate(tab.id);
      }}
    >
      {text}
    </button>
  );
}
