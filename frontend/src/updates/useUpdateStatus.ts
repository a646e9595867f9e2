import { useEffect, useState } from "react";
import type { Facade } from "../ipc/facade";
import { readStatus, type UpdateStatus } from "./model";

/** The latest status: every "updates:changed" replaces it; the first "updates:status" answer counts only before any event. */
export function useUpdateStatus(api: Facade | null | undefined): UpdateStatus | null {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    if (!api) return undefined;
    let live = true;
    let evented = false;
    const off = api.updates.onStatus((value: never) => {
      evented = true;
      if (live) setStatus(readStatus(value));
    });
    api.updates.status().then(
      (value) => {
        if (live && !evented) setStatus(readStatus(value));
      },
      () => undefined,
    );
    return () => {
      live = false;
      off();
    };
  }, [api]);
  return status;
}
