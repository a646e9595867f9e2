import { useEffect, useRef, useSyncExternalStore } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import { activityGate, readStatuses, statuses, unlockedCount } from "./model";

const ACTIVITY_EVENTS = ["keydown", "mousedown", "mousemove", "wheel", "touchstart"] as const;

/**
 * Keeps the window's list of profile statuses (asked once from memory, then
 * every change notice) and, while a profile is open, shows how many are and
 * reports user activity for their idle lock at most once a minute.
 */
export function ExtPmStatusItem() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const api = frame.api;
  const list = useSyncExternalStore(statuses.subscribe, statuses.get);
  const open = unlockedCount(list);
  // One gate for the window's life: a lock and unlock do not restart the minute.
  const gate = useRef(activityGate());

  useEffect(() => {
    if (!api) return;
    let heard = false;
    let gone = false;
    const stop = api.extpm.onChanged((payload: unknown) => {
      heard = true;
      statuses.set(readStatuses(payload));
    });
    api.extpm.status(null, true).then((value) => {
      if (!gone && !heard) statuses.set(readStatuses(value));
    }, () => undefined);
    return () => {
      gone = true;
      stop();
    };
  }, [api]);

  useEffect(() => {
    if (!api || open === 0) return;
    const onInput = () => {
      if (gate.current()) api.extpm.activity().catch(() => undefined);
    };
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onInput, { passive: true });
    return () => {
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onInput);
    };
  }, [api, open > 0]);

  if (open === 0) return null;
  return (
    <button type="button" className="status-item status-extpm" data-tip={t("shell.status.extpmTitle")}
      onClick={() => void frame.openSettings({ category: "extpm", row: "extpm.profiles" })}>
      <Icon name="unlock" size={14} />
      <span>{t("shell.status.extpmOpen", { n: open })}</span>
    </button>
  );
}
