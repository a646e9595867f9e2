import { useState } from "react";
import { useI18n } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { AgentCheck } from "../keys/AgentCheck";
import { isObject, section, withMember } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Button, NumberField, Select, Switch, type Choice } from "../settings/controls";
import {
  agentChoices, agentSourceShown, dangerLevel, isWindowsAgent, minIntervalSec, monitorValues, policyArea, policyText,
  warnLevel,
} from "./model";
import "./settingsPanes.css";

const S = "settings.panes.security.";

const SLEEP_VALUES = ["whileConnected", "whileTransferring", "off"] as const;

export function SleepSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const stored = section(values, "session").preventSleep;
  const value = (SLEEP_VALUES as readonly unknown[]).includes(stored) ? (stored as string) : "whileConnected";
  const choices: Choice[] = SLEEP_VALUES.map((v) => ({ value: v, label: t(`${S}sleep.${v}`) }));
  return (
    <SettingsSection category="security" groupKey="settings.group.sleep" title={t(`${S}sleepGroup`)}>
      <SettingRow
        id="session.preventSleep"
        description={`${t(`${S}sleep.${value}Description`)} ${t(`${S}sleepNote`)}`}
        lockKeys={["session.preventSleep"]}
      >
        <Select label={t(`${S}sleepLabel`)} value={value} choices={choices} onChange={(v) => update((s) => withMember(s, "session", "preventSleep", v))} />
      </SettingRow>
    </SettingsSection>
  );
}

export function ServerResourcesSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const monitor = monitorValues(values);
  const forbidden = policyArea(policy, "monitor").allowed === false;
  const lockText = forbidden ? policyText(policy, `${S}monitorForbidden`) : null;
  const min = minIntervalSec(policy);
  // Every change writes the whole section, so the defaults shown are the ones stored.
  const put = (key: string, value: unknown) => update((s) => ({ ...s, monitor: { ...monitorValues(s), [key]: value } }));
  const seconds = t(`${S}secondsUnit`);
  return (
    <SettingsSection category="security" groupKey="settings.group.serverResources" title={t(`${S}monitorGroup`)}>
      <SettingRow id="monitor.enabled" lockText={lockText}>
        <Switch label={t(`${S}monitorEnabled`)} checked={!forbidden && monitor.enabled !== false} onChange={(v) => put("enabled", v)} />
      </SettingRow>
      <SettingRow id="monitor.intervalSec" lockText={lockText} description={min > 2 ? t(`${S}monitorIntervalPolicy`, { seconds: min }) : undefined}>
        <NumberField label={t(`${S}monitorInterval`)} unit={seconds} min={min} max={60} value={Math.min(60, Math.max(min, Number(monitor.intervalSec) || min))} onChange={(v) => put("intervalSec", v)} />
      </SettingRow>
      <SettingRow id="monitor.diskIntervalSec" lockText={lockText}>
        <NumberField label={t(`${S}monitorDiskInterval`)} unit={seconds} min={10} max={300} value={Number(monitor.diskIntervalSec)} onChange={(v) => put("diskIntervalSec", v)} />
      </SettingRow>
      <SettingRow id="monitor.thresholds" lockText={lockText}>
        <span className="sp-pair">
          <NumberField label={t(`${S}monitorWarn`)} unit="%" min={50} max={98} value={monitor.warnPercent} onChange={(v) => put("warnPercent", warnLevel(v, monitor.dangerPercent))} />
          <NumberField label={t(`${S}monitorDanger`)} unit="%" min={51} max={99} value={monitor.dangerPercent} onChange={(v) => put("dangerPercent", dangerLevel(v, monitor.warnPercent))} />
        </span>
      </SettingRow>
      <SettingRow id="monitor.showVirtualFs" lockText={lockText}>
        <Switch label={t(`${S}monitorVirtualFs`)} checked={monitor.showVirtualFs === true} onChange={(v) => put("showVirtualFs", v)} />
      </SettingRow>
    </SettingsSection>
  );
}

export function ProxyCommandSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const forbidden = policyArea(policy, "jump").allowProxyCommand === false;
  const on = !forbidden && section(values, "ssh").proxyCommand === true;
  return (
    <SettingsSection category="security" groupKey="settings.group.proxyCommand" title={t(`${S}proxyGroup`)}>
      <SettingRow id="ssh.proxyCommand" lockText={forbidden ? policyText(policy, `${S}proxyForbidden`) : null}>
        <Switch label={t(`${S}proxyLabel`)} checked={on} onChange={(v) => update((s) => withMember(s, "ssh", "proxyCommand", v))} />
      </SettingRow>
    </SettingsSection>
  );
}

export function TunnelsSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const tunnels = section(values, "tunnels");
  return (
    <SettingsSection category="security" groupKey="settings.group.tunnels" title={t(`${S}tunnelsGroup`)}>
      {(["reconnect", "confirmNonLoopback"] as const).map((key) => (
        <SettingRow key={key} id={`tunnels.${key}`}>
          <Switch label={t(`${S}tunnels.${key}`)} checked={tunnels[key] !== false} onChange={(v) => update((s) => withMember(s, "tunnels", key, v))} />
        </SettingRow>
      ))}
    </SettingsSection>
  );
}

/** The trusted-hosts row. */
export function HostKeysSection() {
  const { t } = useI18n();
  const hostKeys = actionHandler("tools.hostKeys");
  return (
    <SettingsSection category="security" groupKey="settings.group.hostKeys" title={t(`${S}hostKeysGroup`)}>
      <SettingRow id="security.hostKeys">
        <Button disabled={!hostKeys} onClick={() => void hostKeys?.()}>{t(`${S}hostKeysButton`)}</Button>
      </SettingRow>
    </SettingsSection>
  );
}

export function AgentSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const { api } = useFrameStore();
  const stored = section(values, "auth").agentSource;
  const shown = agentSourceShown(stored);
  const storedPath = isObject(stored) && typeof stored.path === "string" ? stored.path : "";
  const [customPath, setCustomPath] = useState(storedPath);
  const customAllowed = policyArea(policy, "auth").allowCustomAgentPath !== false;
  const choices: Choice[] = agentChoices(isWindowsAgent(navigator.userAgent), customAllowed, shown).map((v) => ({ value: v, label: t(`${S}agent.${v === "openssh-win" ? "opensshWin" : v}`) }));
  const put = (source: unknown) => update((s) => withMember(s, "auth", "agentSource", source));
  return (
    <SettingsSection category="security" groupKey={`${S}agentGroup`}>
      <SettingRow id="auth.agentSource">
        <Select label={t(`${S}agentLabel`)} value={shown} choices={choices} onChange={(v) => put(v === "custom" ? { path: customPath } : v)} />
      </SettingRow>
      {shown === "custom" && (
        <SettingRow id="auth.agentPath" description={customAllowed ? t(`${S}agentPathExample`) : t(`${S}agentPathForbidden`)}>
          <input
            type="text"
            className="sp-text sp-mono"
            aria-label={t(`${S}agentPathLabel`)}
            value={storedPath}
            disabled={!customAllowed}
            onChange={(e) => {
              setCustomPath(e.target.value);
              put({ path: e.target.value });
            }}
          />
        </SettingRow>
      )}
      {api && (
        <div className="setting-row" data-agent-check="">
          <div className="setting-label" />
          <div className="setting-control">
            <AgentCheck api={api} source={isObject(stored) ? stored : shown} />
          </div>
        </div>
      )}
    </SettingsSection>
  );
}

export function PolicySection() {
  const { t } = useI18n();
  const { policy } = useFrameState();
  const count = Array.isArray(policy?.locked) ? policy.locked.length : 0;
  return (
    <SettingsSection category="security" groupKey="common.settings.policyBadgeText" title={t(`${S}policyGroup`)}>
      <SettingRow id="security.policy">
        <span className="badge">{policy?.active === true ? t(`${S}policyActive`, { count }) : t(`${S}policyNone`)}</span>
      </SettingRow>
    </SettingsSection>
  );
}
