import { useEffect, useState, type RefObject } from "react";

/**
 * Saving from a dialog: the focused field inside `root` is left first, so that
 * a number still being typed is committed (or restored), and `save` runs in the
 * render that follows, with the draft that this produced.
 */
export function useSaveAfterCommit<A>(root: RefObject<HTMLElement | null>, save: (arg: A) => void): (arg: A) => void {
  const [request, setRequest] = useState<{ readonly arg: A } | null>(null);
  useEffect(() => {
    if (!request) return;
    setRequest(null);
    save(request.arg);
  }, [request]);
  return (arg) => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && root.current?.contains(focused)) focused.blur();
    setRequest({ arg });
  };
}
