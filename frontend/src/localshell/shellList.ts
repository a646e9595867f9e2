/*
 * The window's list of local shells: asked at start and again whenever the
 * administrator policy information changes, and kept in between, so that a
 * menu shows it at once.
 */
import type { FrameStore } from "../frame/store";
import { readShells } from "../tabs/tabMenus";

type Shells = { id: string; name: string }[] | null;

let kept: Shells = null;

/** The last answer; null before it arrived and while local shells are switched off. */
export const keptShells = (): Shells => kept;

export function followShells(store: Pick<FrameStore, "getState" | "subscribe">, ask: () => Promise<unknown>): () => void {
  let policy: unknown = Symbol("unread");
  let asked = 0;
  const refresh = () => {
    const mine = ++asked;
    ask().then(
      (answer) => {
        if (mine === asked) kept = readShells(answer);
      },
      () => {
        if (mine === asked) kept = [];
      },
    );
  };
  const check = () => {
    const now = store.getState().policy;
    if (now === policy) return;
    policy = now;
    refresh();
  };
  check();
  const off = store.subscribe(check);
  return () => {
    off();
    asked++;
  };
}
