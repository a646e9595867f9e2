import { useState } from "react";
import { displayError } from "../ipc/request";
import { ConflictDialog } from "../transfers/ConflictDialog";
import type { ConflictAnswer } from "../transfers/conflictModel";
import { MissingDialog } from "./MissingDialog";
import type { ClashQuestion } from "./moveRun";
import type { MissingAnswer } from "./useBrowseSync";

type Pending =
  | { kind: "clash"; question: ClashQuestion; resolve(a: { answer: string; applyToRest: boolean }): void }
  | { kind: "missing"; path: string; create(): Promise<void>; resolve(a: MissingAnswer): void; error?: string }
  | null;

/**
 * The questions a file view's panes ask, one at a time: what to do with a name
 * that already exists, and whether to make a folder browse sync misses (a
 * failure to make it stays in that dialog). `dialogs` shows the open one.
 */
export function usePaneQuestions() {
  const [pending, setPending] = useState<Pending>(null);
  const askClash = (question: ClashQuestion) => new Promise<{ answer: string; applyToRest: boolean }>((resolve) => setPending({ kind: "clash", question, resolve }));
  const askMissing = (path: string, create: () => Promise<void>) => new Promise<MissingAnswer>((resolve) => setPending({ kind: "missing", path, create, resolve }));
  const dialogs = (
    <>
      {pending?.kind === "clash" && (
        <ConflictDialog question={pending.question} remaining={pending.question.total - pending.question.index}
          onAnswer={(a: ConflictAnswer) => { pending.resolve({ answer: a.choice, applyToRest: a.applyToRest }); setPending(null); }} />
      )}
      {pending?.kind === "missing" && (
        <MissingDialog path={pending.path} error={pending.error}
          onAnswer={async (a) => {
            if (a === "create") {
              try {
                await pending.create();
              } catch (e) {
                setPending({ ...pending, error: displayError(e) });
                return;
              }
            }
            pending.resolve(a);
            setPending(null);
          }} />
      )}
    </>
  );
  return { askClash, askMissing, dialogs };
}
