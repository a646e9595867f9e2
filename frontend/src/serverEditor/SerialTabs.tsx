import { useState } from "react";
import { useI18n } from "../i18n";
import { fmtLocaleDateTime } from "../format";
import { NumberField } from "../settings/controls";
import { Group } from "../terminalSettings/TerminalOverrides";
import {
  cleanCommands, commandsOver, COMMANDS_MAX, DEFAULT_DELAY_MS, overridesOf, resetKeys, STARTUP_DELAY, storedDelay, withMember, withOverrides,
} from "../terminalSettings/overrides";
import { withField } from "./draft";
import { Card, SelectField, type Choice } from "./fields";
import { overridesProps, SERIAL_TERMINAL_GROUPS } from "./terminalOverrides";
import type { TabProps } from "./tabProps";
import "../terminalSettings/terminalSettings.css";
import "./serverEditor.css";

/** The text sent when the port opens, and the wait before it. */
function StartupText(props: TabProps) {
  const { t } = useI18n();
  const shared = overridesProps(props);
  const overrides = overridesOf(props.draft);
  const [text, setText] = useState(Array.isArray(overrides.startupCommands) ? overrides.startupCommands.join("\n") : "");
  const delay = typeof overrides.startupDelayMs === "number" ? overrides.startupDelayMs : DEFAULT_DELAY_MS;
  const set = (key: string, value: unknown) => shared.onChange(withOverrides(props.draft, withMember(overridesOf(props.draft), key, value)));
  const nothing = text === "" && overrides.startupCommands === undefined && overrides.startupDelayMs === undefined;
  return (
    <section className="settings-section">
      <div className="ts-group-head">
        <h3>{t("server.serialTab.startupLabel")}</h3>
        <button type="button" className="button" disabled={nothing}
          onClick={() => {
            setText("");
            shared.onChange(withOverrides(props.draft, resetKeys(overrides, ["startupCommands", "startupDelayMs"])));
          }}>
          {t("server.serialTab.startupClear")}
        </button>
      </div>
      <p className="settings-section-description">{t("server.serialTab.startupDescription")}</p>
      <label className="field">
        {t("server.serialTab.startupTextLabel", { max: COMMANDS_MAX })}
        <textarea className="ts-mono" rows={5} value={text} placeholder={t("server.serialTab.startupPlaceholder")}
          onChange={(e) => {
            setText(e.target.value);
            set("startupCommands", cleanCommands(e.target.value));
          }} />
        {commandsOver(text) && <small className="setting-note">{t("server.startup.linesOver", { max: COMMANDS_MAX })}</small>}
      </label>
      <label className="field">
        {t("server.serialTab.startupDelay")}
        <NumberField value={delay} min={STARTUP_DELAY.min} max={STARTUP_DELAY.max} step={100} unit="ms" label={t("server.serialTab.startupDelay")}
          onChange={(v) => set("startupDelayMs", storedDelay(v))} />
      </label>
    </section>
  );
}

/** The Terminal tab of a serial entry: its screen, input and log overrides and its start-up text. */
export function SerialTerminalTab(props: TabProps) {
  const { t } = useI18n();
  const shared = overridesProps(props);
  return (
    <div className="ts-overrides">
      <p className="setting-note">{t("server.serialTab.note")}</p>
      {SERIAL_TERMINAL_GROUPS.map((g) => <Group key={g.titleKey} group={g} props={shared} />)}
      <StartupText {...props} />
    </div>
  );
}

function lastConnected(value: unknown): string | null {
  const ms = typeof value === "string" ? Date.parse(value) : typeof value === "number" ? value : Number.NaN;
  return Number.isFinite(ms) ? fmtLocaleDateTime(ms) : null;
}

/** The Advanced tab of a serial entry: its recording choice and when it last connected. */
export function SerialAdvancedTab({ draft, update }: TabProps) {
  const { t } = useI18n();
  const choices: Choice<string>[] = [
    { value: "inherit", label: t("server.serialTab.recordingFollowDefault") },
    { value: "on", label: t("server.serialTab.recordingAlways") },
    { value: "off", label: t("server.serialTab.recordingNever") },
  ];
  const recording = draft.recording === "on" || draft.recording === "off" ? draft.recording : "inherit";
  const last = lastConnected(draft.lastConnectedAt);
  return (
    <>
      <Card title={t("server.serialTab.groupRecording")}>
        <SelectField label={t("server.serialTab.recordingLabel")} value={recording} choices={choices} note={t("server.serialTab.recordingDescription")}
          onChange={(v) => update((d) => withField(d, "recording", v === "inherit" ? undefined : v))} />
      </Card>
      <Card title={t("server.serialTab.groupInfo")}>
        <p className="se-note">{t("server.serialTab.lastConnected")}: {last ?? t("server.serialTab.neverConnected")}</p>
      </Card>
    </>
  );
}
