/*
 * The assistant's sections of the settings page: the main switch, the
 * provider list, what is sent with a question and the shortcut. The switches
 * edit the page's draft; provider list actions go to the back end at once.
 */
import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { NumberField, Switch } from "../settings/controls";
import { isObject, section, type Settings } from "../settings/edit";
import { readProfiles, type Profile } from "./store";
import { useChatState, useChatStore } from "./windowStore";

/** The draft with one member of "ai" (or of its "context" or "redact") changed, the rest kept. */
export function withAi(settings: Settings, path: readonly [string] | readonly [string, string], value: unknown): Settings {
  const ai: Record<string, unknown> = { ...(isObject(settings.ai) ? settings.ai : {}) };
  if (path.length === 1) ai[path[0]] = value;
  else ai[path[0]] = { ...(isObject(ai[path[0]]) ? (ai[path[0]] as Record<string, unknown>) : {}), [path[1]]: value };
  return { ...settings, ai };
}

const MIN_LINES = 10;
const MAX_LINES = 200;

export function linesRange(policyMax: unknown): { min: number; max: number; limited: boolean } {
  const limited = typeof policyMax === "number" && policyMax < MAX_LINES;
  return { min: MIN_LINES, max: limited ? Math.max(MIN_LINES, policyMax) : MAX_LINES, limited };
}

function useAiDraft() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const ai = section(values, "ai");
  const rules = (isObject(policy?.ai) ? policy!.ai : {}) as Record<string, unknown>;
  const lock = typeof policy?.message === "string" && policy.message !== "" ? policy.message : t("ai.settings.lockedByPolicy");
  const write = (path: readonly [string] | readonly [string, string], value: unknown) => update((s) => withAi(s, path, value));
  return { ai, rules, lock, write, policyOff: rules.enabled === false };
}

export function AiFeatureSection() {
  const { t } = useI18n();
  const { ai, lock, write, policyOff } = useAiDraft();
  const store = useChatStore();
  const chat = useChatState(store);
  useEffect(() => { store?.startCaches(); }, [store]);
  const description = chat.status?.reason === "policy" ? (chat.status.message ?? t("ai.settings.disabledByAdmin")) : t("ai.settings.enableNote");
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiFeature" title={t("ai.settings.title")} description={t("ai.settings.intro")}>
      <SettingRow id="ai.enabled" label={t("ai.settings.enable")} description={description} lockText={policyOff ? lock : null}>
        <Switch label={t("ai.settings.enable")} checked={!policyOff && ai.enabled === true} disabled={policyOff} onChange={(on) => write(["enabled"], on)} />
      </SettingRow>
    </SettingsSection>
  );
}

export function AiProvidersSection() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const api = frame.api;
  const [profiles, setProfiles] = useState<readonly Profile[]>([]);
  const [error, setError] = useState<string | null>(null);
  const reload = () => { void api?.ai.profiles().then((p) => setProfiles(readProfiles(p)), () => undefined); };
  useEffect(reload, [api]);
  const act = (run: () => Promise<unknown> | undefined) => {
    setError(null);
    void Promise.resolve(run()).then((reply) => {
      const r = reply as { ok?: unknown; error?: { message?: unknown } } | undefined;
      if (r?.ok === false) setError(typeof r.error?.message === "string" ? r.error.message : t("ai.settings.actionFailed"));
      reload();
    }, (e: unknown) => setError(e instanceof Error && e.message !== "" ? e.message : t("ai.settings.actionFailed")));
  };
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiProviders" title={t("ai.settings.providersTitle")} description={t("ai.settings.providersIntro")}>
      <SettingRow id="ai.profiles" label={t("ai.settings.providerList")} description={t("ai.settings.providerKinds")}>
        <ul className="ai-profile-list">
          {profiles.map((p) => (
            <li key={p.id}>
              <span>{p.name}{p.model !== "" ? ` · ${p.model}` : ""}</span>
              {p.isDefault ? <span className="badge">{t("ai.settings.defaultBadge")}</span> : (
                <button type="button" disabled={p.managed} onClick={() => act(() => api?.ai.setDefault(p.id))}>{t("ai.settings.makeDefault")}</button>
              )}
              <button type="button" disabled={p.managed} aria-label={t("ai.settings.removeNamed", { name: p.name })}
                onClick={() => act(() => api?.ai.removeProfile(p.id))}>{t("common.action.delete")}</button>
            </li>
          ))}
        </ul>
        {error && <p role="alert">{error}</p>}
      </SettingRow>
    </SettingsSection>
  );
}

export function AiSentSection() {
  const { t } = useI18n();
  const { ai, rules, lock, write } = useAiDraft();
  const context = (isObject(ai.context) ? ai.context : {}) as Record<string, unknown>;
  const redact = (isObject(ai.redact) ? ai.redact : {}) as Record<string, unknown>;
  const forced = (isObject(rules.redact) ? rules.redact : {}) as Record<string, unknown>;
  const range = linesRange(rules.maxContextLines);
  const stored = typeof context.terminalLines === "number" ? context.terminalLines : 40;
  const lines = Math.min(range.max, Math.max(range.min, stored));
  const mask = (row: string, member: string, label: string, note: string) => {
    const pinned = forced[member] === true;
    return (
      <SettingRow id={row} label={t(label)} description={t(note)} lockText={pinned ? lock : null}>
        <Switch label={t(label)} checked={pinned || redact[member] === true} disabled={pinned} onChange={(on) => write(["redact", member], on)} />
      </SettingRow>
    );
  };
  const confirmPinned = rules.requirePreview === true;
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiSent" title={t("ai.settings.sentTitle")} description={t("ai.settings.sentIntro")}>
      <SettingRow id="ai.terminalLines" label={t("ai.settings.screenLines")}
        description={t("ai.settings.screenLinesNote", {
          min: MIN_LINES, max: MAX_LINES, policy: range.limited ? t("ai.settings.screenLinesPolicy", { max: range.max }) : "",
        })}>
        <NumberField label={t("ai.settings.screenLines")} value={lines} min={range.min} max={range.max} whole unit={t("ai.settings.linesUnit")}
          onChange={(n) => write(["context", "terminalLines"], n)} />
      </SettingRow>
      <SettingRow id="ai.serverInfo" label={t("ai.settings.serverInfo")} description={t("ai.settings.serverInfoNote")}>
        <Switch label={t("ai.settings.serverInfo")} checked={context.serverInfo !== false} onChange={(on) => write(["context", "serverInfo"], on)} />
      </SettingRow>
      {mask("ai.redactIp", "ipAddresses", "ai.settings.maskIp", "ai.settings.maskIpNote")}
      {mask("ai.redactHost", "hostnames", "ai.settings.maskServer", "ai.settings.maskServerNote")}
      {mask("ai.redactMail", "emails", "ai.settings.maskMail", "ai.settings.maskMailNote")}
      <SettingRow id="ai.confirmEverySend" label={t("ai.settings.confirmEach")} description={t("ai.settings.confirmEachNote")} lockText={confirmPinned ? lock : null}>
        <Switch label={t("ai.settings.confirmEach")} checked={confirmPinned || ai.confirmEverySend === true} disabled={confirmPinned}
          onChange={(on) => write(["confirmEverySend"], on)} />
      </SettingRow>
      <p className="ai-note">{t("ai.settings.redactCaveat")}</p>
    </SettingsSection>
  );
}
