import { useEffect } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { ACTIONS } from "./actions";
import { openRecordingPlayer, recordingOfAuditEvent } from "./playerOpen";
import { readRecording } from "./recordingsModel";
import { WriteErrorBanners } from "./WriteErrorBanners";

/** The log area's part of every window: the write-error banners and the recording actions of the audit viewer. */
export function LogsHost() {
  const store = useFrameStore();
  useEffect(() => {
    const offs = [
      registerAction(ACTIONS.recordingForEvent, (event) => recordingOfAuditEvent(store.api, event)),
      registerAction(ACTIONS.playRecording, (record, options) => {
        const info = readRecording(record);
        const startSec = (options as { startSec?: unknown } | undefined)?.startSec;
        if (info) openRecordingPlayer(store, info, typeof startSec === "number" ? { startSec } : {});
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [store]);
  return <WriteErrorBanners />;
}
