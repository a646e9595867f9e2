import { useCallback, useRef, useState } from "react";
import { addNotice, NOTICE_MS, type Notice, type NoticeAction, type Tone } from "./notices";

export type Notify = (tone: Tone, text: string, options?: { actions?: NoticeAction[]; ms?: number }) => void;

/** The floating notices of a file view: the shown list, `notify` to add one and `close` to take one away. */
export function useNotices() {
  const [list, setList] = useState<Notice[]>([]);
  const seq = useRef(0);
  const notify = useCallback<Notify>((tone, text, options) => {
    setList((l) => addNotice(l, { id: ++seq.current, tone, text, ms: options?.ms ?? NOTICE_MS, ...(options?.actions ? { actions: options.actions } : {}) }));
  }, []);
  const close = useCallback((id: number) => setList((l) => l.filter((n) => n.id !== id)), []);
  return { list, notify, close };
}
