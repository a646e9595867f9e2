/*
 * The assistant's sections of the settings page: the main switch, the
 * provider list, what is sent with a question and the shortcut. The main
 * switch and the provider list actions go to the back end at once; the other
 * switches edit the page's draft.
 */
import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { NumberField, Switch } from "../settings/controls";
import { isObject, section, type Settings } from "../settings/edit";
import { ProfileDialog, type ProfileChannels } from "./ProfileDialog";
import { editable, keyState, providerLabel } from "./profiles";
import { readProfiles } from "./store";
import { useChatState, useChatStore } from "./windowStore";
import "./ai.css";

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
  const frame = useFrameStore();
  const { ai, lock, write, policyOff } = useAiDraft();
  const store = useChatStore();
  const chat = useChatState(store);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => { store?.startCaches(); }, [store]);
  const description = chat.status?.reason === "policy" ? (chat.status.message ?? t("ai.settings.disabledByAdmin")) : t("ai.settings.enableNote");
  // The switch is saved at once, as the provider list beside it is, on top of
  // what the back end holds now, so the rest of the draft still waits for Save.
  const turn = async (on: boolean) => {
    write(["enabled"], on);
    const api = frame.api;
    if (!api) return;
    try {
      const current = (await api.settings.load()) as Settings;
      if (isObject(current.ai) && current.ai.enabled === on) return;
      frame.acceptSettings(await api.settings.save(withAi(current, ["enabled"], on)));
      setError(null);
    } catch (e) {
      setError(t("ai.settings.enableSaveFailed", { error: displayError(e) }));
    }
  };
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiFeature" title={t("ai.settings.title")} description={t("ai.settings.intro")}>
      <SettingRow id="ai.enabled" description={description} lockText={policyOff ? lock : null}>
        <Switch label={t("ai.settings.enable")} checked={!policyOff && ai.enabled === true} disabled={policyOff} onChange={(on) => void turn(on)} />
      </SettingRow>
      {error && <p role="alert">{error}</p>}
    </SettingsSection>
  );
}

export function AiProvidersSection() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const api = frame.api;
  const { policyOff, ai } = useAiDraft();
  const [profiles, setProfiles] = useState<readonly Record<string, unknown>[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ listed: Record<string, unknown> | null } | null>(null);
  const chat = useChatStore();
  const reload = () => {
    void api?.ai.profiles().then((p) => {
      const list = isObject(p) && Array.isArray(p.profiles) ? p.profiles : Array.isArray(p) ? p : [];
      setProfiles(list.filter(isObject));
    }, () => undefined);
  };
  useEffect(reload, [api]);
  // The panel's key notice follows what changed here.
  const changed = () => {
    reload();
    chat?.refreshProfiles();
  };
  const act = (run: () => Promise<unknown> | undefined) => {
    setError(null);
    void Promise.resolve(run()).then((reply) => {
      const r = reply as { ok?: unknown; error?: { message?: unknown } } | undefined;
      if (r?.ok === false) setError(typeof r.error?.message === "string" ? r.error.message : t("ai.settings.actionFailed"));
      changed();
    }, (e: unknown) => setError(e instanceof Error && e.message !== "" ? e.message : t("ai.settings.actionFailed")));
  };
  const shown = profiles ? readProfiles(profiles) : null;
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiProviders" title={t("ai.settings.providersTitle")} description={t("ai.settings.providersIntro")}>
      <SettingRow id="ai.profiles" description={t("ai.settings.providerKinds")}>
        <button type="button" className="ai-add-provider" disabled={policyOff} onClick={() => setEditing({ listed: null })}>{t("ai.settings.addProvider")}</button>
      </SettingRow>
      {shown === null ? <p>{t("ai.settings.loading")}</p> : shown.length === 0 ? <p>{t("ai.settings.noProviders")}</p> : (
        <ul className="ai-profile-list">
          {shown.map((p, i) => {
            const raw = profiles![i];
            const url = typeof raw.baseUrl === "string" && raw.baseUrl !== "" ? raw.baseUrl : "";
            let host = "";
            try { host = url !== "" ? new URL(url).host : ""; } catch { host = url; }
            const line = [
              providerLabel(p.provider), host !== "" ? host : t("ai.settings.defaultAddress"),
              p.model !== "" ? p.model : t("ai.settings.noModel"), keyState(p.provider, p.authMode, p.keys, p.sessionKeys),
            ].join(" · ");
            return (
              <li key={p.id}>
                <strong>{p.name}</strong>
                {p.isDefault && <span className="badge">{t("ai.settings.badgeDefault")}</span>}
                {p.managed && <span className="badge">{t("ai.settings.badgeManaged")}</span>}
                <div>{line}</div>
                {p.blocked ? <div className="ai-note">{p.blocked.message}</div>
                  : raw.insecureHttp === true && <div className="ai-note">{t("ai.settings.httpNote")}</div>}
                {!p.isDefault && !p.blocked && <button type="button" onClick={() => act(() => api?.ai.setDefault(p.id))}>{t("ai.settings.makeDefault")}</button>}
                <button type="button" onClick={() => setEditing({ listed: raw })}>{t("ai.settings.edit")}</button>
                {!p.managed && (
                  <button type="button" aria-label={t("ai.settings.removeNamed", { name: p.name })}
                    onClick={() => act(() => api?.ai.removeProfile(p.id))}>{t("common.action.clear")}</button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
      {editing && api && (
        <ProfileDialog api={api.ai as unknown as ProfileChannels} initial={editing.listed ? editable(editing.listed) : null}
          storedKeys={editing.listed ? readProfiles([editing.listed])[0]?.keys : {}}
          sessionKeys={editing.listed ? readProfiles([editing.listed])[0]?.sessionKeys : {}} managed={editing.listed?.managed === true}
          agent={{ probe: api.aiAgent ? (id) => api.aiAgent.probe(id) : null, probes: isObject(ai.agentProbe) ? (ai.agentProbe as Record<string, unknown>) : {} }}
          onSaved={changed} onClose={() => setEditing(null)} />
      )}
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
      <SettingRow id={row} description={t(note)} lockText={pinned ? lock : null}>
        <Switch label={t(label)} checked={pinned || redact[member] === true} disabled={pinned} onChange={(on) => write(["redact", member], on)} />
      </SettingRow>
    );
  };
  const confirmPinned = rules.requirePreview === true;
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiSent" title={t("ai.settings.sentTitle")} description={t("ai.settings.sentIntro")}>
      <SettingRow id="ai.terminalLines"
        description={t("ai.settings.screenLinesNote", {
          min: MIN_LINES, max: MAX_LINES, policy: range.limited ? t("ai.settings.screenLinesPolicy", { max: range.max }) : "",
        })}>
        <NumberField label={t("ai.settings.screenLines")} value={lines} min={range.min} max={range.max} whole unit={t("ai.settings.linesUnit")}
          onChange={(n) => write(["context", "terminalLines"], n)} />
      </SettingRow>
      <SettingRow id="ai.serverInfo" description={t("ai.settings.serverInfoNote")}>
        <Switch label={t("ai.settings.serverInfo")} checked={context.serverInfo !== false} onChange={(on) => write(["context", "serverInfo"], on)} />
      </SettingRow>
      {mask("ai.redactIp", "ipAddresses", "ai.settings.maskIp", "ai.settings.maskIpNote")}
      {mask("ai.redactHost", "hostnames", "ai.settings.maskServer", "ai.settings.maskServerNote")}
      {mask("ai.redactMail", "emails", "ai.settings.maskMail", "ai.settings.maskMailNote")}
      <SettingRow id="ai.confirmEverySend" description={t("ai.settings.confirmEachNote")} lockText={confirmPinned ? lock : null}>
        <Switch label={t("ai.settings.confirmEach")} checked={confirmPinned || ai.confirmEverySend === true} disabled={confirmPinned}
          onChange={(on) => write(["confirmEverySend"], on)} />
      </SettingRow>
      <p className="ai-note">{t("ai.settings.redactCaveat")}</p>
    </SettingsSection>
  );
}

/** Where the terminal's AI shortcut is; the key itself is changed with the other shortcuts. */
export function AiShortcutSection() {
  const { t } = useI18n();
  return (
    <SettingsSection category="ai" groupKey="settings.category.shortcuts" title={t("ai.settings.shortcutTitle")}>
      <SettingRow id="ai.shortcut"
        description={t("ai.settings.shortcutNote", { name: t("shell.shortcut.aiInline") })}>
        <span className="badge">{t("ai.settings.shortcutLink")}</span>
      </SettingRow>
    </SettingsSection>
  );
}
