import { useCallback, useEffect, useRef, useState } from "react";
import type { Facade } from "../ipc/facade";
import { displayError, hasDetail } from "../ipc/request";

export type ConnState = "connecting" | "connected" | "error" | "closed";

export interface Progress {
  readonly phase: string;
  readonly provider: string | null;
  readonly since: number;
}

export interface SftpConnection {
  readonly id: string | null;
  readonly ready: boolean;
  readonly state: ConnState;
  readonly failure: string | null;
  readonly progress: Progress | null;
  connect(): void;
  cancel(cancelledText: string): void;
}

export interface ConnectionOptions {
  readonly api: Facade;
  /** Opens the connection; its id answers before it is ready. */
  open(): Promise<string>;
  /** An id handed over from another window, taken once instead of opening. */
  readonly adoptId?: string;
  unlockVault?(): Promise<boolean>;
  onState?(state: ConnState): void;
  onId?(id: string | null): void;
  /** The view is leaving; false when its connection went to another window. */
  closeOnUnmount(): boolean;
  readonly texts: { readonly error: string; readonly ended: string };
  /** A changed value connects again. */
  readonly reconnectKey?: unknown;
}

type StateEvent = [string, string, string?];

/**
 * One view's SFTP connection: opens it, follows "sftp:state" for its id
 * (events that come before the id is known are kept and replayed), and closes
 * it when the view goes or a newer attempt starts.
 */
export function useSftpConnection(o: ConnectionOptions): SftpConnection {
  const [id, setId] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [state, setState] = useState<ConnState>("connecting");
  const [failure, setFailure] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const opts = useRef(o);
  opts.current = o;
  const attempt = useRef(0);
  const held = useRef<string | null>(null);
  const adopted = useRef<string | null>(null);
  const adoptTaken = useRef(false);
  const buffered = useRef<StateEvent[]>([]);
  const bufferedProgress = useRef(new Map<string, Progress>());
  const alive = useRef(true);

  const report = (s: ConnState) => {
    setState(s);
    opts.current.onState?.(s);
  };

  const applyState = useCallback((ev: StateEvent) => {
    const [, s, text] = ev;
    if (s === "ready") {
      setReady(true);
      setFailure(null);
      setProgress(null);
      report("connected");
    } else if (s === "error") {
      setReady(false);
      setProgress(null);
      setFailure(text || opts.current.texts.error);
      report("error");
    } else if (s === "closed") {
      setReady(false);
      setProgress(null);
      setFailure(text || opts.current.texts.ended);
      report("closed");
    }
  }, []);

  useEffect(() => {
    const { api } = opts.current;
    const offState = api.sftp.onState(((...args: unknown[]) => {
      const ev = (Array.isArray(args[0]) ? args[0] : args) as StateEvent;
      if (typeof ev[0] !== "string") return;
      if (ev[0] === held.current) applyState(ev);
      else buffered.current = [...buffered.current.slice(-31), ev];
    }) as never);
    const offProgress = api.ssh.onProgress(((...args: unknown[]) => {
      const ev = (Array.isArray(args[0]) ? args[0] : args) as [string, string, string?];
      if (typeof ev[0] !== "string" || typeof ev[1] !== "string") return;
      const p: Progress = { phase: ev[1], provider: typeof ev[2] === "string" ? ev[2] : null, since: Date.now() };
      if (ev[0] === held.current) setProgress((old) => ({ ...p, since: old?.since ?? p.since }));
      else bufferedProgress.current.set(ev[0], p);
    }) as never);
    return () => {
      offState();
      offProgress();
    };
  }, [applyState]);

  const release = (which: string | null) => {
    if (which && which !== adopted.current) opts.current.api.sftp.close(which);
  };

  const connect = useCallback(async (retry = false) => {
    release(held.current);
    held.current = null;
    setId(null);
    opts.current.onId?.(null);
    const mine = ++attempt.current;
    setReady(false);
    setFailure(null);
    setProgress({ phase: "", provider: null, since: Date.now() });
    report("connecting");
    let next: string;
    let isAdopted = false;
    try {
      if (opts.current.adoptId && !adoptTaken.current) {
        adoptTaken.current = true;
        next = opts.current.adoptId;
        adopted.current = next;
        isAdopted = true;
      } else next = await opts.current.open();
    } catch (e) {
      if (!alive.current || mine !== attempt.current) return;
      if (!retry && hasDetail(e, "vault_locked") && opts.current.unlockVault) {
        if (await opts.current.unlockVault()) {
          if (alive.current && mine === attempt.current) void connect(true);
          return;
        }
      }
      setProgress(null);
      setFailure(displayError(e));
      report("error");
      return;
    }
    if (!alive.current || mine !== attempt.current) {
      if (!isAdopted) opts.current.api.sftp.close(next);
      return;
    }
    held.current = next;
    setId(next);
    opts.current.onId?.(next);
    const p = bufferedProgress.current.get(next);
    if (p) setProgress(p);
    const events = buffered.current.filter((ev) => ev[0] === next);
    buffered.current = buffered.current.filter((ev) => ev[0] !== next);
    if (isAdopted) applyState([next, "ready"]);
    for (const ev of events) applyState(ev);
  }, [applyState]);

  const cancel = useCallback((text: string) => {
    attempt.current++;
    release(held.current);
    held.current = null;
    setId(null);
    setReady(false);
    setProgress(null);
    setFailure(text);
    report("closed");
  }, []);

  useEffect(() => {
    void connect();
  }, [o.reconnectKey]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      attempt.current++;
      if (opts.current.closeOnUnmount()) release(held.current);
    };
  }, []);

  return { id, ready, state, failure, progress, connect: () => void connect(), cancel };
}
