import { useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { failureSummary, type PathResult } from "./permModel";

export interface ApplyFailure {
  readonly text: string;
  readonly failed: readonly PathResult[];
}

/**
 * A per-path change of a dialog: applies it to the paths still to do, closes
 * the dialog once every path is done, and otherwise keeps only the failed
 * paths for a retry.
 */
export function usePathApply(initial: readonly string[], done: { onChanged(): void; onClose(): void }) {
  const { t } = useI18n();
  const [paths, setPaths] = useState<readonly string[]>(initial);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<ApplyFailure | null>(null);

  const run = async (apply: (paths: readonly string[]) => Promise<PathResult[]>) => {
    setBusy(true);
    try {
      const results = await apply(paths);
      if (results.some((r) => r.ok)) done.onChanged();
      const summary = failureSummary(results, t);
      if (summary.failed.length === 0) {
        done.onClose();
        return;
      }
      setFailure({ text: summary.text, failed: summary.failed });
      setPaths(summary.failed.map((f) => f.path));
    } catch (e) {
      setFailure({ text: displayError(e), failed: [] });
    } finally {
      setBusy(false);
    }
  };

  return {
    paths,
    busy,
    failure,
    /** A failure found before anything was applied. */
    fail: (text: string) => setFailure({ text, failed: [] }),
    run,
    retrying: failure !== null && failure.failed.length > 0,
  };
}
