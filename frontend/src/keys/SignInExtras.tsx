import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { isObject, type PolicySnapshot } from "../settings/edit";
import { CheckField, SelectField, TextField, type Choice } from "../serverEditor/fields";
import { AgentCheck } from "./AgentCheck";
import {
  agentChoiceLabel, agentChoiceOf, agentChoices, authPolicy, checkedSource, firstSteps, forwardLock, isWindowsSystem, missingSteps,
  moveStep, readSteps, stepLabel, stepSummary, storedSteps, type AgentChoice,
} from "./authModel";
import "./keys.css";

/** Members of the server record edited here; undefined removes a member. */
export interface SignInChange {
  readonly authSteps?: string[] | undefined;
  readonly agentSource?: unknown;
  readonly agentForward?: true | undefined;
}

export interface SignInExtrasProps {
  readonly api: Facade;
  readonly authMethod: string;
  readonly authSteps: unknown;
  readonly agentSource: unknown;
  readonly agentForward: unknown;
  /** The settings' `auth.agentSource`. */
  readonly globalSource: unknown;
  readonly policy: PolicySnapshot | null;
  readonly onChange: (change: SignInChange) => void;
  /** Whether the system offers Pageant and the Windows OpenSSH agent; by default read from the web view. */
  readonly windows?: boolean;
}

/** The server's multi-step sign-in, agent location with its check, and agent forwarding. */
export function SignInExtras(props: SignInExtrasProps) {
  const { authMethod, agentSource, onChange } = props;
  const { t } = useI18n();
  const steps = readSteps(props.authSteps);
  const forwardOn = props.agentForward === true;
  const lock = forwardLock(props.policy);
  const customAllowed = authPolicy(props.policy).allowCustomAgentPath !== false;
  const choice = agentChoiceOf(agentSource);
  const offered: Choice<AgentChoice>[] = agentChoices({
    windows: props.windows ?? isWindowsSystem(navigator.userAgent),
    customAllowed,
    globalSource: props.globalSource,
  });
  // A stored choice that is no longer offered still shows as what it is.
  const choices = offered.some((c) => c.value === choice) ? offered : [...offered, { value: choice, label: agentChoiceLabel(choice), disabled: true }];
  const showAgent = authMethod === "agent" || steps.includes("agent") || forwardOn;
  const customPath = isObject(agentSource) && typeof agentSource.path === "string" ? agentSource.path : "";
  const setSteps = (next: readonly string[]) => onChange({ authSteps: storedSteps(next) });

  return (
    <div className="keys-signin">
      <CheckField
        label={t("server.auth.multiStepLabel")}
        checked={steps.length >= 2}
        note={t("server.auth.multiStepDescription")}
        onChange={(on) => onChange({ authSteps: on ? firstSteps(authMethod) : undefined })}
      />
      {steps.length >= 2 && (
        <>
          <ol className="keys-steps">
            {steps.map((step, i) => (
              <li key={step}>
                <span>{stepLabel(step)}</span>
                <button type="button" className="button" disabled={i === 0} onClick={() => setSteps(moveStep(steps, i, -1))}>{t("server.auth.moveUp")}</button>
                <button type="button" className="button" disabled={i === steps.length - 1} onClick={() => setSteps(moveStep(steps, i, 1))}>
                  {t("server.auth.moveDown")}
                </button>
                <button type="button" className="button" disabled={steps.length <= 2} onClick={() => setSteps(steps.filter((s) => s !== step))}>
                  {t("server.auth.removeStep")}
                </button>
              </li>
            ))}
          </ol>
          {missingSteps(steps).length > 0 && (
            <SelectField
              label={t("server.auth.addStep")}
              value=""
              choices={[{ value: "", label: t("server.auth.pickMethod") }, ...missingSteps(steps).map((s) => ({ value: s, label: stepLabel(s) }))]}
              onChange={(s) => s !== "" && setSteps([...steps, s])}
            />
          )}
          <p className="keys-muted" data-testid="step-summary">{stepSummary(steps)}</p>
        </>
      )}
      {showAgent && (
        <>
          <SelectField
            label={t("server.auth.agentLocationLabel")}
            value={choice}
            choices={choices}
            note={customAllowed ? undefined : t("server.auth.agentLocationPolicy")}
            onChange={(c) => onChange({ agentSource: c === "inherit" ? undefined : c === "custom" ? { path: customPath } : c })}
          />
          {choice === "custom" && (
            <div className="keys-mono-input">
              <TextField
                label={t("server.auth.agentSocketPlaceholder")}
                value={customPath}
                placeholder="~/.1password/agent.sock"
                onChange={(path) => onChange({ agentSource: { path } })}
              />
            </div>
          )}
          <AgentCheck api={props.api} source={checkedSource(agentSource, props.globalSource)} />
        </>
      )}
      <CheckField
        label={t("server.auth.agentForwardLabel")}
        checked={forwardOn && lock === null}
        disabled={lock !== null}
        note={lock ?? t("server.auth.agentForwardDescription")}
        onChange={(on) => onChange({ agentForward: on ? true : undefined })}
      />
      {forwardOn && lock === null && <p className="keys-note-warning" role="note">{t("keys.authModel.forwardWarning")}</p>}
    </div>
  );
}
