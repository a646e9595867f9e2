/*
 * The panels over a remote tab's stage: the connection steps with the
 * failure panel, the VNC server's own prompts, and the RDP speed panel.
 */
import { useState } from "react";
import { useI18n } from "../i18n";
import { STEP_KEYS, type FailureAction, type FailurePanel, type StepMark, type Step } from "./model";
import type { PerfRow } from "./perf";
import type { CredentialTypes } from "./vncScreen";
import "./remote.css";

const MARKS: Readonly<Record<StepMark, string>> = { done: "✓", active: "…", failed: "✕", todo: "○" };

export function ProgressPanel({
  steps, failure, onAction,
}: {
  steps: readonly { step: Step; mark: StepMark }[];
  failure: FailurePanel | null;
  onAction: (action: FailureAction) => void;
}) {
  const { t } = useI18n();
  return (
    <div className="remote-progress" role="status">
      <ol className="remote-steps">
        {steps.map(({ step, mark }) => (
          <li key={step} className={`remote-step ${mark}`} data-mark={mark}>
            <span className="remote-step-mark" aria-hidden="true">{MARKS[mark]}</span>
            {t(STEP_KEYS[step])}
          </li>
        ))}
      </ol>
      {failure && <FailureView failure={failure} onAction={onAction} />}
    </div>
  );
}

const ACTION_KEYS: Readonly<Record<FailureAction, string>> = {
  unlock: "remote.progress.unlockVault",
  password: "remote.progress.reenterPassword",
  retry: "common.action.retry",
  external: "remote.external.openExternal",
  editUser: "remote.progress.editUser",
};

export function FailureView({ failure, onAction }: { failure: FailurePanel; onAction: (a: FailureAction) => void }) {
  const { t } = useI18n();
  const only = failure.actions.length === 1;
  return (
    <div className="remote-failure" role="alert">
      <h3>{failure.titleText ? failure.title : t(failure.title)}</h3>
      {failure.detail && <p>{failure.detailKey ? t(failure.detail) : failure.detail}</p>}
      <div className="remote-failure-actions">
        {failure.actions.map((a) => (
          <button key={a} type="button" className={a === "retry" && only ? "primary" : undefined} onClick={() => onAction(a)}>
            {t(ACTION_KEYS[a])}
          </button>
        ))}
      </div>
    </div>
  );
}

export function CredentialsForm({
  types, onSubmit, onCancel,
}: {
  types: CredentialTypes;
  onSubmit: (values: Record<string, string>) => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  const [values, setValues] = useState({ username: "", password: "", target: "" });
  const field = (name: "username" | "password" | "target", label: string, first: boolean) => (
    <label>
      {label}
      <input
        type={name === "password" ? "password" : "text"}
        autoComplete={name === "password" ? "off" : undefined}
        autoFocus={first}
        value={values[name]}
        onChange={(e) => setValues((v) => ({ ...v, [name]: e.target.value }))}
      />
    </label>
  );
  return (
    <form
      className="remote-dialog"
      onSubmit={(e) => {
        e.preventDefault();
        const asked: Record<string, string> = {};
        for (const k of ["username", "password", "target"] as const) if (types[k]) asked[k] = values[k];
        setValues((v) => ({ ...v, password: "" }));
        onSubmit(asked);
      }}
    >
      <h3>{t("remote.credentials.title")}</h3>
      <p>{t("remote.credentials.note")}</p>
      {types.username && field("username", t("remote.credentials.fieldUsername"), true)}
      {types.password && field("password", t("common.prompts.passwordLabel"), !types.username)}
      {types.target && field("target", t("remote.credentials.fieldTarget"), false)}
      <div className="remote-failure-actions">
        <button type="button" onClick={onCancel}>{t("common.action.cancel")}</button>
        <button type="submit" className="primary">{t("common.prompts.connectButton")}</button>
      </div>
    </form>
  );
}

export function VerifyPanel({ fingerprint, onTrust, onCancel }: { fingerprint: string | null; onTrust: () => void; onCancel: () => void }) {
  const { t } = useI18n();
  return (
    <div className="remote-dialog" role="dialog">
      <h3>{t("remote.credentials.verifyTitle")}</h3>
      <p>{t("remote.credentials.verifyNote")}</p>
      <code className="remote-fingerprint">{fingerprint ?? t("remote.view.keyInfoUnreadable")}</code>
      <div className="remote-failure-actions">
        <button type="button" onClick={onCancel}>{t("common.action.cancel")}</button>
        <button type="button" className="primary" onClick={onTrust}>{t("common.prompts.trustAndConnect")}</button>
      </div>
    </div>
  );
}

export function SpeedPanel({ rows, onCopy }: { rows: readonly PerfRow[] | null; onCopy: () => void }) {
  const { t } = useI18n();
  const value = (v: string) => (v.startsWith("remote.") ? t(v) : v);
  return (
    <div className="remote-speed">
      <div className="remote-speed-head">
        <strong>{t("remote.perfPanel.title")}</strong>
        <button type="button" onClick={onCopy}>{t("remote.perfPanel.copy")}</button>
      </div>
      {rows === null ? (
        <p>{t("remote.perfPanel.collecting")}</p>
      ) : (
        <table>
          <tbody>
            {rows.map((r) => (
              <tr key={r.key}>
                <th>{t(r.key)}</th>
                <td>{value(r.value)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
