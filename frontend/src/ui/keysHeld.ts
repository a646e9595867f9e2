/**
 * Whether a key is down in the window. Focus that moves while a key is held
 * lets the rest of that key's events (its keypress, its keyup) reach the
 * newly focused element: an Enter that closed a dialog would then press the
 * button the focus went back to. Focus moves wait here for the keys to end.
 */

const held = new Set<string>();
let waiting: (() => void)[] = [];

function flush(): void {
  const runs = waiting;
  waiting = [];
  for (const run of runs) run();
}

if (typeof window !== "undefined") {
  window.addEventListener("keydown", (e) => held.add(e.code || e.key), true);
  window.addEventListener("keyup", (e) => {
    held.delete(e.code || e.key);
    // The keyup's own target is already fixed.
    if (held.size === 0) flush();
  }, true);
  // A key released outside the window sends no keyup here.
  window.addEventListener("blur", () => {
    held.clear();
    flush();
  });
}

/** Runs `move` now, or once every key held now is released. */
export function afterKeys(move: () => void): void {
  if (held.size === 0) move();
  else waiting.push(move);
}
