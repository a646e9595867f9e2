import { useEffect } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { noticeText } from "./authModel";

/** Shows the sign-in notices that connections report as information toasts. */
export function AuthNotices() {
  const store = useFrameStore();
  useEffect(
    () =>
      store.api?.agent.onNotice((notice: unknown) => {
        const text = noticeText(notice);
        if (text !== null) store.toast({ tone: "info", text });
      }),
    [store],
  );
  return null;
}
