import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { section } from "../settings/edit";
import { withField } from "./draft";
import { Card, CheckField, NumberField, SelectField, TextField, type Choice } from "./fields";
import {
  BAUD_PRESETS, cleanSerial, effectiveSerial, pickPort, portPath, portPresent, readPorts, serialSummary, typePort,
  type SerialPortInfo,
} from "./serial";
import type { TabProps } from "./tabProps";
import { isRecord } from "./text";

const TYPE_IN = "\u0000type";

/** The serial section of the draft with one member set; undefined removes it. */
function setSerial(update: TabProps["update"], key: string, value: unknown) {
  update((d) => {
    const serial: Record<string, unknown> = isRecord(d.serial) ? { ...d.serial } : { port: "" };
    if (value === undefined) delete serial[key];
    else serial[key] = value;
    return withField(d, "serial", serial);
  });
}

/** The port, line, signal, input-output and behaviour cards of a serial entry. */
export function SerialCards({ draft, original, update, env, errorOf }: TabProps) {
  const { t } = useI18n();
  const serial = isRecord(draft.serial) ? draft.serial : {};
  const defaults = section(env.settings, "serial");
  const values = effectiveSerial(serial, defaults);
  const [ports, setPorts] = useState<SerialPortInfo[]>([]);
  const [typing, setTyping] = useState(false);
  const [test, setTest] = useState<{ ok: boolean; text: string } | null>(null);
  const port = typeof serial.port === "string" ? serial.port : "";

  const [portsRead, setPortsRead] = useState(false);
  const refresh = useCallback(() => {
    env.api.serial.listPorts().then((list) => setPorts(readPorts(list)), () => setPorts([])).finally(() => setPortsRead(true));
  }, [env.api]);
  useEffect(refresh, [refresh]);

  const listed = ports.find((p) => portPath(p) === port || p.path === port);
  const typed = typing || (port !== "" && !listed);
  const portChoices: Choice<string>[] = [
    { value: "", label: ports.length > 0 ? t("serverEditor.serial.choosePort") : t("serverEditor.serial.noPorts"), disabled: true },
    ...ports.map((p) => ({ value: portPath(p), label: p.label || p.name || p.path })),
    { value: TYPE_IN, label: t("serverEditor.serial.typePort") },
  ];
  const set = (key: string, value: unknown) => setSerial(update, key, value);
  const runTest = async () => {
    setTest(null);
    const effective = cleanSerial({ ...values, ...serial });
    try {
      const answer = await env.api.serial.test(effective);
      const a = isRecord(answer) ? answer : {};
      if (a.ok === false) throw new Error(typeof a.message === "string" ? a.message : String(a.error ?? ""));
      setTest({ ok: true, text: t("serverEditor.serial.testOk", { summary: typeof a.summary === "string" ? a.summary : serialSummary(values) }) });
    } catch (error) {
      setTest({ ok: false, text: displayError(error) });
    }
  };
  const storedPort = isRecord(original.serial) && typeof original.serial.port === "string" ? original.serial.port.trim() : "";
  const stale = portsRead && storedPort !== "" && port.trim() === storedPort && !portPresent(storedPort, ports);
  const choice = <V extends string | number>(key: string, label: string, list: readonly Choice<V>[], disabled = false) => (
    <SelectField<V> label={label} value={values[key as keyof typeof values] as V} choices={list} disabled={disabled} onChange={(v) => set(key, v)} />
  );
  const customBaud = !(BAUD_PRESETS as readonly number[]).includes(values.baud);
  const [baudTyped, setBaudTyped] = useState(customBaud);
  return (
    <>
      <Card title={t("serverEditor.serial.port")}>
        {!typed && (
          <SelectField label={t("serverEditor.serial.port")} value={listed ? portPath(listed) : ""} choices={portChoices} field="serialPort"
            error={errorOf("serialPort")}
            onChange={(v) => {
              if (v === TYPE_IN) return setTyping(true);
              const picked = ports.find((p) => portPath(p) === v);
              if (picked) update((d) => withField(d, "serial", pickPort(d.serial, picked)));
            }} />
        )}
        {typed && (
          <TextField label={t("serverEditor.serial.port")} value={port} placeholder={t("serverEditor.serial.portPlaceholder")} field="serialPort"
            error={errorOf("serialPort")} onChange={(text) => update((d) => withField(d, "serial", typePort(d.serial, text)))} />
        )}
        {stale && <p className="se-warn">{t("serverEditor.serial.portMissing")}</p>}
        <div className="se-row">
          <button type="button" className="button" onClick={refresh}>{t("serverEditor.serial.refresh")}</button>
          <button type="button" className="button" disabled={port.trim() === ""} onClick={() => void runTest()}>{t("serverEditor.serial.test")}</button>
        </div>
        {test && <p className={test.ok ? "se-ok" : "field-error"} role="status">{test.text}</p>}
      </Card>
      <Card title={`${t("serverEditor.serial.communication")} · ${serialSummary(values)}`}>
        <div className="se-row">
          <button type="button" className="button" onClick={() => update((d) => withField(d, "serial", { ...(isRecord(d.serial) ? d.serial : {}), baud: 9600, dataBits: 8, parity: "none", stopBits: 1 }))}>
            {t("serverEditor.serial.presetNetwork")}
          </button>
          <button type="button" className="button" onClick={() => update((d) => withField(d, "serial", { ...(isRecord(d.serial) ? d.serial : {}), baud: 115200, dataBits: 8, parity: "none", stopBits: 1 }))}>
            {t("serverEditor.serial.presetBoard")}
          </button>
        </div>
        {!baudTyped ? (
          <SelectField<string> label={t("serverEditor.serial.baud")} value={String(values.baud)}
            choices={[...BAUD_PRESETS.map((b) => ({ value: String(b), label: String(b) })), { value: "custom", label: t("serverEditor.serial.typeValue") }]}
            onChange={(v) => (v === "custom" ? setBaudTyped(true) : set("baud", Number(v)))} />
        ) : (
          <NumberField label={t("serverEditor.serial.baud")} value={typeof serial.baud === "number" ? serial.baud : undefined} placeholder={String(values.baud)}
            field="baud" error={errorOf("baud")} onChange={(v) => set("baud", v)} />
        )}
        {choice("dataBits", t("serverEditor.serial.dataBits"), [5, 6, 7, 8].map((n) => ({ value: n, label: String(n) })))}
        {choice("parity", t("serverEditor.serial.parity"), [
          { value: "none", label: t("serverEditor.serial.parityNone") }, { value: "odd", label: t("serverEditor.serial.parityOdd") },
          { value: "even", label: t("serverEditor.serial.parityEven") }, { value: "mark", label: t("serverEditor.serial.parityMark") },
          { value: "space", label: t("serverEditor.serial.paritySpace") },
        ])}
        {choice("stopBits", t("serverEditor.serial.stopBits"), [1, 2].map((n) => ({ value: n, label: String(n) })))}
        {choice("flow", t("serverEditor.serial.flow"), [
          { value: "none", label: t("serverEditor.serial.flowNone") }, { value: "xonxoff", label: t("serverEditor.serial.flowSoftware") },
          { value: "rtscts", label: t("serverEditor.serial.flowHardware") },
        ])}
      </Card>
      <Card title={t("serverEditor.serial.signals")}>
        <CheckField label={t("serverEditor.serial.dtr")} checked={values.dtrOnOpen} onChange={(v) => set("dtrOnOpen", v)} />
        <CheckField label={t("serverEditor.serial.rts")} checked={values.rtsOnOpen} disabled={values.flow === "rtscts"} onChange={(v) => set("rtsOnOpen", v)} />
        <NumberField label={t("serverEditor.serial.breakMs")} value={typeof serial.breakMs === "number" ? serial.breakMs : undefined}
          placeholder={String(values.breakMs)} field="breakMs" error={errorOf("breakMs")} onChange={(v) => set("breakMs", v)} />
      </Card>
      <Card title={t("serverEditor.serial.io")}>
        {choice("rxNewline", t("serverEditor.serial.rxNewline"), [
          { value: "none", label: t("serverEditor.serial.rxAsIs") }, { value: "cr-crlf", label: t("serverEditor.serial.rxCr") },
          { value: "lf-crlf", label: t("serverEditor.serial.rxLf") },
        ])}
        {choice("enterSends", t("serverEditor.serial.enterSends"), [
          { value: "cr", label: "CR" }, { value: "lf", label: "LF" }, { value: "crlf", label: "CR+LF" },
        ])}
        <NumberField label={t("serverEditor.serial.charDelay")} value={typeof serial.charDelayMs === "number" ? serial.charDelayMs : undefined}
          placeholder={String(values.charDelayMs)} field="charDelayMs" error={errorOf("charDelayMs")} onChange={(v) => set("charDelayMs", v)} />
        <NumberField label={t("serverEditor.serial.lineDelay")} value={typeof serial.lineDelayMs === "number" ? serial.lineDelayMs : undefined}
          placeholder={String(values.lineDelayMs)} field="lineDelayMs" error={errorOf("lineDelayMs")} onChange={(v) => set("lineDelayMs", v)} />
        <CheckField label={t("serverEditor.serial.localEcho")} checked={values.localEcho} onChange={(v) => set("localEcho", v)} />
      </Card>
      <Card title={t("serverEditor.serial.behavior")}>
        {choice("reconnect", t("serverEditor.serial.reconnect"), [
          { value: "off", label: t("serverEditor.serial.reconnectOff") }, { value: "onReplug", label: t("serverEditor.serial.reconnectReplug") },
          { value: "always", label: t("serverEditor.serial.reconnectAlways") },
        ])}
        {choice("timestamps", t("serverEditor.serial.timestamps"), [
          { value: "off", label: t("serverEditor.serial.timestampsOff") }, { value: "log", label: t("serverEditor.serial.timestampsLog") },
          { value: "screenAndLog", label: t("serverEditor.serial.timestampsBoth") },
        ])}
      </Card>
    </>
  );
}
