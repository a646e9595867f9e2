/* The status bar's line for the active serial tab: its port, lines and byte counts, read every 1.5 seconds. */
import { useEffect, useSyncExternalStore } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { fmtBytes } from "../format/sizes";
import { useI18n } from "../i18n";
import { activeTab } from "../panes/layout";
import { isSerial } from "../tabs/tab";
import { keepRows, liveRow, onRowsChange } from "./actions";
import { describe, readLiveRows, statusLine } from "./model";

const POLL_MS = 1500;

export function SerialStatus() {
  const { t } = useI18n();
  const store = useFrameStore();
  const frame = useFrameState();
  const tab = activeTab(frame.layout);
  const sessionId = tab && isSerial(tab) ? tab.sessionId ?? null : null;
  const row = useSyncExternalStore(onRowsChange, () => liveRow(sessionId));
  useEffect(() => {
    const api = store.api;
    if (!api || !sessionId) return;
    let stopped = false;
    const read = () => api.serial.listLive().then((rows) => {
      if (!stopped) keepRows(readLiveRows(rows));
    }, () => undefined);
    void read();
    const timer = setInterval(read, POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [store, sessionId]);
  if (!tab || !sessionId) return null;
  const block = tab.serverId ? store.server(tab.serverId)?.serial : tab.serial;
  const line = row ? statusLine(row, (n) => fmtBytes(n, "serial")) : describe(block, frame.settings?.serial);
  return (
    <span className="status-item serial-status" data-tip={t("shell.status.serialTitle")}>
      {t("shell.status.serialLabel", { line })}
    </span>
  );
}
