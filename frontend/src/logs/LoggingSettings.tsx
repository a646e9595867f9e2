import { useEffect, useState, type ComponentType } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameStore } from "../frame/FrameContext";
import { NumberField, Select, Switch } from "../settings/controls";
import { section, withMember, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { openAuditLog } from "./actions";
import { LogKeyPanel } from "./LogKeyPanel";
import { readPath, readSyslogTest, readVerify } from "./results";
import {
  ANCHOR_EVERY_MAX, FACILITIES, loggingValues, RETENTION_MAX, syslogValues, withProtocol, type SyslogProtocol,
} from "./settingsModel";
import "./logs.css";

type Result = { readonly ok: boolean; readonly text: string } | null;

const LEVEL_CHOICES = [
  { value: "basic", labelKey: "settings.logging.levelBasic" },
  { value: "detailed", labelKey: "settings.logging.levelDetailed" },
];
const CHAIN_CHOICES = [
  { value: "hmac", labelKey: "settings.logging.chainHmac" },
  { value: "sha256", labelKey: "settings.logging.chainSha256" },
];
const PROTOCOL_CHOICES = [
  { value: "udp", label: "UDP" },
  { value: "tcp", label: "TCP" },
  { value: "tls", label: "TLS" },
];
const FACILITY_CHOICES = FACILITIES.map((name, n) => ({ value: String(n), label: `${n} ${name}` }));

function ResultLine({ result }: { result: Result }) {
  if (!result) return null;
  return (
    <p className={`logs-settings-result ${result.ok ? "logs-settings-result-ok" : "logs-settings-result-bad"}`} role="status">
      {result.text}
    </p>
  );
}

interface PathControlProps {
  readonly path: string;
  readonly placeholder: string;
  readonly label: string;
  readonly choose: () => Promise<unknown>;
  readonly onChange: (path: string) => void;
  readonly clearLabel: string;
  readonly extra?: { readonly label: string; readonly run: () => Promise<unknown> };
}

/** A chosen path with "Change" and a reset button; a chooser's failure is shown under it. */
function PathControl({ path, placeholder, label, choose, onChange, clearLabel, extra }: PathControlProps) {
  const { t } = useI18n();
  const [error, setError] = useState<string | null>(null);
  const attempt = async (work: () => Promise<void>) => {
    setError(null);
    try {
      await work();
    } catch (err) {
      setError(displayError(err));
    }
  };
  return (
    <div>
      <span className="logs-settings-inline">
        <span className="logs-settings-path" aria-label={label} data-tip={path}>{path || placeholder}</span>
        <button type="button" className="button" onClick={() => void attempt(async () => {
          const chosen = readPath(await choose());
          if (chosen) onChange(chosen);
        })}>{t("settings.logging.change")}</button>
        <button type="button" className="button" disabled={path === ""} onClick={() => onChange("")}>{clearLabel}</button>
        {extra && <button type="button" className="button" onClick={() => void attempt(async () => void (await extra.run()))}>{extra.label}</button>}
      </span>
      {error && <ResultLine result={{ ok: false, text: error }} />}
    </div>
  );
}

function useSection(name: "logging" | "syslog") {
  const ctx = useSettings();
  return {
    ...ctx,
    set: (key: string, value: unknown) => ctx.update((s: Settings) => withMember(s, name, key, value)),
  };
}

function AuditLogSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { values, set } = useSection("logging");
  const v = loggingValues(values);
  return (
    <SettingsSection category="logging" groupKey="settings.group.auditLog">
      <SettingRow id="logging.enabled" lockKeys={["logging.enabled"]}>
        <Switch checked={v.enabled} label={t("settings.logging.enabledLabel")} onChange={(on) => set("enabled", on)} />
      </SettingRow>
      <SettingRow id="logging.level" lockKeys={["logging.level"]} description={t("settings.logging.levelDescription")}>
        <Select label={t("settings.logging.levelLabel")} value={v.level} choices={LEVEL_CHOICES} onChange={(level) => set("level", level)} />
      </SettingRow>
      <SettingRow id="logging.retentionDays" lockKeys={["logging.retentionDays"]} description={t("settings.logging.retentionDescription")}>
        <NumberField value={v.retentionDays} min={0} max={RETENTION_MAX} label={t("settings.logging.retentionDaysLabel")}
          unit={t("settings.logging.daysUnit")} whole spinButtons onChange={(n) => set("retentionDays", n)} />
      </SettingRow>
      <SettingRow id="logging.dir" lockKeys={["logging.dir"]}>
        <PathControl path={v.dir} placeholder={t("settings.logging.dirPlaceholder")} label={t("settings.logging.dirLabel")}
          choose={() => store.api!.settings.chooseLogsFolder()} onChange={(p) => set("dir", p)} clearLabel={t("settings.logging.default")}
          extra={{ label: t("settings.logging.openFolder"), run: () => store.api!.settings.openLogsFolder() }} />
      </SettingRow>
    </SettingsSection>
  );
}

function IntegritySection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const api = store.api;
  const { values, set } = useSection("logging");
  const v = loggingValues(values);
  const [verifyResult, setVerifyResult] = useState<Result>(null);
  const [verifying, setVerifying] = useState(false);

  const verify = async () => {
    setVerifying(true);
    setVerifyResult(null);
    try {
      const r = readVerify(await api!.logs.verify({}));
      setVerifyResult({
        ok: r.ok,
        text: [
          ...(r.ok ? [t("logs.audit.verifyOk", { lines: r.lines })]
            : [t("logs.audit.verifyBroken", { broken: r.broken, lines: r.lines }),
              ...(r.firstBroken ? [t("logs.audit.verifyFirst", { file: r.firstBroken.file, line: r.firstBroken.line, message: r.firstBroken.message || r.firstBroken.reason })] : [])]),
          // An intact chain may still record events it could not keep.
          ...(r.lost > 0 ? [t("logs.audit.verifyGaps", { count: r.lost })] : []),
          ...(r.repaired > 0 ? [t("logs.audit.verifyRepairs", { count: r.repaired })] : []),
        ].join(" "),
      });
    } catch (err) {
      setVerifyResult({ ok: false, text: displayError(err) });
    } finally {
      setVerifying(false);
    }
  };

  return (
    <SettingsSection category="logging" groupKey="settings.group.integrity">
      <SettingRow id="logging.hashChain" lockKeys={["logging.hashChain"]} description={t("settings.logging.hashChainDescription")}>
        <Switch checked={v.hashChain} label={t("settings.logging.hashChainLabel")} onChange={(on) => set("hashChain", on)} />
      </SettingRow>
      <SettingRow id="logging.chainMode" lockKeys={["logging.chainMode"]} description={t("settings.logging.chainModeDescription")}>
        <Select label={t("settings.logging.chainModeLabel")} value={v.chainMode} choices={CHAIN_CHOICES} disabled={!v.hashChain}
          onChange={(mode) => set("chainMode", mode)} />
      </SettingRow>
      <SettingRow id="logging.anchors" lockKeys={["logging.anchorEvery", "logging.anchorDir"]} description={t("settings.logging.anchorsDescription")}>
        <NumberField value={v.anchorEvery} min={0} max={ANCHOR_EVERY_MAX} label={t("settings.logging.anchorEvery")}
          unit={t("settings.logging.eventsUnit")} whole spinButtons onChange={(n) => set("anchorEvery", n)} />
        <PathControl path={v.anchorDir} placeholder={t("settings.logging.anchorDirPlaceholder")} label={t("settings.logging.anchorDirLabel")}
          choose={() => api!.logs.chooseAnchorFolder()} onChange={(p) => set("anchorDir", p)} clearLabel={t("settings.syslog.clear")} />
      </SettingRow>
      <SettingRow id="logging.key" description={t("settings.logging.keyExportWarning")}>
        <LogKeyPanel />
      </SettingRow>
      <SettingRow id="logging.chain">
        <div>
          <button type="button" className="button" disabled={verifying} onClick={() => void verify()}>
            {verifying ? t("logs.audit.verifying") : t("settings.logging.verifyNow")}
          </button>
          <ResultLine result={verifyResult} />
        </div>
      </SettingRow>
    </SettingsSection>
  );
}

function LogViewerSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  return (
    <SettingsSection category="logging" groupKey="settings.group.logViewer">
      <SettingRow id="logging.viewer">
        <button type="button" className="button" onClick={() => {
          store.closeSettings();
          void openAuditLog(store);
        }}>{t("settings.logging.openViewer")}</button>
      </SettingRow>
    </SettingsSection>
  );
}

const CERT_FIELDS = [
  { key: "caFile", kind: "ca", label: "settings.syslog.caFile" },
  { key: "clientCertFile", kind: "cert", label: "settings.syslog.clientCert" },
  { key: "clientKeyFile", kind: "key", label: "settings.syslog.clientKey" },
] as const;

function SyslogSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const api = store.api;
  const { values, set, update } = useSection("syslog");
  const v = syslogValues(values);
  const tls = v.protocol === "tls";
  const [hostTyped, setHostTyped] = useState(v.host);
  useEffect(() => setHostTyped(v.host), [v.host]);
  const [passphrase, setPassphrase] = useState("");
  const [passResult, setPassResult] = useState<Result>(null);
  const [testResult, setTestResult] = useState<Result>(null);
  const [testing, setTesting] = useState(false);

  const storePassphrase = async (text: string) => {
    setPassResult(null);
    try {
      await api!.logs.setSyslogPassphrase(text);
      // The secret went to the back end; nothing of it stays in the page.
      setPassphrase("");
      set("clientKeyHasPassphrase", text !== "");
      setPassResult({ ok: true, text: t(text !== "" ? "settings.syslog.passphraseSaved" : "settings.syslog.passphraseRemoved") });
    } catch (err) {
      setPassResult({ ok: false, text: displayError(err) });
    }
  };
  const test = async () => {
    setTesting(true);
    setTestResult(null);
    try {
      const r = readSyslogTest(await api!.logs.testSyslog({ ...section(values, "syslog"), ...v, host: hostTyped.trim() }));
      setTestResult({
        ok: r.ok,
        text: r.ok ? t("settings.syslog.testOk", { target: r.target, ms: r.elapsedMs }) : t("settings.syslog.testFailed", { target: r.target, message: r.message }),
      });
    } catch (err) {
      setTestResult({ ok: false, text: displayError(err) });
    } finally {
      setTesting(false);
    }
  };

  return (
    <SettingsSection category="logging" groupKey="settings.group.syslog">
      <SettingRow id="syslog.enabled" lockKeys={["syslog.enabled"]}>
        <Switch checked={v.enabled} label={t("settings.syslog.enabledLabel")} onChange={(on) => set("enabled", on)} />
      </SettingRow>
      <SettingRow id="syslog.server" lockKeys={["syslog.host", "syslog.port", "syslog.protocol", "syslog.facility"]}>
        <span className="logs-settings-inline">
          <input className="field" aria-label={t("settings.syslog.host")} placeholder={t("settings.syslog.hostPlaceholder")} value={hostTyped}
            onChange={(e) => setHostTyped(e.target.value)} onBlur={() => {
              if (hostTyped.trim() !== v.host) set("host", hostTyped.trim());
            }} />
          <NumberField value={v.port} min={1} max={65535} label={t("settings.syslog.port")} whole spinButtons onChange={(n) => set("port", n)} />
          <Select label={t("settings.syslog.protocol")} value={v.protocol} choices={PROTOCOL_CHOICES}
            onChange={(protocol) => update((s) => withProtocol(s, protocol as SyslogProtocol))} />
          <Select label={t("settings.syslog.facility")} value={String(v.facility)} choices={FACILITY_CHOICES}
            onChange={(facility) => set("facility", Number(facility))} />
        </span>
      </SettingRow>
      <SettingRow id="syslog.tls" lockKeys={["syslog.tlsVerify", "syslog.caFile", "syslog.clientCertFile", "syslog.clientKeyFile"]}
        description={t("settings.syslog.tlsDescription")}>
        <fieldset className="logs-settings-fieldset" disabled={!tls}>
          <label className="logs-settings-inline">
            <Switch checked={v.tlsVerify} label={t("settings.syslog.tlsVerify")} onChange={(on) => set("tlsVerify", on)} />
            {t("settings.syslog.tlsVerify")}
          </label>
          {CERT_FIELDS.map((f) => (
            <div key={f.key} className="logs-settings-inline">
              <span>{t(f.label)}</span>
              <PathControl path={v[f.key]} placeholder={t("settings.syslog.noFile")} label={t(f.label)}
                choose={() => api!.logs.chooseCertFile(f.kind)} onChange={(p) => set(f.key, p)} clearLabel={t("settings.syslog.clear")} />
            </div>
          ))}
        </fieldset>
      </SettingRow>
      <SettingRow id="syslog.passphrase" lockKeys={["syslog.clientKeyHasPassphrase"]}
        description={t(v.clientKeyHasPassphrase ? "settings.syslog.passphraseStored" : "settings.syslog.passphraseNone")}>
        <div>
          <span className="logs-settings-inline">
            <input className="field" type="password" autoComplete="off" aria-label={t("settings.syslog.passphraseField")}
              value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
            <button type="button" className="button" disabled={passphrase === ""} onClick={() => void storePassphrase(passphrase)}>
              {t("settings.syslog.passphraseSave")}
            </button>
            <button type="button" className="button" disabled={!v.clientKeyHasPassphrase} onClick={() => void storePassphrase("")}>
              {t("settings.syslog.passphraseRemove")}
            </button>
          </span>
          <ResultLine result={passResult} />
        </div>
      </SettingRow>
      <SettingRow id="syslog.test" description={t("settings.syslog.testDescription")}>
        <div>
          <button type="button" className="button" disabled={testing || hostTyped.trim() === ""} onClick={() => void test()}>
            {testing ? t("settings.syslog.testRunning") : t("settings.index.syslog.test")}
          </button>
          <ResultLine result={testResult} />
        </div>
      </SettingRow>
    </SettingsSection>
  );
}

/** The sections of the "logging" settings category, by group key. */
export const LOGGING_SECTIONS: readonly (readonly [string, ComponentType])[] = [
  ["settings.group.auditLog", AuditLogSection],
  ["settings.group.integrity", IntegritySection],
  ["settings.group.logViewer", LogViewerSection],
  ["settings.group.syslog", SyslogSection],
];
