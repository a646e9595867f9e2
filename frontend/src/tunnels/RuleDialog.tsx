import { useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { CheckField, NumberField, SelectField, TextField, type Choice } from "../serverEditor/fields";
import type { ForwardKind, ForwardRule } from "../serverEditor/forwards";
import {
  allowedFreshRule, effectiveBindHost, isNonLoopbackBind, kindRefusal, KINDS, nonLoopbackWarnKey, OPEN_POLICY, policyRefusal, portCheckText,
  ruleForm, switchKind, validateRule, type CheckPortAnswer, type RuleField, type TunnelsPolicyInfo,
} from "./rules";
import "../serverEditor/serverEditor.css";
import "./tunnels.css";

export interface RuleDialogProps {
  readonly title: string;
  readonly submitLabel?: string;
  readonly initial?: ForwardRule;
  readonly policy?: TunnelsPolicyInfo;
  /** Ask before opening on an address other PCs can reach (on unless told otherwise). */
  readonly confirmNonLoopback?: boolean;
  readonly others?: readonly ForwardRule[];
  /** The platform of the window, for the wording of the non-loopback warning. */
  readonly platform?: string;
  /** Temporary mode: no auto-start choice, and a server choice instead. */
  readonly temporary?: { readonly servers: readonly Choice<string>[]; readonly serverId: string; readonly onServer: (id: string) => void };
  readonly checkPort: (host: string, port: number) => Promise<unknown>;
  /** Rejects with the failure to show; the caller closes the dialog on success. */
  readonly onSubmit: (form: ForwardRule) => Promise<void>;
  readonly onClose: () => void;
}

type Check = { readonly ok: boolean; readonly text: string };

/** A failure of a submit callback whose text is shown as it is. */
export class RuleSubmitError extends Error {}

/** The dialog that edits one port-forward rule, or opens a temporary tunnel. */
export function RuleDialog(props: RuleDialogProps) {
  const { t } = useI18n();
  const policy = props.policy ?? OPEN_POLICY;
  const [rule, setRule] = useState<ForwardRule>(() => props.initial ?? allowedFreshRule(policy));
  const [attempted, setAttempted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [check, setCheck] = useState<Check | null>(null);
  const [checking, setChecking] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const problems = validateRule(rule, policy, props.others ?? []);
  // What the policy forbids shows at once: the user learns it before filling in the rest, not after Save.
  const own = new Set(validateRule(rule, OPEN_POLICY, props.others ?? []).map((p) => p.message));
  const errorOf = (field: RuleField) =>
    problems.filter((p) => p.field === field && (attempted || !own.has(p.message))).map((p) => p.message).join(" ") || null;
  // A rule the policy refuses can't be saved or opened: its submit says why instead of doing nothing.
  const refused = policyRefusal(rule, policy);
  const serverMissing = props.temporary !== undefined && props.temporary.serverId === "";
  const remote = rule.kind === "remote";

  const change = (next: ForwardRule) => {
    setRule(next);
    setCheck(null);
  };
  const patch = (p: Partial<ForwardRule>) => {
    const next: Record<string, unknown> = { ...rule, ...p };
    for (const [k, v] of Object.entries(p)) if (v === undefined) delete next[k];
    change(next as unknown as ForwardRule);
  };

  const runCheck = async () => {
    setChecking(true);
    setCheck(null);
    try {
      const answer = await props.checkPort(effectiveBindHost(rule), rule.bindPort);
      setCheck(portCheckText((answer ?? {}) as CheckPortAnswer, rule.bindPort));
    } catch (error) {
      setCheck({ ok: false, text: displayError(error) });
    } finally {
      setChecking(false);
    }
  };

  const send = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await props.onSubmit(ruleForm(rule));
    } catch (error) {
      setFailure(error instanceof RuleSubmitError ? error.message : displayError(error));
      setBusy(false);
    }
  };

  const submit = () => {
    setAttempted(true);
    if (problems.length > 0 || serverMissing) return;
    if (isNonLoopbackBind(rule) && props.confirmNonLoopback !== false) {
      setConfirming(true);
      return;
    }
    void send();
  };

  return (
    <Dialog title={props.title} onClose={props.onClose} size="medium" className="tunnel-rule-dialog"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "submit", label: props.submitLabel ?? t("common.action.save"), style: "primary", disabled: busy || refused !== null,
          ...(refused !== null ? { title: refused } : {}) },
      ]}
      onButton={(id) => (id === "submit" ? submit() : props.onClose())}>
      {props.temporary && (
        <SelectField label={t("tunnel.ruleDialog.fieldServer")} value={props.temporary.serverId}
          choices={[{ value: "", label: t("tunnel.ruleDialog.serverPick") }, ...props.temporary.servers]}
          onChange={props.temporary.onServer} error={attempted && serverMissing ? t("tunnel.ruleDialog.serverRequired") : null} />
      )}
      <div role="radiogroup" aria-label={t("tunnel.ruleDialog.kindsLabel")} className="tunnel-kinds">
        {KINDS.map((k) => {
          const refusal = kindRefusal(k.kind, policy);
          return (
            <button key={k.kind} type="button" role="radio" aria-checked={rule.kind === k.kind} disabled={refusal !== null}
              data-tip={refusal ?? undefined} className={`tunnel-kind${rule.kind === k.kind ? " tunnel-kind-on" : ""}`}
              onClick={() => rule.kind !== k.kind && change(switchKind(rule, k.kind as ForwardKind))}>
              <span className="tunnel-kind-label">{refusal && <span aria-hidden="true">🔒 </span>}{t(k.label)} <span className="tunnel-kind-flag">({k.flag})</span></span>
              <span className="tunnel-kind-help">{t(k.help)}</span>
            </button>
          );
        })}
      </div>
      {errorOf("kind") && <p className="field-error" role="alert">{errorOf("kind")}</p>}
      <TextField label={t("tunnel.ruleDialog.fieldName")} placeholder={t("tunnel.ruleDialog.namePlaceholder")} value={rule.name ?? ""}
        onChange={(v) => patch({ name: v === "" ? undefined : v })} />
      <div className="se-row">
        <TextField label={t(remote ? "tunnel.ruleDialog.fieldBindRemote" : "tunnel.ruleDialog.fieldBindLocal")} value={rule.bindHost ?? ""}
          placeholder={remote ? "localhost" : "127.0.0.1"} error={errorOf("bindHost")} onChange={(v) => patch({ bindHost: v === "" ? undefined : v })} />
        <NumberField label={t(remote ? "tunnel.ruleDialog.fieldBindPortRemote" : "tunnel.ruleDialog.fieldBindPortLocal")} value={rule.bindPort}
          error={errorOf("bindPort")} onChange={(v) => patch({ bindPort: v ?? Number.NaN })} />
      </div>
      {!remote && (
        <div className="tunnel-check">
          <button type="button" className="button" aria-busy={checking || undefined} disabled={checking} onClick={() => void runCheck()}>
            {t("tunnel.ruleDialog.checkPort")}
          </button>
          {check && <span className={check.ok ? "tunnel-ok" : "field-error"} role={check.ok ? "status" : "alert"}>{check.text}</span>}
        </div>
      )}
      {rule.kind === "dynamic" ? (
        <p className="se-note">{t("tunnel.ruleDialog.socksHint")}</p>
      ) : (
        <div className="se-row">
          <TextField label={t(remote ? "tunnel.ruleDialog.fieldTargetLocalSide" : "tunnel.ruleDialog.fieldTargetRemoteSide")}
            placeholder={remote ? "127.0.0.1" : t("tunnel.ruleDialog.targetPlaceholder")} value={rule.targetHost ?? ""}
            error={errorOf("targetHost")} onChange={(v) => patch({ targetHost: v })} />
          <NumberField label={t("tunnel.ruleDialog.fieldTargetPort")} value={rule.targetPort} error={errorOf("targetPort")}
            onChange={(v) => patch({ targetPort: v ?? Number.NaN })} />
        </div>
      )}
      {isNonLoopbackBind(rule) && (
        <div className="tunnel-warning" role="note">
          <strong>{t("tunnel.ruleDialog.nonLoopbackNote")}</strong>
          <p>{t(nonLoopbackWarnKey(props.platform))}</p>
        </div>
      )}
      {remote && <p className="se-note">{t("tunnel.tunnelModel.gatewayPortsNote")}</p>}
      {!props.temporary && (
        <CheckField label={t("tunnel.ruleDialog.autoStartLabel")} note={t("tunnel.ruleDialog.autoStartHint")} checked={rule.autoStart === true}
          onChange={(on) => patch({ autoStart: on ? true : undefined })} />
      )}
      {rule.kind === "local" && (
        <>
          <CheckField label={t("tunnel.ruleDialog.openBrowserLabel")} note={t("tunnel.ruleDialog.openBrowserHint")} checked={rule.open !== undefined}
            onChange={(on) => patch({ open: on ? { scheme: "http" } : undefined })} />
          {rule.open && (
            <div className="se-row">
              <SelectField label={t("tunnel.ruleDialog.fieldScheme")} value={rule.open.scheme}
                choices={[{ value: "http", label: "http" }, { value: "https", label: "https" }]}
                onChange={(scheme) => patch({ open: { ...rule.open, scheme } })} />
              <TextField label={t("tunnel.ruleDialog.fieldPath")} placeholder="/" value={rule.open.path ?? ""} error={errorOf("open")}
                onChange={(path) => patch({ open: { scheme: rule.open?.scheme ?? "http", ...(path !== "" ? { path } : {}) } })} />
            </div>
          )}
        </>
      )}
      {!rule.open && errorOf("open") && <p className="field-error" role="alert">{errorOf("open")}</p>}
      {failure && <p className="field-error" role="alert">{failure}</p>}
      {confirming && (
        <Dialog title={t("tunnel.ruleDialog.nonLoopbackConfirmTitle")} tone="danger" icon="warning" size="small" initialFocus="cancel"
          onClose={() => setConfirming(false)}
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "open", label: t("common.action.open"), style: "danger" }]}
          onButton={(id) => {
            setConfirming(false);
            if (id === "open") void send();
          }}>
          <p>{t("tunnel.ruleDialog.nonLoopbackConfirm", { address: `${effectiveBindHost(rule)}:${rule.bindPort}` })}</p>
        </Dialog>
      )}
    </Dialog>
  );
}
