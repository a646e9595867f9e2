import { useState } from "react";
import { useI18n } from "../i18n";
import { section, withMember } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { NumberField, Select, type Choice } from "../settings/controls";
import { BAUD_PRESETS, effectiveSerial, SERIAL_LIMITS, serialSummary } from "../serverEditor/serial";
import "../terminalSettings/terminalSettings.css";

const S = "settings.serial.";
const CUSTOM = "custom";
/** The longest timestamp format kept. */
export const TIMESTAMP_FORMAT_MAX = 80;

/** The text stored for a typed timestamp format: at most 80 characters, none at all when blank. */
export function storedTimestampFormat(text: string): string | undefined {
  return text.trim() === "" ? undefined : text.slice(0, TIMESTAMP_FORMAT_MAX);
}

/** The defaults of new serial entries and quick serial connections: the "serial" section of the settings. */
export function SerialSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const own = section(values, "serial");
  const v = effectiveSerial(own, null);
  const put = (key: string, value: unknown) => update((s) => withMember(s, "serial", key, value));
  const [customBaud, setCustomBaud] = useState(!(BAUD_PRESETS as readonly number[]).includes(v.baud));
  const [format, setFormat] = useState(typeof own.timestampFormat === "string" ? own.timestampFormat : "");
  const choice = (key: string, label: string, list: readonly Choice[]) => (
    <Select label={label} value={String(v[key as keyof typeof v])} choices={list} onChange={(x) => put(key, typeof v[key as keyof typeof v] === "number" ? Number(x) : x)} />
  );
  return (
    <SettingsSection category="terminal" groupKey="settings.group.serial" description={t(`${S}groupDescription`)}>
      <SettingRow id="serial.baud" description={t(`${S}baudDescription`)}>
        <Select label={t(`${S}baudLabel`)} value={customBaud ? CUSTOM : String(v.baud)}
          choices={[...BAUD_PRESETS.map((b) => ({ value: String(b), label: String(b) })), { value: CUSTOM, labelKey: `${S}baudCustomOption` }]}
          onChange={(x) => {
            if (x === CUSTOM) return setCustomBaud(true);
            setCustomBaud(false);
            put("baud", Number(x));
          }} />
        {customBaud && (
          <NumberField label={t(`${S}baudCustomLabel`)} value={v.baud} min={SERIAL_LIMITS.baudMin} max={SERIAL_LIMITS.baudMax} whole
            onChange={(n) => put("baud", n)} />
        )}
      </SettingRow>
      <SettingRow id="serial.format" description={t(`${S}formatDescription`)}>
        {choice("dataBits", t("server.serialLine.dataBits"), [5, 6, 7, 8].map((bits) => ({ value: String(bits), label: t(`${S}bits`, { bits }) })))}
        {choice("parity", t("server.serialLine.parity"), [
          { value: "none", labelKey: `${S}parityNone` }, { value: "odd", labelKey: `${S}parityOdd` }, { value: "even", labelKey: `${S}parityEven` },
          { value: "mark", label: "Mark" }, { value: "space", label: "Space" },
        ])}
        {choice("stopBits", t("server.serialLine.stopBits"), [{ value: "1", labelKey: `${S}stopBitsOne` }, { value: "2", labelKey: `${S}stopBitsTwo` }])}
        {choice("flow", t("server.serialLine.flowControl"), [
          { value: "none", labelKey: `${S}flowControlNone` }, { value: "xonxoff", label: "XON/XOFF" }, { value: "rtscts", label: "RTS/CTS" },
        ])}
        <span className="setting-note" data-summary>{serialSummary(v)}</span>
      </SettingRow>
      <SettingRow id="serial.newline" description={t(`${S}newlineDescription`)}>
        {choice("rxNewline", t("server.serialIo.receiveNewline"), [
          { value: "none", labelKey: `${S}newlineReceiveAsIs` }, { value: "cr-crlf", labelKey: `${S}newlineReceiveCrToCrlf` },
          { value: "lf-crlf", labelKey: `${S}newlineReceiveLfToCrlf` },
        ])}
        {choice("enterSends", t("server.serialIo.sendOnEnter"), [
          { value: "cr", labelKey: `${S}newlineSendCr` }, { value: "lf", labelKey: `${S}newlineSendLf` }, { value: "crlf", labelKey: `${S}newlineSendCrlf` },
        ])}
      </SettingRow>
      <SettingRow id="serial.breakMs" description={t(`${S}breakDescription`)}>
        <NumberField label={t(`${S}breakLabel`)} value={v.breakMs} min={SERIAL_LIMITS.breakMin} max={SERIAL_LIMITS.breakMax} unit="ms" whole
          onChange={(n) => put("breakMs", n)} />
      </SettingRow>
      <SettingRow id="serial.reconnect" description={t(`${S}reconnectDescription`)}>
        {choice("reconnect", t(`${S}reconnectLabel`), [
          { value: "off", labelKey: `${S}reconnectNever` }, { value: "onReplug", labelKey: `${S}reconnectOnReplug` }, { value: "always", labelKey: `${S}reconnectAlways` },
        ])}
      </SettingRow>
      <SettingRow id="serial.timestamps" description={t(`${S}timestampsDescription`)}>
        {choice("timestamps", t(`${S}timestampsLabel`), [
          { value: "off", labelKey: `${S}timestampsNone` }, { value: "log", labelKey: `${S}timestampsLogOnly` }, { value: "screenAndLog", labelKey: `${S}timestampsScreenAndLog` },
        ])}
        <input type="text" className="ts-mono" aria-label={t(`${S}timestampsFormatLabel`)} placeholder="[%Y-%m-%d %H:%M:%S.%f] " maxLength={TIMESTAMP_FORMAT_MAX}
          value={format} onChange={(e) => {
            setFormat(e.target.value);
            put("timestampFormat", storedTimestampFormat(e.target.value));
          }} />
      </SettingRow>
    </SettingsSection>
  );
}
