import { useCallback, useRef, useState } from "react";
import { mapAcross } from "./browseSync";

export interface SyncPane {
  current(): string | null;
  goQuiet(path: string): Promise<boolean>;
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
}

export type MissingAnswer = "syncOff" | "create" | null;

export interface BrowseSync {
  readonly base: { local: string; remote: string } | null;
  readonly outside: boolean;
  setOn(on: boolean, folders?: { local: string; remote: string }): void;
  /** A pane arrived in a folder. */
  arrived(side: "local" | "remote", path: string): void;
  /** Before a pane navigates; false stops the navigation. */
  guard(side: "local" | "remote", target: string): Promise<boolean>;
}

/**
 * Browse sync between the two panes of a view. `askMissing` asks what to do
 * when the other side lacks the folder; `create` failures stay in its dialog.
 */
export function useBrowseSync(panes: { local: SyncPane; remote: SyncPane }, notifyOutside: () => void,
  askMissing: (path: string, create: () => Promise<void>) => Promise<MissingAnswer>): BrowseSync {
  const [base, setBase] = useState<{ local: string; remote: string } | null>(null);
  const [outside, setOutside] = useState(false);
  const baseRef = useRef(base);
  baseRef.current = base;
  const moving = useRef(false);
  const last = useRef<{ local: string | null; remote: string | null }>({ local: null, remote: null });
  const other = (side: "local" | "remote") => (side === "local" ? "remote" : "local");

  const target = (side: "local" | "remote", path: string) => {
    const b = baseRef.current;
    return b ? mapAcross(b[side], path, b[other(side)]) : null;
  };

  const setOn = useCallback((on: boolean, folders?: { local: string; remote: string }) => {
    setOutside(false);
    if (!on) {
      setBase(null);
      return;
    }
    const local = folders?.local ?? panes.local.current();
    const remote = folders?.remote ?? panes.remote.current();
    setBase(local && remote ? { local, remote } : null);
  }, [panes]);

  const arrived = useCallback((side: "local" | "remote", path: string) => {
    const had = last.current[side];
    last.current[side] = path;
    if (!baseRef.current || moving.current || had === null) return;
    const to = target(side, path);
    if (to === null) {
      setOutside(true);
      notifyOutside();
      return;
    }
    setOutside(false);
    const pane = panes[other(side)];
    if (pane.current() === to) return;
    moving.current = true;
    void pane.goQuiet(to).finally(() => {
      moving.current = false;
    });
  }, [panes, notifyOutside]);

  const guard = useCallback(async (side: "local" | "remote", path: string) => {
    if (!baseRef.current || moving.current) return true;
    const to = target(side, path);
    const pane = panes[other(side)];
    if (to === null || to === pane.current()) return true;
    if (await pane.exists(to)) return true;
    const answer = await askMissing(to, () => pane.mkdir(to));
    if (answer === "syncOff") {
      setBase(null);
      setOutside(false);
      return true;
    }
    return answer === "create";
  }, [panes, askMissing]);

  return { base, outside, setOn, arrived, guard };
}
