/*
 * What a terminal view needs of the session behind it, whatever its kind (an
 * SSH channel, a local shell, a serial line). Each kind is one adapter over its
 * facade namespace plus a driver on the shared session core with its own start
 * and state rules; the view, the event router and the replay after an attach
 * are shared.
 */
import { AckBatch } from "./ackBatch";
import type { SessionEventRouter } from "./router";
import type { MoveSnapshot, RestoreDescriptor, Screen } from "./session";

/** The calls every kind answers. A kind whose line has no size (serial) has no `resize`. */
export interface TerminalTransport {
  attach(sessionId: string, fromSeq: number | null): Promise<unknown>;
  write(sessionId: string, text: string): void;
  resize?(sessionId: string, cols: number, rows: number): void;
  ack(sessionId: string, units: number, seq: number): void;
  close(sessionId: string): void;
}

/** The view's side of a session: the SSH session and the local and serial drivers all offer it. */
export interface TerminalDriver {
  readonly sessionId: string | null;
  readonly connecting: boolean;
  disconnectedFor(): number | null;
  recentOutput(): boolean;
  connect(): Promise<void>;
  restore(desc: RestoreDescriptor): Promise<void>;
  cancel(): void;
  reconnect(): void;
  cancelCountdown(): void;
  typed(text: string): void;
  resized(cols: number, rows: number): void;
  probeTick(): void;
  moveSnapshot(drained: () => Promise<void>): Promise<MoveSnapshot>;
  dispose(): void;
}

export interface AttachAnswer {
  readonly gap: boolean;
  readonly replay: readonly { readonly seq: number; readonly text: string }[];
  readonly state: string;
  readonly raw: Readonly<Record<string, unknown>>;
}

export function readAttach(value: unknown): AttachAnswer {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const replay = Array.isArray(v.replay)
    ? v.replay.flatMap((e) => {
      const r = e as { seq?: unknown; text?: unknown };
      return typeof r?.text === "string" ? [{ seq: typeof r.seq === "number" ? r.seq : 0, text: r.text }] : [];
    })
    : [];
  return { gap: v.gap === true, replay, state: typeof v.state === "string" ? v.state : "connecting", raw: v };
}

const DIM = "\x1b[90m";
const RESET = "\x1b[0m";

/**
 * Attaches to a session and replays what it logged. Live events wait in the
 * router meanwhile and pass its sequence check afterwards, so nothing shows
 * twice. Rejects as the attach call does; the hold ends either way.
 */
export async function attachWithReplay(
  calls: TerminalTransport, router: SessionEventRouter, screen: Screen, id: string, fromSeq: number | null,
  gapNote: string, stillWanted: () => boolean,
): Promise<AttachAnswer> {
  router.hold(id);
  let answer: AttachAnswer;
  try {
    answer = readAttach(await calls.attach(id, fromSeq));
  } catch (error) {
    router.endHold(id, router.lastSeq(id));
    throw error;
  }
  if (!stillWanted()) {
    router.endHold(id, router.lastSeq(id));
    return answer;
  }
  if (answer.gap) screen.write(`\r\n${DIM}${gapNote}${RESET}\r\n`);
  for (const entry of answer.replay) screen.write(entry.text);
  const lastReplayed = answer.replay.length > 0 ? answer.replay[answer.replay.length - 1]!.seq : 0;
  router.endHold(id, Math.max(lastReplayed, fromSeq === null ? 0 : fromSeq - 1));
  return answer;
}

/**
 * A view's output acknowledgements, merged per emulator slice. Each attach
 * starts a new attachment, so that chunks drawn before it are never credited
 * together with later ones.
 */
export class OutputAcks {
  private era = 0;
  private readonly batch: AckBatch;

  constructor(calls: Pick<TerminalTransport, "ack">) {
    this.batch = new AckBatch((id, units, seq) => calls.ack(id, units, seq));
  }

  /** Call before each attach. */
  newAttachment(): void {
    this.era++;
  }

  /** What to run once the emulator took in a chunk of `units` UTF-16 units. */
  drawn(id: string, units: number, seq: number): () => void {
    const era = this.era;
    return () => this.batch.add(id, era, units, seq);
  }
}
