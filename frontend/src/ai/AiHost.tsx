import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { AiDialog } from "./AiDialog";
import { auditSummary } from "./audit";
import { openAgent } from "./panelMode";
import { TranscriptDialog } from "./TranscriptDialog";
import { useChatState, useChatStore } from "./windowStore";

/**
 * The window's AI actions for the frame, the audit viewer and the file
 * browser, and the dialogs of the chat store wherever the question came from.
 */
export function AiHost() {
  const frame = useFrameStore();
  const store = useChatStore();
  const state = useChatState(store);
  const [transcript, setTranscript] = useState<string | null>(null);
  useEffect(() => {
    const offs = [
      registerAction("ai.panel", () => frame.showSidebar("ai")),
      registerAction("ai.agent", () => openAgent(frame)),
      registerAction("ai.inline", (tab) => {
        const id = (tab as { id?: unknown } | undefined)?.id;
        if (typeof id === "string") store?.openInline(id);
      }),
      registerAction("ai.auditSummary", (event, detail) => auditSummary(event, detail)),
      registerAction("ai.openTranscript", (id) => { if (typeof id === "string" && id !== "") setTranscript(id); }),
      registerAction("ai.attachLocal", (path) => { if (typeof path === "string") void store?.attachLocal(path); }),
    ];
    return () => offs.forEach((off) => off());
  }, [frame, store]);
  const api = frame.api;
  return (
    <>
      {store && state.dialog && <AiDialog store={store} dialog={state.dialog} />}
      {transcript !== null && api && (
        <TranscriptDialog requestId={transcript} load={(id) => api.ai.transcript(id)} onClose={() => setTranscript(null)} />
      )}
    </>
  );
}
