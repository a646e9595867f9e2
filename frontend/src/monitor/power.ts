import { useEffect, useState } from "react";
import type { Facade } from "../ipc/facade";

export interface PowerStatus {
  readonly on: boolean;
  readonly sessions: number;
  readonly transfers: number;
  readonly mode: string;
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

export function readPowerStatus(value: unknown): PowerStatus | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.on !== "boolean") return null;
  return { on: v.on, sessions: count(v.sessions), transfers: count(v.transfers), mode: typeof v.mode === "string" ? v.mode : "whileConnected" };
}

/**
 * The sleep guard's status: asked once at the start, unless a change event
 * came first (it is newer than the answer could be), then every change.
 */
export function usePowerStatus(api: Facade | undefined): PowerStatus | null {
  const [status, setStatus] = useState<PowerStatus | null>(null);
  useEffect(() => {
    if (!api) return;
    let heard = false;
    let gone = false;
    const stop = api.power.onState((payload: unknown) => {
      const next = readPowerStatus(payload);
      if (!next) return;
      heard = true;
      setStatus(next);
    });
    api.power.get().then((value) => {
      const first = readPowerStatus(value);
      if (!gone && !heard && first) setStatus(first);
    }, () => undefined);
    return () => {
      gone = true;
      stop();
    };
  }, [api]);
  return status;
}
