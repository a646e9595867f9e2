/*
 * The snoozes still running: which rule is lowered to a warning in which tab,
 * for how long yet, and a way to end one before its time.
 */
import { useEffect, useState } from "react";
import { useFrameState } from "../frame/FrameContext";
import { fmtDuration } from "../format";
import { useI18n } from "../i18n";
import { guardApi } from "./api";
import "./guard.css";

interface Snooze { readonly sessionId: string; readonly ruleId: string; readonly untilMs: number }

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function readSnoozes(value: unknown): Snooze[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).flatMap((s) =>
    typeof s.sessionId === "string" && typeof s.ruleId === "string" && typeof s.untilMs === "number"
      ? [{ sessionId: s.sessionId, ruleId: s.ruleId, untilMs: s.untilMs }] : []);
}

/** The rule names by id, from the rules view's three lists. */
function ruleNames(value: unknown): ReadonlyMap<string, string> {
  const out = new Map<string, string>();
  if (!isObject(value)) return out;
  for (const list of [value.builtin, value.user, value.admin]) {
    for (const r of Array.isArray(list) ? list.filter(isObject) : []) {
      if (typeof r.id === "string" && typeof r.name === "string" && r.name !== "") out.set(r.id, r.name);
    }
  }
  return out;
}

export function GuardSnoozes() {
  const { t } = useI18n();
  const { layout } = useFrameState();
  const [list, setList] = useState<Snooze[]>([]);
  const [names, setNames] = useState<ReadonlyMap<string, string>>(new Map());
  const [failed, setFailed] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let live = true;
    guardApi.snoozes().then((v) => { if (live) setList(readSnoozes(v)); }, () => undefined);
    guardApi.rules().then((v) => { if (live) setNames(ruleNames(v)); }, () => undefined);
    return () => { live = false; };
  }, []);
  const running = list.filter((s) => s.untilMs > now);
  useEffect(() => {
    if (running.length === 0) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [running.length]);
  const end = async (s: Snooze) => {
    try {
      await guardApi.endSnooze(s.sessionId, s.ruleId);
      setFailed(false);
      setList((l) => l.filter((x) => x !== s));
    } catch {
      setFailed(true);
    }
  };
  return (
    <div className="guard-snoozes">
      <strong>{t("guard.settings.snoozesTitle")}</strong>
      {running.length === 0 ? <p className="setting-description">{t("guard.settings.snoozesNone")}</p> : (
        <ul className="guard-exceptions" aria-label={t("guard.settings.snoozesTitle")}>
          {running.map((s) => {
            const tab = layout.tabs.find((x) => x.sessionId === s.sessionId);
            return (
              <li key={`${s.sessionId}|${s.ruleId}`} className="guard-exception">
                <span>{t("guard.settings.snoozeLine", {
                  rule: names.get(s.ruleId) ?? s.ruleId,
                  tab: tab ? tab.title : t("guard.settings.snoozeOtherTab"),
                  left: fmtDuration(Math.ceil((s.untilMs - now) / 1000) * 1000),
                })}</span>
                <button type="button" className="button" onClick={() => void end(s)}>{t("guard.settings.snoozeEnd")}</button>
              </li>
            );
          })}
        </ul>
      )}
      {failed && <p role="alert">{t("guard.settings.snoozeEndFailed")}</p>}
    </div>
  );
}
