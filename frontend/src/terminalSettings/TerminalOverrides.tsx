import { useState } from "react";
import { useI18n } from "../i18n";
import { policyLockText, type PolicySnapshot, type Settings } from "../settings/edit";
import { NumberField, Segmented } from "../settings/controls";
import { TerminalFieldControl } from "./controls";
import { metaDescriptionKey, metaLabelKey, NEXT_CONNECT_KEYS, type OverrideKey } from "./fields";
import {
  cleanCommands, cleanEnv, cleanStartDir, commandsOver, COMMANDS_MAX, DEFAULT_DELAY_MS, ENV_MAX, envRowError, envRowsOf,
  inheritedValue, isSetManually, KEEPALIVE_GROUP, overridesOf, rangeProblem, resetKeys, STARTUP_DELAY, storedDelay,
  TERMINAL_TAB_GROUPS, type RangeProblem, valueInWords, withMember, withOverrides, type EnvRow, type OverrideGroup, type Overrides,
} from "./overrides";
import "./terminalSettings.css";

type Entry = Readonly<Record<string, unknown>>;

/** What the server editor gives these groups: its working entry and the window's settings and policy. */
export interface OverridesProps {
  readonly entry: Entry;
  readonly onChange: (entry: Entry) => void;
  readonly settings: Settings | null;
  readonly policy: PolicySnapshot | null;
  readonly platform?: string;
}

/** Why a stored number will not be kept, shown under its control. */
function RangeError({ problem }: { problem: RangeProblem | null }) {
  const { t } = useI18n();
  return problem && <small className="field-error" role="alert">{t("server.terminalTab.range", { min: problem.min, max: problem.max })}</small>;
}

function OverrideRow({ k, props }: { k: OverrideKey; props: OverridesProps }) {
  const { t } = useI18n();
  const overrides = overridesOf(props.entry);
  const lock = policyLockText(props.policy, [`terminal.${k}`]);
  const manual = isSetManually(overrides, k, props.policy);
  const inherited = inheritedValue(props.settings, k, props.platform);
  const label = t(metaLabelKey(k));
  const set = (next: Overrides) => props.onChange(withOverrides(props.entry, next));
  const description = NEXT_CONNECT_KEYS.has(k)
    ? `${t(metaDescriptionKey(k))} (${t("settings.terminalControls.nextConnect")})`
    : t(metaDescriptionKey(k));
  return (
    <div className="setting-row" data-setting-row={`server.terminal.${k}`}>
      <div className="setting-label">
        <span>{label}</span>
        {lock && <span className="badge badge-lock" data-tip={lock}>{t("common.settings.policyBadgeText")}</span>}
        <small className="setting-description">{description}</small>
      </div>
      <div className="ts-override">
        <Segmented
          label={label}
          value={manual ? "custom" : "follow"}
          disabled={lock !== null}
          choices={[
            { value: "follow", labelKey: "server.terminalTab.followDefault" },
            { value: "custom", labelKey: "server.terminalTab.custom" },
          ]}
          onChange={(v) => set(v === "custom" ? withMember(overrides, k, inherited) : withMember(overrides, k, undefined))}
        />
        <span className={manual ? undefined : "ts-inherited"}>
          <TerminalFieldControl
            fieldKey={k}
            value={manual ? overrides[k] : inherited}
            label={label}
            disabled={!manual}
            onChange={(v) => set(withMember(overrides, k, v))}
          />
        </span>
        <RangeError problem={rangeProblem(overrides, k, props.policy)} />
        {!manual && (
          <small className="setting-description">
            {lock ? <span className="badge ts-warn">{t("server.terminalTab.pinnedByPolicy")}</span> : t("server.terminalTab.globalValue")}{" "}
            {valueInWords(k, inherited)}
          </small>
        )}
      </div>
    </div>
  );
}

export function Group({ group, props }: { group: OverrideGroup; props: OverridesProps }) {
  const { t } = useI18n();
  const overrides = overridesOf(props.entry);
  const anySet = group.keys.some((k) => Object.hasOwn(overrides, k));
  return (
    <section className="settings-section">
      <div className="ts-group-head">
        <h3>{t(group.titleKey)}</h3>
        <button type="button" className="button" disabled={!anySet} onClick={() => props.onChange(withOverrides(props.entry, resetKeys(overrides, group.keys)))}>
          {t("server.terminalTab.resetAll")}
        </button>
      </div>
      {group.keys.map((k) => (
        <OverrideRow key={k} k={k} props={props} />
      ))}
    </section>
  );
}

/**
 * The Terminal tab of an SSH server: a note and the three groups of override
 * rows. Entries that use fewer keys (serial profiles, local shells) name them
 * in `only`; a group without any of them is left out.
 */
export function TerminalOverridesTab(props: OverridesProps & { readonly only?: readonly OverrideKey[] }) {
  const { t } = useI18n();
  const groups = TERMINAL_TAB_GROUPS.map((g) => ({ ...g, keys: g.keys.filter((k) => props.only?.includes(k) ?? true) })).filter((g) => g.keys.length > 0);
  return (
    <div className="ts-overrides">
      <p className="setting-note">{t("server.terminalTab.note")}</p>
      {groups.map((g) => (
        <Group key={g.titleKey} group={g} props={props} />
      ))}
    </div>
  );
}

/** The keep-alive group of an SSH server's Advanced tab. */
export function KeepaliveOverrides(props: OverridesProps) {
  return <Group group={KEEPALIVE_GROUP} props={props} />;
}

/** The environment rows; rows in error stay on screen and are left out of what is stored. */
export function EnvironmentGroup(props: OverridesProps) {
  const { t } = useI18n();
  const [rows, setRows] = useState<EnvRow[]>(() => envRowsOf(overridesOf(props.entry)));
  const change = (next: EnvRow[]) => {
    setRows(next);
    props.onChange(withOverrides(props.entry, withMember(overridesOf(props.entry), "env", cleanEnv(next))));
  };
  const full = rows.length >= ENV_MAX;
  return (
    <section className="settings-section">
      <div className="ts-group-head">
        <h3>{t("server.startup.envLabel")}</h3>
        <button type="button" className="button" disabled={rows.length === 0} onClick={() => change([])}>{t("server.startup.envClearAll")}</button>
      </div>
      <p className="settings-section-description">{t("server.startup.envDescription")}</p>
      {rows.map((row, i) => {
        const error = envRowError(rows, i);
        const put = (patch: Partial<EnvRow>) => change(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
        return (
          <div key={i} className="ts-env-row">
            <span className="ts-env-fields">
              <input type="text" className="ts-mono" aria-label={t("server.startup.envName", { n: i + 1 })} placeholder="LANG" value={row.name} aria-invalid={error !== null} onChange={(e) => put({ name: e.target.value })} />
              =
              <input type="text" className="ts-mono" aria-label={t("server.startup.envValue", { n: i + 1 })} placeholder="ko_KR.UTF-8" value={row.value} onChange={(e) => put({ value: e.target.value })} />
              <button type="button" className="button" aria-label={t("server.startup.envRemove", { n: i + 1 })} onClick={() => change(rows.filter((_, j) => j !== i))}>×</button>
            </span>
            {error && <small className="field-error">{t(error)}</small>}
          </div>
        );
      })}
      <button type="button" className="button" disabled={full} onClick={() => change([...rows, { name: "", value: "" }])}>{t("server.startup.envAdd")}</button>
      {full && <small className="setting-note">{t("server.startup.envMax", { max: ENV_MAX })}</small>}
    </section>
  );
}

/** The start folder, the commands typed after sign-in and the delay before them. */
export function AfterLoginGroup(props: OverridesProps) {
  const { t } = useI18n();
  const overrides = overridesOf(props.entry);
  const [dir, setDir] = useState(typeof overrides.startDir === "string" ? overrides.startDir : "");
  const [text, setText] = useState(Array.isArray(overrides.startupCommands) ? overrides.startupCommands.join("\n") : "");
  const delay = typeof overrides.startupDelayMs === "number" ? overrides.startupDelayMs : DEFAULT_DELAY_MS;
  const set = (key: string, value: unknown) => props.onChange(withOverrides(props.entry, withMember(overridesOf(props.entry), key, value)));
  return (
    <section className="settings-section">
      <div className="ts-group-head">
        <h3>{t("server.startup.afterLoginLabel")}</h3>
        <button
          type="button"
          className="button"
          onClick={() => {
            setDir("");
            setText("");
            props.onChange(withOverrides(props.entry, resetKeys(overrides, ["startupCommands", "startupDelayMs", "startDir"])));
          }}
        >
          {t("server.startup.envClearAll")}
        </button>
      </div>
      <p className="settings-section-description">{t("server.startup.afterLoginDescription")}</p>
      <label className="field">
        {t("server.startup.cwdLabel")}
        <input
          type="text"
          className="ts-mono"
          placeholder={t("server.startup.cwdPlaceholder")}
          value={dir}
          onChange={(e) => {
            setDir(e.target.value);
            set("startDir", cleanStartDir(e.target.value));
          }}
        />
      </label>
      <label className="field">
        {t("server.startup.commandsLabel", { max: COMMANDS_MAX })}
        <textarea
          className="ts-mono"
          rows={5}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            set("startupCommands", cleanCommands(e.target.value));
          }}
        />
        {commandsOver(text) && <small className="setting-note">{t("server.startup.linesOver", { max: COMMANDS_MAX })}</small>}
      </label>
      <label className="field" data-setting-row="server.terminal.startupDelayMs">
        {t("server.startup.delayLabel")}
        <NumberField value={delay} min={STARTUP_DELAY.min} max={STARTUP_DELAY.max} step={100} unit="ms" label={t("server.startup.delayLabel")} onChange={(v) => set("startupDelayMs", storedDelay(v))} />
        <RangeError problem={rangeProblem(overrides, "startupDelayMs", props.policy)} />
      </label>
    </section>
  );
}

