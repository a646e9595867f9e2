/**
 * Where the keyboard goes when an action removes the focused control (a tab
 * panel that changes, a row or chip that goes, a field that closes): the
 * action names the element that takes over, found once the view has
 * rendered the change. The focus moves there only when it fell to the page
 * meanwhile; a user who clicked elsewhere keeps that.
 */
import { useLayoutEffect, useReducer, useRef } from "react";
import { releaseRemoved } from "./modalScope";

export type FocusTarget = () => HTMLElement | null | undefined;

/** The focus is on nothing the user can type into: the page itself, an element no longer there, or one just disabled. */
export function focusLost(): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || !now.isConnected || (now as HTMLButtonElement).disabled === true;
}

/** Focuses the first element the candidates find, when the focus was lost. */
export function handFocusOn(...candidates: readonly FocusTarget[]): void {
  if (!focusLost()) return;
  releaseRemoved();
  for (const find of candidates) {
    const el = find();
    if (el?.isConnected) {
      el.focus();
      if (document.activeElement === el) return;
    }
  }
}

/**
 * Returns `handOn(...candidates)`: call it with the action that removes the
 * focused control. The first candidate found takes the focus once a render
 * of this view finds it lost: at once, or when an answer of the back end
 * removes the control later. The hand-on lapses once the user moves the
 * focus on.
 */
export function useFocusHandOn(): (...candidates: readonly FocusTarget[]) => void {
  const pending = useRef<{ readonly candidates: readonly FocusTarget[]; readonly from: Element | null } | null>(null);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => {
    const armed = pending.current;
    if (!armed) return;
    if (focusLost()) {
      pending.current = null;
      handFocusOn(...armed.candidates);
    } else if (document.activeElement !== armed.from) {
      pending.current = null;
    }
  });
  return (...candidates) => {
    pending.current = { candidates, from: document.activeElement };
    rerender();
  };
}
