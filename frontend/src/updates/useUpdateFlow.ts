import { useCallback, useRef, useState } from "react";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { needsConfirm, readCounts, readStatus, type RestartCounts, type UpdateStatus } from "./model";

export interface UpdateFlow {
  /** Counts awaiting confirmation. */
  readonly ask: RestartCounts | null;
  readonly error: string | null;
  readonly busy: boolean;
  readonly start: () => void;
  readonly confirm: () => void;
  readonly cancel: () => void;
}

async function counts(api: Facade): Promise<RestartCounts> {
  try {
    return readCounts(await api.power.get());
  } catch {
    return { sessions: 0, transfers: 0 };
  }
}

/** Download (unless ready) and install, asking first when the restart would cut sessions or transfers. */
export function useUpdateFlow(api: Facade | null | undefined, status: UpdateStatus | null): UpdateFlow {
  const [ask, setAsk] = useState<RestartCounts | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const confirmed = useRef<RestartCounts | null>(null);
  const statusRef = useRef(status);
  statusRef.current = status;

  const run = useCallback(async (given: RestartCounts | null) => {
    if (!api || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const first = await counts(api);
      if (needsConfirm(first, given)) {
        setAsk(first);
        return;
      }
      confirmed.current = given ?? first;
      setAsk(null);
      const held = statusRef.current;
      const next = held?.phase === "ready" ? held : readStatus(await api.updates.download());
      if (next.phase !== "ready") return;
      const again = await counts(api);
      if (needsConfirm(again, confirmed.current)) {
        setAsk(again);
        return;
      }
      await api.updates.install();
    } catch (e) {
      setError(displayError(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, [api]);

  const start = useCallback(() => void run(null), [run]);
  const confirm = useCallback(() => void run(ask), [run, ask]);
  const cancel = useCallback(() => {
    setAsk(null);
    confirmed.current = null;
  }, []);
  return { ask, error, busy, start, confirm, cancel };
}
