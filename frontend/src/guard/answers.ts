/* The user's answers to a guard decision, as they go to the back end. */
import { translate } from "../i18n";
import { guardApi } from "./api";
import { CHECK_BUDGET_MS, TIMED_OUT, within } from "./budget";
import { snoozeOffered, SNOOZE_MINUTES, topHit, type GuardDecision } from "./model";

export interface DialogChoices {
  readonly typed: string;
  readonly snooze: boolean;
  readonly snoozeMinutes: number;
  readonly exception: boolean;
}

export const FRESH_CHOICES: DialogChoices = { typed: "", snooze: false, snoozeMinutes: SNOOZE_MINUTES[0], exception: false };

interface Envelope {
  readonly ok?: boolean;
  readonly error?: { readonly message?: string };
}

const failure = (answer: unknown): string | null => {
  const e = answer as Envelope | null;
  if (e && e.ok === true) return null;
  return e?.error?.message ?? translate("guard.dialog.sendFailed");
};

/** Sends the exception, the snooze and the approval in that order; null on success, else the message to show. */
export async function sendGuardAnswer(decision: GuardDecision, choices: DialogChoices): Promise<string | null> {
  try {
    const rule = topHit(decision.verdict.hits);
    if (choices.exception && rule && decision.allowException) {
      const problem = failure(await guardApi.addException({ checkId: decision.checkId, ruleId: rule.ruleId, scope: "server" }));
      if (problem !== null) return problem;
    }
    if (choices.snooze && rule && snoozeOffered(decision, decision.verdict.action)) {
      const problem = failure(await guardApi.snooze(decision.checkId, rule.ruleId, choices.snoozeMinutes));
      if (problem !== null) return problem;
    }
    const outcome = decision.verdict.action === "typeName" ? { outcome: "proceed", typed: choices.typed } : { outcome: "proceed" };
    return failure(await guardApi.resolve(decision.checkId, outcome));
  } catch {
    return translate("guard.dialog.sendFailed");
  }
}

/** Gives the ticket up without waiting; a failure changes nothing for the user. */
export function cancelGuardCheck(decision: GuardDecision): void {
  guardApi.resolve(decision.checkId, { outcome: "cancel" }).catch(() => undefined);
}

/**
 * Checks a paste; no decision when the check fails or takes too long. Such a
 * paste is then typed through the input gate, which holds its lines again.
 */
export async function checkPaste(serverId: string | null, sessionId: string | null, text: string): Promise<GuardDecision | null> {
  try {
    const context = { source: "paste", ...(sessionId !== null ? { sessionId } : {}) };
    const request = { ...(serverId !== null ? { serverId } : {}), command: text, context };
    const answer = await within(guardApi.check<GuardDecision>(request), CHECK_BUDGET_MS);
    return answer !== TIMED_OUT && answer && typeof answer === "object" && answer.verdict ? answer : null;
  } catch {
    return null;
  }
}
