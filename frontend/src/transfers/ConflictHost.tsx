import { useEffect, useState } from "react";
import type { Facade } from "../ipc/facade";
import { ConflictDialog } from "./ConflictDialog";
import { readQuestion, type ConflictQuestion } from "./conflictModel";

/** The window's conflict questions, asked one after the other in their order of arrival. */
export function ConflictHost({ api }: { readonly api: Pick<Facade, "transfers" | "diff"> }) {
  const [queue, setQueue] = useState<readonly ConflictQuestion[]>([]);
  useEffect(
    () => api.transfers.onConflict(((payload: unknown) => {
      const q = readQuestion(payload);
      if (q) setQueue((list) => [...list, q]);
    }) as never),
    [api],
  );
  const first = queue[0];
  if (!first) return null;
  return (
    <ConflictDialog
      key={first.requestId}
      api={api}
      question={first}
      remaining={queue.length - 1}
      onAnswer={(answer) => {
        api.transfers.answerConflict(first.requestId, answer);
        setQueue((list) => list.slice(1));
      }}
    />
  );
}
