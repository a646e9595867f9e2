/**
 * The page's road for back-end events. Events come as scripts until the page's
 * event stream is up ("event_stream" {token}: length-prefixed messages, each
 * the JSON object {event, args, target}), and again after it ended. The back
 * end marks each switch with a script, so that nothing is reordered:
 * - "__events:open" [token]: the scripts before it are older than the
 *   stream's first message; stream messages that come before it wait for it.
 * - "__events:closed" [token]: the stream ends after what it still carries;
 *   scripts after this marker wait until the stream has been read to its end.
 * A marker with another token belongs to an earlier or another page.
 */
import { FrameReader, type EventAddressee, type Transport } from "./transport";

export const EVENT_STREAM_COMMAND = "event_stream";
export const EVENTS_OPENED = "__events:open";
export const EVENTS_CLOSED = "__events:closed";

export type DeliverEvent = (name: string, args: unknown, target: EventAddressee) => void;

export interface RoutedEvent {
  readonly name: string;
  readonly args: unknown;
  readonly target: EventAddressee;
}

function newToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

const decoder = new TextDecoder();

/** One stream message as an event; null (and a console error) when it is malformed. */
export function parseEventMessage(bytes: Uint8Array): RoutedEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(decoder.decode(bytes));
  } catch {
    value = undefined;
  }
  if (typeof value === "object" && value !== null) {
    const { event, args, target } = value as Record<string, unknown>;
    if (typeof event === "string" && Array.isArray(args) && (target === null || typeof target === "string")) {
      return { name: event, args, target };
    }
  }
  console.error("ignored a malformed event message", decoder.decode(bytes.subarray(0, 200)));
  return null;
}

export class EventRouter {
  private token: string | null = null;
  private switched = false;
  private ended = false;
  private draining = false;
  private heldMessages: RoutedEvent[] = [];
  private heldScripts: RoutedEvent[] = [];

  constructor(private readonly deliver: DeliverEvent) {}

  /** An event that came as a script. */
  script(name: unknown, args?: unknown, target?: EventAddressee): void {
    if (typeof name !== "string") return;
    if (name === EVENTS_OPENED || name === EVENTS_CLOSED) {
      this.marker(name, args);
      return;
    }
    const event = { name, args: args === undefined ? [] : args, target: typeof target === "string" ? target : null };
    if (this.draining) this.heldScripts.push(event);
    else this.hand(event);
  }

  /**
   * Opens the page's event stream, once; resolves when the stream has ended
   * or could not be opened (the scripts serve then).
   */
  async open(openStream: Transport["openStream"]): Promise<void> {
    if (this.token !== null) return;
    this.token = newToken();
    try {
      const reader = await openStream(EVENT_STREAM_COMMAND, { token: this.token });
      const frames = new FrameReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        for (const bytes of frames.push(value)) {
          if (bytes.length === 0) continue;
          const event = parseEventMessage(bytes);
          if (!event) continue;
          if (this.switched) this.hand(event);
          else this.heldMessages.push(event);
        }
      }
    } catch {
      // A stream that broke or never opened ends like one that closed.
    }
    this.end();
  }

  private marker(name: string, args: unknown): void {
    if (this.token === null || !Array.isArray(args) || args[0] !== this.token) return;
    if (name === EVENTS_OPENED) {
      if (this.switched) return;
      this.switched = true;
      this.handAll(this.heldMessages);
      this.heldMessages = [];
    } else if (!this.ended) {
      this.draining = true;
    }
  }

  private end(): void {
    this.ended = true;
    this.draining = false;
    const held = this.heldScripts;
    this.heldScripts = [];
    this.handAll(held);
  }

  private handAll(events: readonly RoutedEvent[]): void {
    for (const event of events) this.hand(event);
  }

  private hand(event: RoutedEvent): void {
    this.deliver(event.name, event.args, event.target);
  }
}
