/*
 * Paste screening: whether a paste is checked, and the guard part of the paste
 * dialog, which checks the text again after the user edits it.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { GuardStatus } from "./api";
import { cancelGuardCheck, FRESH_CHOICES, sendGuardAnswer, type DialogChoices } from "./answers";
import { GuardPanel } from "./GuardPanel";
import { actionRank, typedTextMatches, type GuardDecision } from "./model";

export const RECHECK_MS = 400;

/** The server's guard level is not off and the guard, when its status is known, is on and checks pastes. */
export function pasteCheckWanted(serverLevel: unknown, status: GuardStatus | null): boolean {
  if (serverLevel === "off") return false;
  return status === null || (status.enabled && status.pasteCheck);
}

export const pasteNeedsConfirm = (decision: GuardDecision | null): decision is GuardDecision =>
  decision !== null && decision.preApproved !== true && actionRank(decision.verdict.action) >= actionRank("confirm");

export interface PasteGuardInput {
  readonly decision: GuardDecision;
  readonly local: boolean;
  /** Checks the text as it would be sent; null when the check failed. */
  readonly recheck: (text: string) => Promise<GuardDecision | null>;
}

export interface PasteGuard {
  readonly section: ReactNode;
  /** Whether the text as it stands may be pasted. */
  readonly allowed: boolean;
  /** Sends the user's answer when the decision asks for one; false keeps the dialog. */
  readonly confirm: () => Promise<boolean>;
  readonly cancel: () => void;
  readonly decision: GuardDecision | null;
}

export function usePasteGuard(input: PasteGuardInput | null, text: string, toSend: string): PasteGuard {
  const [decision, setDecision] = useState<GuardDecision | null>(input?.decision ?? null);
  const [checked, setChecked] = useState(text);
  const [choices, setChoices] = useState<DialogChoices>(FRESH_CHOICES);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef({ decision, input });
  latest.current = { decision, input };

  useEffect(() => {
    const guard = latest.current.input;
    if (!guard || text === checked) return;
    let stale = false;
    const timer = setTimeout(() => {
      void guard.recheck(toSend).then((next) => {
        if (stale) return;
        const old = latest.current.decision;
        if (old && pasteNeedsConfirm(old)) cancelGuardCheck(old);
        setDecision(next);
        setChecked(text);
        setChoices(FRESH_CHOICES);
        setError(null);
      });
    }, RECHECK_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [text, toSend, checked]);

  if (!input) {
    return { section: null, allowed: text !== "", confirm: async () => true, cancel: () => undefined, decision: null };
  }
  const current = text === checked;
  const action = decision?.verdict.action;
  const target = decision ? (decision.typedTarget ?? decision.serverName) : "";
  const allowed = text !== "" && current && action !== "block"
    && !(decision && action === "typeName" && pasteNeedsConfirm(decision) && !typedTextMatches(choices.typed, target));
  const section = decision && current && decision.verdict.hits.length > 0
    ? (
      <GuardPanel
        decision={decision}
        kind="chunk"
        command={text}
        method={null}
        local={input.local}
        choices={choices}
        onChoices={setChoices}
        error={error}
        hideCommand
      />
    )
    : null;
  return {
    section,
    allowed,
    decision: current ? decision : null,
    confirm: async () => {
      if (!pasteNeedsConfirm(decision)) return true;
      const problem = await sendGuardAnswer(decision, choices);
      setError(problem);
      return problem === null;
    },
    cancel: () => {
      if (pasteNeedsConfirm(decision)) cancelGuardCheck(decision);
    },
  };
}
