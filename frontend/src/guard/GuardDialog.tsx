/* Asks the user about a risky line: run it once (typing the name if asked), snooze, make an exception, or cancel. */
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { cancelGuardCheck, FRESH_CHOICES, sendGuardAnswer } from "./answers";
import type { GuardDialogRequest } from "./gate";
import { GuardPanel } from "./GuardPanel";
import { decisionTitle, typedTextMatches } from "./model";

export interface GuardDialogProps {
  readonly request: GuardDialogRequest;
  readonly local: boolean;
  readonly onAnswer: (answer: "proceed" | "cancel") => void;
  readonly onOpenSettings?: () => void;
}

export function GuardDialog({ request, local, onAnswer, onOpenSettings }: GuardDialogProps) {
  const { t } = useI18n();
  const { decision, kind } = request;
  const action = decision.verdict.action;
  const [choices, setChoices] = useState(FRESH_CHOICES);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const answered = useRef(false);
  const body = useRef<HTMLDivElement>(null);
  const target = decision.typedTarget ?? decision.serverName;
  const canRun = action !== "block" && decision.allowProceed && !busy
    && (action !== "typeName" || typedTextMatches(choices.typed, target));

  const answer = (value: "proceed" | "cancel") => {
    if (answered.current) return;
    answered.current = true;
    onAnswer(value);
  };
  const cancel = () => {
    if (answered.current) return;
    cancelGuardCheck(decision);
    answer("cancel");
  };
  const run = async () => {
    if (!canRun) return;
    setBusy(true);
    setError(null);
    const problem = await sendGuardAnswer(decision, choices);
    setBusy(false);
    if (problem === null) answer("proceed");
    else setError(problem);
  };

  // Enter on Run once or in the name field would run a line the user only meant to look at.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Enter") return;
      const el = e.target as HTMLElement | null;
      const dialog = body.current?.closest("[role=dialog]");
      if (!el || !dialog?.contains(el)) return;
      if (el.matches('[data-button="run"], .guard-type-input')) e.preventDefault();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  const title = decisionTitle(action, kind === "uncertain" ? "uncertain" : decision.verdict.reason);
  const buttons = action === "block"
    ? [
      ...(decision.verdict.reason === "prodBlock" && onOpenSettings ? [{ id: "settings", label: t("guard.dialog.openSettings") }] : []),
      { id: "close", label: t("common.action.close") },
    ]
    : [
      { id: "cancel", label: t("common.action.cancel") },
      { id: "run", label: t("guard.dialog.runOnce"), style: "primary" as const, disabled: !canRun },
    ];
  return (
    <Dialog
      title={title}
      tone={action === "block" ? "danger" : "default"}
      icon="warning"
      size="medium"
      className={`guard-dialog guard-dialog-${action}`}
      onClose={cancel}
      initialFocus={action === "block" ? "close" : action === "confirm" ? "cancel" : undefined}
      buttons={buttons}
      onButton={(id) => {
        if (id === "run") void run();
        else if (id === "settings") {
          cancel();
          onOpenSettings?.();
        } else cancel();
      }}
    >
      <div ref={body}>
        <GuardPanel
          decision={decision}
          kind={kind}
          command={request.command}
          method={request.method}
          local={local}
          choices={choices}
          onChoices={setChoices}
          error={error}
        />
      </div>
    </Dialog>
  );
}

/** Says that a line was not sent because it could not be checked. */
export function CheckFailedDialog({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  return (
    <Dialog
      title={t("guard.gate.failedTitle")}
      icon="warning"
      size="small"
      onClose={onClose}
      initialFocus="cancel"
      buttons={[{ id: "cancel", label: t("common.action.cancel") }]}
      onButton={onClose}
    >
      <p>{t("guard.gate.failedBody")}</p>
    </Dialog>
  );
}
