/* The first-use notice that the guard is on, until the user answers it for the current notice version. */
import { useEffect, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { isObject, section, type Settings } from "../settings/edit";
import { guardApi, useGuardStatus, type GuardStatus } from "./api";
import { GUARD_NOTICE_VERSION } from "./model";
import "./guard.css";

export function noticeShown(status: GuardStatus | null, settings: Settings | null): boolean {
  if (status === null || !status.enabled || settings === null) return false;
  const guard = section(settings, "guard");
  const seen = typeof guard.notice === "number" ? guard.notice : 0;
  return guard.noticeOff !== true && seen < GUARD_NOTICE_VERSION;
}

/** The names of the built-in rules that are off, in list order. */
export function disabledBuiltinNames(rules: unknown): string[] {
  const builtin = isObject(rules) && Array.isArray(rules.builtin) ? rules.builtin : [];
  return builtin.filter((r): r is Record<string, unknown> => isObject(r) && r.enabled === false)
    .map((r) => (typeof r.name === "string" && r.name !== "" ? r.name : String(r.id ?? "")))
    .filter((n) => n !== "");
}

/** The settings with the notice answered: the guard section copied, the version noted, and "off" remembered. */
export function answeredNotice(settings: Settings, off: boolean): Settings {
  const guard = isObject(settings.guard) ? settings.guard : {};
  return { ...settings, guard: { ...guard, notice: GUARD_NOTICE_VERSION, ...(off ? { noticeOff: true } : {}) } };
}

export function GuardNotice() {
  const { t, lang } = useI18n();
  const store = useFrameStore();
  const { settings } = useFrameState();
  const status = useGuardStatus();
  const [answered, setAnswered] = useState(false);
  const [offNames, setOffNames] = useState<readonly string[]>([]);
  const shown = !answered && noticeShown(status, settings);
  const disabled = status?.counts.builtinDisabled ?? 0;
  // A count alone leaves the user to find out which rules are off. The back
  // end names them in the interface language, so a switch asks again.
  useEffect(() => {
    if (!shown || disabled === 0) return undefined;
    let live = true;
    guardApi.rules().then((rules) => { if (live) setOffNames(disabledBuiltinNames(rules)); }, () => undefined);
    return () => { live = false; };
  }, [shown, disabled, lang]);
  if (!shown) return null;
  const answer = async (off: boolean) => {
    const current = store.getState().settings;
    const api = store.api;
    setAnswered(true);
    if (!current || !api) return;
    try {
      store.acceptSettings(await api.settings.save(answeredNotice(current, off)));
    } catch (error) {
      store.toast({ tone: "error", text: displayError(error) });
    }
  };
  const extra = [
    status!.counts.exceptions > 0 ? t("guard.notice.extraExceptions", { count: status!.counts.exceptions }) : null,
    disabled === 0 ? null
      : offNames.length > 0 ? t("guard.notice.extraDisabledNamed", { count: disabled, names: offNames.join(", ") })
        : t("guard.notice.extraDisabled", { count: disabled }),
  ].filter(Boolean);
  return (
    <section className="guard-notice" role="status" aria-label={t("guard.notice.title", { title: t("guard.copy.title") })}>
      <p className="guard-notice-text">
        <strong>{t("guard.notice.title", { title: t("guard.copy.title") })}</strong> {[t("guard.notice.body"), ...extra].join(" ")}
      </p>
      <button type="button" className="button" onClick={() => void answer(true)}>{t("guard.notice.dontShowAgain")}</button>
      <button type="button" className="button" onClick={() => {
        void answer(false);
        void store.openSettings({ category: "security", row: "guard.enabled" });
      }}>{t("guard.notice.viewSettings")}</button>
      <button type="button" className="button button-primary" onClick={() => void answer(false)}>{t("common.action.confirm")}</button>
      <button type="button" className="dialog-close" aria-label={t("common.action.close")} onClick={() => void answer(false)}>×</button>
    </section>
  );
}
