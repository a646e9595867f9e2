import { useEffect, useState, useSyncExternalStore } from "react";
import type { Facade } from "../ipc/facade";
import { recordCpu } from "./model";
import { readSample, type Sample } from "./sample";

/** A null subscribe answer (the connection is not up yet) is asked again this often, this many times. */
export const RETRY_MS = 1000;
export const MAX_RETRIES = 8;

function onVisibility(listener: () => void): () => void {
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}
const isVisible = () => document.visibilityState !== "hidden";

export function useWindowVisible(): boolean {
  return useSyncExternalStore(onVisibility, isVisible);
}

function readAnswer(value: unknown): { monitorId: string; sample: Sample | null } | null {
  if (typeof value !== "object" || value === null) return null;
  const { connectionId, sample } = value as { connectionId?: unknown; sample?: unknown };
  return typeof connectionId === "string" ? { monitorId: connectionId, sample: readSample(sample) } : null;
}

export interface MonitorView {
  readonly monitorId: string | null;
  readonly sample: Sample | null;
}

const NONE: MonitorView = { monitorId: null, sample: null };

/**
 * Watches one connection while `id` is set and the window is visible: it
 * subscribes, follows the samples of the monitor id it gets back, and
 * unsubscribes when it stops watching (also when an answer comes too late).
 */
export function useMonitor(api: Facade | undefined, id: string | null): MonitorView {
  const visible = useWindowVisible();
  const [view, setView] = useState<MonitorView>(NONE);
  useEffect(() => {
    setView(NONE);
    if (!api || id === null || !visible) return;
    let gone = false;
    let subscribed = false;
    let monitorId: string | null = null;
    let retries = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Samples that arrive before the answer names the monitor id; the newest of the right id is kept.
    const early = new Map<string, Sample>();
    const stopSamples = api.monitor.onSample((payload: unknown) => {
      const sample = readSample(payload);
      if (!sample) return;
      if (monitorId === null) {
        early.set(sample.connectionId, sample);
        return;
      }
      if (sample.connectionId !== monitorId) return;
      recordCpu(sample);
      setView({ monitorId, sample });
    });
    const ask = () => {
      api.monitor.subscribe(id).then(readAnswer, () => null).then((answer) => {
        if (gone) {
          if (answer) api.monitor.unsubscribe(id);
          return;
        }
        if (!answer) {
          if (retries++ < MAX_RETRIES) timer = setTimeout(ask, RETRY_MS);
          return;
        }
        subscribed = true;
        monitorId = answer.monitorId;
        const later = early.get(monitorId);
        early.clear();
        const sample = later && (!answer.sample || later.at >= answer.sample.at) ? later : answer.sample;
        if (later) recordCpu(later);
        setView({ monitorId, sample });
      });
    };
    ask();
    return () => {
      gone = true;
      clearTimeout(timer);
      stopSamples();
      if (subscribed) api.monitor.unsubscribe(id);
    };
  }, [api, id, visible]);
  return view;
}
