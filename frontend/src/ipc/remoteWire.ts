import { toApiCallError } from "./request";
import { currentTransport, FrameReader } from "./transport";

/** When a remote-desktop view acknowledges the bytes it consumed. */
export interface AckPolicy {
  /** Acknowledge at once from this many unacknowledged bytes on. */
  readonly threshold: number;
  /** Otherwise this long after the first unacknowledged message. */
  readonly delayMs: number;
}

export const VNC_ACK: AckPolicy = { threshold: 131072, delayMs: 40 };
export const RDP_ACK: AckPolicy = { threshold: 262144, delayMs: 30 };

export interface RemoteWireOptions {
  readonly sessionId: string;
  readonly ack: AckPolicy;
  /** Receives every frame message of the session. */
  readonly onMessage: (bytes: ArrayBuffer) => void;
  /**
   * Whether a message counts toward the acknowledgements, or how many of its
   * bytes do (the RDP view leaves audio out).
   */
  readonly counts?: (bytes: ArrayBuffer) => boolean | number;
  /** Input given before the wire is up is kept and sent right after (VNC) or dropped (RDP). */
  readonly queueEarlyInput: boolean;
  /** The stream ended (not called after `stop`). */
  readonly onClosed?: () => void;
}

export interface RemoteWire {
  /** Resolves when the wire is up; rejects with the request error. */
  readonly ready: Promise<void>;
  send(bytes: Uint8Array): void;
  /** Acknowledges the bytes taken so far at once. */
  flush(): void;
  stop(): void;
}

/** A frame message as a byte buffer of its own; anything else is dropped. */
export function toByteBuffer(message: unknown): ArrayBuffer | null {
  if (message instanceof ArrayBuffer) return message;
  if (ArrayBuffer.isView(message)) {
    const copy = new Uint8Array(message.byteLength);
    copy.set(new Uint8Array(message.buffer, message.byteOffset, message.byteLength));
    return copy.buffer;
  }
  if (Array.isArray(message) && message.every((b) => typeof b === "number")) return new Uint8Array(message).buffer;
  return null;
}

/** The blocks one after the other in one array (the block itself when there is one). */
export function concatBytes(blocks: readonly Uint8Array[]): Uint8Array {
  if (blocks.length === 1) return blocks[0];
  const out = new Uint8Array(blocks.reduce((n, b) => n + b.byteLength, 0));
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.byteLength;
  }
  return out;
}

/**
 * Attaches a remote-desktop view to its session's frame stream: messages go to
 * the view, consumed bytes are acknowledged in batches, and input blocks are
 * sent one request at a time so that their order survives the unordered pool.
 * Input given while a request is under way leaves in the next one, joined:
 * both input formats are plain sequences of messages, and a key then waits
 * behind at most one answer instead of behind every block before it.
 */
export function attachRemote(options: RemoteWireOptions): RemoteWire {
  const { sessionId, ack: policy } = options;
  const transport = currentTransport();
  let stopped = false;
  let up = false;
  let early: Uint8Array[] = [];
  let unacked = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let outgoing: Uint8Array[] = [];
  let sending = false;

  const flushAck = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    if (unacked === 0) return;
    const n = unacked;
    unacked = 0;
    transport.invoke("remote_ack", { sessionId, n }).catch(() => undefined);
  };

  const consumed = (bytes: ArrayBuffer) => {
    const counted = options.counts ? options.counts(bytes) : true;
    const n = typeof counted === "number" ? Math.min(Math.max(counted, 0), bytes.byteLength) : counted ? bytes.byteLength : 0;
    if (n === 0) return;
    unacked += n;
    if (unacked >= policy.threshold) flushAck();
    else if (timer === null) timer = setTimeout(flushAck, policy.delayMs);
  };

  const drain = async () => {
    sending = true;
    while (outgoing.length > 0) {
      const body = concatBytes(outgoing);
      outgoing = [];
      try {
        await transport.invokeBytes("remote_send", body, { "x-remote-session": sessionId });
      } catch {
        // the session's state events tell when it really failed
      }
    }
    sending = false;
  };

  const post = (bytes: Uint8Array) => {
    outgoing.push(bytes);
    if (!sending) void drain();
  };

  const pump = async (r: ReadableStreamDefaultReader<Uint8Array>) => {
    const frames = new FrameReader();
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await r.read();
      } catch {
        break;
      }
      if (stopped) return;
      if (chunk.done) break;
      for (const message of frames.push(chunk.value)) {
        if (stopped) return;
        // A message gathered across reads is a copy of its own already; one
        // inside a read shares the read's buffer and is copied out.
        const whole = message.byteOffset === 0 && message.byteLength === message.buffer.byteLength;
        const bytes = whole ? (message.buffer as ArrayBuffer) : toByteBuffer(message);
        if (!bytes || bytes.byteLength === 0) continue;
        options.onMessage(bytes);
        consumed(bytes);
      }
    }
    if (stopped) return;
    flushAck();
    options.onClosed?.();
  };

  const ready = transport.openStream("remote_attach", { sessionId }).then(
    (r) => {
      reader = r;
      if (stopped) {
        r.cancel().catch(() => undefined);
        return;
      }
      up = true;
      outgoing.push(...early);
      early = [];
      if (outgoing.length > 0) void drain();
      void pump(r);
    },
    (rejection: unknown) => {
      throw toApiCallError(rejection);
    },
  );

  return {
    ready,
    send(bytes) {
      if (stopped) return;
      if (up) post(bytes);
      else if (options.queueEarlyInput) early.push(bytes);
    },
    flush() {
      if (!stopped) flushAck();
    },
    stop() {
      if (stopped) return;
      stopped = true;
      early = [];
      if (timer !== null) clearTimeout(timer);
      timer = null;
      reader?.cancel().catch(() => undefined);
    },
  };
}
