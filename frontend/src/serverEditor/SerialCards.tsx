import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { section } from "../settings/edit";
import {
  choosePort, errorNotice, findPort, policyBlock, policyLines, portLabel, portValue, PRESETS, presetOf, readPolicy, readPortList,
  type ErrorNotice, type PortInfo,
} from "../serial/model";
import { withField } from "./draft";
import { Card, CheckField, NumberField, SelectField, TextField, type Choice } from "./fields";
import { BAUD_PRESETS, cleanSerial, effectiveSerial, serialSummary, typePort } from "./serial";
import type { TabProps } from "./tabProps";
import { isRecord } from "./text";
import "./serverEditor.css";

/** Picker values that are no port: typing one in, and the placeholder. */
const TYPE_IN = "\u0000type";
const NONE = "";

type TestResult = { readonly ok: true; readonly text: string } | { readonly ok: false; readonly notice: ErrorNotice | null; readonly text: string };

/** The serial block of the draft with members merged in; an undefined value removes its member. */
function mergeSerial(update: TabProps["update"], patch: Readonly<Record<string, unknown>>) {
  update((d) => {
    const serial: Record<string, unknown> = isRecord(d.serial) ? { ...d.serial } : { port: "" };
    for (const [key, value] of Object.entries(patch)) {
      if (value === undefined) delete serial[key];
      else serial[key] = value;
    }
    return withField(d, "serial", serial);
  });
}

function CardHead({ title, subtitle }: { readonly title: string; readonly subtitle: string }) {
  return (
    <>
      {title}
      <small className="se-card-subtitle">{subtitle}</small>
    </>
  );
}

/** The port, communication, signal-line, input-output and behaviour cards of a serial entry. */
export function SerialCards({ draft, original, update, env, errorOf }: TabProps) {
  const { t } = useI18n();
  const serial = isRecord(draft.serial) ? draft.serial : {};
  const values = effectiveSerial(serial, section(env.settings, "serial"));
  const [ports, setPorts] = useState<PortInfo[]>([]);
  const [typing, setTyping] = useState(false);
  const [test, setTest] = useState<TestResult | null>(null);
  const [copied, setCopied] = useState(false);
  const port = typeof serial.port === "string" ? serial.port : "";

  // A failed read keeps the list the picker shows.
  const refresh = useCallback(() => {
    env.api.serial.listPorts().then((list) => setPorts(readPortList(list)), () => undefined);
  }, [env.api]);
  useEffect(refresh, [refresh]);
  useEffect(() => env.api.serial.onPorts((list: unknown) => setPorts(readPortList(list))), [env.api]);

  const found = port.trim() === "" ? null : findPort(serial, ports);
  const notListed = port.trim() !== "" && !found;
  const manual = typing || notListed;
  const pickerValue = typing ? TYPE_IN : found ? portValue(found) : port.trim() !== "" ? port : NONE;
  const portChoices: Choice<string>[] = [
    { value: NONE, label: t(ports.length > 0 ? "server.serialPort.pickPort" : "server.serialPort.noPorts"), disabled: true },
    ...(notListed ? [{ value: port, label: t("serial.serialModel.portNotListed", { port }) }] : []),
    ...ports.map((p) => ({ value: portValue(p), label: portLabel(p) })),
    { value: TYPE_IN, label: t("server.serialPort.typeManually") },
  ];
  const portProblem = errorOf("serialPort");

  const policy = readPolicy(env.policy);
  const blocked = policyBlock(policy, port, values.baud);
  const lines = policyLines(policy);

  const storedPort = isRecord(original.serial) && typeof original.serial.port === "string" ? original.serial.port.trim() : "";
  const storedNotListed = storedPort !== "" && port.trim() === storedPort && notListed;

  const runTest = async () => {
    setTest(null);
    setCopied(false);
    try {
      const answer = await env.api.serial.test(cleanSerial({ ...values, ...serial }));
      const a = isRecord(answer) ? answer : {};
      if (a.ok === true) {
        setTest({ ok: true, text: t("server.serialPort.testOk", { summary: typeof a.summary === "string" ? a.summary : serialSummary(values) }) });
        return;
      }
      const notice = errorNotice(a.error, port.trim());
      setTest({ ok: false, notice, text: notice.message || notice.body });
    } catch (error) {
      setTest({ ok: false, notice: null, text: displayError(error) });
    }
  };
  const copyCommand = (command: string) => {
    env.api.term.clipboardWrite(command).then(() => setCopied(true), () => undefined);
  };

  const set = (key: string, value: unknown) => mergeSerial(update, { [key]: value });
  const choice = <V extends string | number>(key: keyof typeof values, label: string, list: readonly Choice<V>[], disabled = false) => (
    <SelectField<V> label={label} value={values[key] as V} choices={list} disabled={disabled} onChange={(v) => set(key, v)} />
  );
  const numberOf = (key: string) => (typeof serial[key] === "number" ? (serial[key] as number) : undefined);

  const listedBaud = (BAUD_PRESETS as readonly number[]).includes(values.baud);
  const [baudTyped, setBaudTyped] = useState(!listedBaud);
  const pressed = presetOf(values);

  return (
    <>
      <Card title={<CardHead title={t("server.serialPort.groupPort")} subtitle={t("server.serialPort.groupPortDescription")} />}>
        <SelectField label={t("server.serialPort.portLabel")} value={pickerValue} choices={portChoices} field="serialPort"
          error={manual ? null : portProblem}
          onChange={(v) => {
            if (v === TYPE_IN) return setTyping(true);
            setTyping(false);
            const picked = ports.find((p) => portValue(p) === v);
            if (picked) update((d) => withField(d, "serial", choosePort(isRecord(d.serial) ? d.serial : {}, picked)));
          }} />
        {manual && (
          <div className="se-mono">
            <TextField label={t("server.serialPort.pathLabel")} value={port} placeholder={t("server.serialPort.pathPlaceholder")} field="serialPath"
              error={portProblem} onChange={(text) => update((d) => withField(d, "serial", typePort(d.serial, text)))} />
          </div>
        )}
        <div className="se-row">
          <button type="button" className="button" data-tip={t("server.serialPort.refresh")} onClick={refresh}>{t("common.action.refresh")}</button>
        </div>
        {blocked ? <p className="se-warn" role="alert">{blocked}</p> : lines.length > 0 && <p className="se-note">{lines.join(" ")}</p>}
        <div className="se-row">
          <button type="button" className="button" disabled={port.trim() === ""} onClick={() => void runTest()}>{t("server.serialPort.testLabel")}</button>
        </div>
        <p className="se-note">{t("server.serialPort.testDescription")}</p>
        {test?.ok === true && <p className="se-ok" role="status">{test.text}</p>}
        {test?.ok === false && (
          <div className="field-error" role="status">
            {test.notice && <strong>{test.notice.title}</strong>}
            {test.text.split("\n").map((line, i) => <p key={i}>{line}</p>)}
            {test.notice?.command && (
              <div className="se-row">
                <code>{test.notice.command}</code>
                <button type="button" className="button" onClick={() => copyCommand(test.notice!.command!)}>
                  {t(copied ? "serial.errorDialog.copied" : "serial.errorDialog.copyCommand")}
                </button>
              </div>
            )}
            {storedNotListed && test.notice?.code === "notFound" && <p className="se-warn">{t("server.serialPort.missingHere")}</p>}
          </div>
        )}
      </Card>

      <Card title={<CardHead title={t("server.serialLine.groupComm")} subtitle={serialSummary(values)} />}>
        <div className="se-row" role="group" aria-label={t("server.serialLine.presetLabel")}>
          {PRESETS.map((p) => (
            <button key={p.id} type="button" className="button" aria-pressed={pressed === p.id} onClick={() => mergeSerial(update, p.values)}>
              {t(p.labelKey)}
            </button>
          ))}
        </div>
        <SelectField<string> label={t("server.serialLine.baudLabel")} value={baudTyped ? TYPE_IN : String(values.baud)}
          choices={[...BAUD_PRESETS.map((b) => ({ value: String(b), label: String(b) })), { value: TYPE_IN, label: t("server.serialPort.typeManually") }]}
          onChange={(v) => {
            if (v === TYPE_IN) return setBaudTyped(true);
            setBaudTyped(false);
            set("baud", Number(v));
          }} />
        {baudTyped && (
          <NumberField label={t("server.serialLine.baudCustom")} value={numberOf("baud")} placeholder={String(values.baud)}
            field="baud" error={errorOf("baud")} onChange={(v) => set("baud", v)} />
        )}
        {choice("dataBits", t("server.serialLine.dataBits"), [5, 6, 7, 8].map((n) => ({ value: n, label: String(n) })))}
        {choice("parity", t("server.serialLine.parity"), [
          { value: "none", label: t("server.serialLine.parityNone") }, { value: "odd", label: t("server.serialLine.parityOdd") },
          { value: "even", label: t("server.serialLine.parityEven") }, { value: "mark", label: "Mark (M)" }, { value: "space", label: "Space (S)" },
        ])}
        {choice("stopBits", t("server.serialLine.stopBits"), [1, 2].map((n) => ({ value: n, label: String(n) })))}
        {choice("flow", t("server.serialLine.flowControl"), [
          { value: "none", label: t("server.serialLine.flowNone") }, { value: "xonxoff", label: t("server.serialLine.flowXon") },
          { value: "rtscts", label: t("server.serialLine.flowRts") },
        ])}
      </Card>

      <Card title={<CardHead title={t("server.serialSignals.groupSignals")} subtitle={t("server.serialSignals.groupSignalsDescription")} />}>
        <CheckField label={t("server.serialSignals.dtrLabel")} checked={values.dtrOnOpen} note={t("server.serialSignals.dtrDescription")}
          onChange={(v) => set("dtrOnOpen", v)} />
        <CheckField label={t("server.serialSignals.rtsLabel")} checked={values.rtsOnOpen} disabled={values.flow === "rtscts"}
          note={values.flow === "rtscts" ? t("server.serialSignals.rtsDescription") : undefined} onChange={(v) => set("rtsOnOpen", v)} />
        <NumberField label={t("server.serialSignals.breakLength")} value={numberOf("breakMs")} placeholder={String(values.breakMs)}
          field="breakMs" error={errorOf("breakMs")} onChange={(v) => set("breakMs", v)} />
      </Card>

      <Card title={<CardHead title={t("server.serialIo.groupIo")} subtitle={t("server.serialIo.groupIoDescription")} />}>
        {choice("rxNewline", t("server.serialIo.receiveNewline"), [
          { value: "none", label: t("server.serialIo.newlineAsIs") }, { value: "cr-crlf", label: t("server.serialIo.newlineCrToCrlf") },
          { value: "lf-crlf", label: t("server.serialIo.newlineLfToCrlf") },
        ])}
        {choice("enterSends", t("server.serialIo.sendOnEnter"), [
          { value: "cr", label: "CR (\\r)" }, { value: "lf", label: "LF (\\n)" }, { value: "crlf", label: "CR+LF (\\r\\n)" },
        ])}
        <NumberField label={t("server.serialIo.charDelay")} value={numberOf("charDelayMs")} placeholder={String(values.charDelayMs)}
          field="charDelayMs" error={errorOf("charDelayMs")} onChange={(v) => set("charDelayMs", v)} />
        <NumberField label={t("server.serialIo.lineDelay")} value={numberOf("lineDelayMs")} placeholder={String(values.lineDelayMs)}
          field="lineDelayMs" error={errorOf("lineDelayMs")} onChange={(v) => set("lineDelayMs", v)} />
        <CheckField label={t("server.serialIo.localEchoLabel")} checked={values.localEcho} note={t("server.serialIo.localEchoDescription")}
          onChange={(v) => set("localEcho", v)} />
      </Card>

      <Card title={<CardHead title={t("server.serialBehavior.groupBehavior")} subtitle={t("server.serialBehavior.groupBehaviorDescription")} />}>
        {choice("reconnect", t("server.serialBehavior.reconnectLabel"), [
          { value: "off", label: t("server.serialBehavior.reconnectNever") }, { value: "onReplug", label: t("server.serialBehavior.reconnectOnReplug") },
          { value: "always", label: t("server.serialBehavior.reconnectAlways") },
        ])}
        {choice("timestamps", t("server.serialBehavior.timestampsLabel"), [
          { value: "off", label: t("server.serialBehavior.timestampsNone") }, { value: "log", label: t("server.serialBehavior.timestampsLogOnly") },
          { value: "screenAndLog", label: t("server.serialBehavior.timestampsScreenAndLog") },
        ])}
      </Card>
    </>
  );
}
