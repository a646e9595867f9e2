/*
 * The agent section of the AI settings: the switch, the six limits under the
 * policy's caps, writing and session approvals, and where the emergency stop
 * key is. It edits the "agent" object of the page's "ai" draft.
 */
import { useFrameStore } from "../../frame/FrameContext";
import { useI18n } from "../../i18n";
import { SettingRow, SettingsSection, useSettings } from "../../settings/SettingsContext";
import { NumberField, Switch } from "../../settings/controls";
import { isObject, section } from "../../settings/edit";
import { withAi } from "../AiSettings";
import { LIMITS, type LimitRange } from "./model";

const UNIT: Readonly<Record<string, string>> = {
  maxSteps: "agent.settings.unitSteps", maxMinutes: "agent.settings.unitMinutes", usageLimit: "agent.settings.unitUsage",
  commandTimeoutSec: "agent.settings.unitSeconds", outputLimitKb: "agent.settings.unitKib", maxServers: "agent.settings.unitServers",
};

/** A limit row's top: the range's, lowered to the policy's cap when it sets one. */
export function limitCap(range: LimitRange, policyCap: unknown): { max: number; capped: boolean } {
  if (typeof policyCap === "number" && Number.isFinite(policyCap) && policyCap < range.max) return { max: Math.max(range.min, policyCap), capped: true };
  return { max: range.max, capped: false };
}

export function AgentSettingsSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const frame = useFrameStore();
  const ai = section(values, "ai");
  const agent = (isObject(ai.agent) ? ai.agent : {}) as Record<string, unknown>;
  const aiRules = (isObject(policy?.ai) ? policy!.ai : {}) as Record<string, unknown>;
  const rules = (isObject(aiRules.agent) ? aiRules.agent : {}) as Record<string, unknown>;
  const aiOff = aiRules.enabled === false;
  const agentOff = rules.enabled === false;
  const off = aiOff || agentOff;
  const lock = typeof policy?.message === "string" && policy.message !== "" ? policy.message : t("agent.settings.lockedByPolicy");
  const write = (key: string, value: unknown) => update((s) => withAi(s, ["agent", key], value));
  const noWrite = rules.allowWrite === false;
  const noGrant = rules.allowSessionApproval === false;
  return (
    <SettingsSection category="ai" groupKey="settings.group.aiAgent" title={t("agent.settings.title")} description={t("agent.settings.intro")}>
      <SettingRow id="ai.agent" lockText={off ? lock : null}
        description={aiOff ? t("agent.settings.disabledAiByAdmin") : agentOff ? t("agent.settings.disabledByAdmin") : t("agent.settings.enableNote")}>
        <Switch label={t("agent.settings.enable")} checked={!off && agent.enabled === true} disabled={off} onChange={(on) => write("enabled", on)} />
      </SettingRow>
      {LIMITS.map((range) => {
        const { max, capped } = limitCap(range, rules[range.key]);
        const stored = typeof agent[range.key] === "number" ? (agent[range.key] as number) : range.def;
        const shown = Math.min(Math.max(stored, range.min), max);
        const over = capped && stored > max;
        return (
          <SettingRow key={range.key} id={`ai.agent.${range.key}`} lockText={off ? lock : null}
            description={`${t(`agent.settings.desc.${range.key}`)} ${t("agent.settings.rowRange", { min: range.min, max })}${capped ? ` ${t("agent.settings.rowPolicyCap")}` : ""}${over ? ` ${t("agent.settings.rowLockText", { cap: max })}` : ""}`}>
            <NumberField label={t(`settings.ai.agent.${range.key}Label`)} value={shown} min={range.min} max={max} step={range.step} whole
              unit={t(UNIT[range.key]!)} disabled={off} onChange={(n) => write(range.key, n)} />
          </SettingRow>
        );
      })}
      <SettingRow id="ai.agent.allowWrite" description={t("agent.settings.allowWriteNote")} lockText={off || noWrite ? lock : null}>
        <Switch label={t("agent.settings.allowWrite")} checked={!off && !noWrite && agent.allowWrite !== false} disabled={off || noWrite} onChange={(on) => write("allowWrite", on)} />
      </SettingRow>
      <SettingRow id="ai.agent.sessionApproval" description={t("agent.settings.grantNote")} lockText={off || noGrant ? lock : null}>
        <Switch label={t("agent.settings.grantTitle")} checked={!off && !noGrant && agent.sessionApproval !== false} disabled={off || noGrant} onChange={(on) => write("sessionApproval", on)} />
      </SettingRow>
      <SettingRow id="ai.agent.emergency" description={t("agent.settings.stopKeyNote", { name: t("shell.shortcut.aiAgentStopAll") })}>
        <button type="button" className="button" onClick={() => void frame.openSettings({ category: "shortcuts", row: "shortcut.aiAgentStopAll" })}>
          {t("agent.settings.shortcutLink")}
        </button>
      </SettingRow>
      <p className="setting-note">{t("agent.copy.limitNotice")}</p>
    </SettingsSection>
  );
}
