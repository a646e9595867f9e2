/**
 * The one road between the page and the back end. Everything else of the front
 * end goes through `currentTransport()`, so tests (and the browser-test
 * harness) put their own request layer in place with `setTransport`.
 *
 * The desktop window's contract:
 * - A command is a same-origin POST to "/__cmd/<command>". JSON commands carry
 *   a JSON body; a 2xx answer holds the result as JSON (an empty body is
 *   null), any other status holds the rejection value as JSON (an error object
 *   or a string).
 * - "remote_send" carries raw bytes with the header "x-remote-session".
 * - "remote_attach" answers a byte stream of frame messages, each a 4-byte
 *   big-endian length followed by that many bytes. The back end writes one
 *   empty message at once, so that the request resolves as soon as the wire
 *   is up.
 * - "start_drag" {screenX, screenY} asks the window to start a native move
 *   under the pointer (the page draws its own title bar).
 * - Events: the back end evaluates
 *   `window.__varnhelm_event(name, args, target)` in the page, where `args`
 *   is the JSON array of positional arguments and `target` is the window
 *   label for an event sent to one window (absent or null when sent to all);
 *   once the page's "event_stream" is up, they come over it (eventStream.ts).
 * - The back end may set `window.__varnhelm_label` to the window's label
 *   before the page's scripts run.
 */

import { EventRouter } from "./eventStream";

export type EventAddressee = string | null;
export type EventHandler = (payload: unknown, target: EventAddressee) => void;

export interface Transport {
  /** Runs a JSON command; resolves with its result, rejects with the rejection value. */
  invoke(command: string, payload: unknown): Promise<unknown>;
  /** Runs a command whose body is raw bytes. */
  invokeBytes(command: string, body: Uint8Array, headers: Readonly<Record<string, string>>): Promise<unknown>;
  /** Runs a command that answers a byte stream; resolves once the stream has begun. */
  openStream(command: string, payload: unknown): Promise<ReadableStreamDefaultReader<Uint8Array>>;
  /**
   * Subscribes to one event name. May confirm later: the promise form resolves
   * with the function that removes the subscription.
   */
  listen(event: string, handler: EventHandler): (() => void) | Promise<() => void>;
  /** Opens the page's event stream (once); scripts carry the events until it is up. */
  openEvents?(): void;
  /** The window's label when the host tells it. */
  windowLabel(): string | undefined;
  /** Whether the page runs inside the desktop window. */
  inFramework(): boolean;
}

declare global {
  interface Window {
    __varnhelm_event?: (name: string, args?: unknown, target?: EventAddressee) => void;
    __varnhelm_label?: unknown;
  }
}

const COMMAND_PREFIX = "/__cmd/";

async function answerOf(response: Response): Promise<unknown> {
  const text = await response.text();
  let value: unknown = null;
  if (text !== "") {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (response.ok) return value;
  throw value ?? `HTTP ${response.status}`;
}

/**
 * Splits a byte stream into length-prefixed messages. The window's stream
 * arrives in reads of a few KiB, far smaller than a burst of output, so a
 * message under way is gathered in a buffer that grows by doubling: each
 * byte is copied about once, however many reads a message spans.
 */
export class FrameReader {
  private buffer = new Uint8Array(0);
  private start = 0;
  private end = 0;

  push(chunk: Uint8Array): Uint8Array[] {
    const messages: Uint8Array[] = [];
    let rest = chunk;
    if (this.start === this.end) {
      // Nothing pending: whole messages come straight out of the read.
      const at = takeMessages(rest, messages);
      rest = rest.subarray(at);
      if (rest.length === 0) return messages;
    }
    this.append(rest);
    const taken = takeMessages(this.buffer.subarray(this.start, this.end), messages, true);
    this.start += taken;
    if (this.start === this.end) {
      this.start = this.end = 0;
      // One huge message should not pin its buffer for the rest of the stream.
      if (this.buffer.length > KEPT_BUFFER_BYTES) this.buffer = new Uint8Array(0);
    }
    return messages;
  }

  private append(bytes: Uint8Array): void {
    const pending = this.end - this.start;
    if (this.end + bytes.length > this.buffer.length) {
      if (pending + bytes.length <= this.buffer.length) {
        this.buffer.copyWithin(0, this.start, this.end);
      } else {
        const grown = new Uint8Array(Math.max(2 * (pending + bytes.length), MIN_BUFFER_BYTES));
        grown.set(this.buffer.subarray(this.start, this.end));
        this.buffer = grown;
      }
      this.start = 0;
      this.end = pending;
    }
    this.buffer.set(bytes, this.end);
    this.end += bytes.length;
  }
}

const MIN_BUFFER_BYTES = 64 * 1024;
const KEPT_BUFFER_BYTES = 4 * 1024 * 1024;

/** Moves the whole messages at the start of `bytes` into `messages`, as copies with `copy` (bytes of the reused buffer); returns the bytes they took. */
function takeMessages(bytes: Uint8Array, messages: Uint8Array[], copy = false): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  while (bytes.length - at >= 4) {
    const length = view.getUint32(at);
    if (bytes.length - at - 4 < length) break;
    const body = bytes.subarray(at + 4, at + 4 + length);
    messages.push(copy ? body.slice() : body);
    at += 4 + length;
  }
  return at;
}

/** The listeners of the page's event entry point, by event name. */
const pageListeners = new Map<string, Set<EventHandler>>();

function deliverPageEvent(name: unknown, args?: unknown, target?: EventAddressee): void {
  if (typeof name !== "string") return;
  const handlers = pageListeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(args === undefined ? [] : args, typeof target === "string" ? target : null);
    } catch (error) {
      console.error(`event handler for ${name} failed`, error);
    }
  }
}

// Made on first use: this module and the router's import each other.
let pageRouter: EventRouter | null = null;
function pageEvents(): EventRouter {
  pageRouter ??= new EventRouter(deliverPageEvent);
  return pageRouter;
}

function installEventEntry(): void {
  if (typeof window === "undefined" || window.__varnhelm_event) return;
  window.__varnhelm_event = (name, args, target) => pageEvents().script(name, args, target);
}

/** The transport of the desktop window. */
export function windowTransport(): Transport {
  installEventEntry();
  const post = (command: string, init: RequestInit) =>
    fetch(COMMAND_PREFIX + command, { method: "POST", cache: "no-store", ...init });
  const openStream: Transport["openStream"] = async (command, payload) => {
    const response = await post(command, {
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload ?? null),
    });
    if (!response.ok) await answerOf(response);
    if (!response.body) throw "no stream in the answer";
    return response.body.getReader();
  };
  return {
    async invoke(command, payload) {
      const response = await post(command, {
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(payload ?? null),
      });
      return answerOf(response);
    },
    async invokeBytes(command, body, headers) {
      const response = await post(command, {
        headers: { "Content-Type": "application/octet-stream", ...headers },
        body: body as BodyInit,
      });
      return answerOf(response);
    },
    openStream,
    openEvents() {
      void pageEvents().open(openStream);
    },
    listen(event, handler) {
      let handlers = pageListeners.get(event);
      if (!handlers) {
        handlers = new Set();
        pageListeners.set(event, handlers);
      }
      handlers.add(handler);
      return () => {
        handlers.delete(handler);
      };
    },
    windowLabel() {
      const label = typeof window === "undefined" ? undefined : window.__varnhelm_label;
      return typeof label === "string" && label !== "" ? label : undefined;
    },
    inFramework() {
      return typeof location !== "undefined" && location.protocol === "varnhelm:";
    },
  };
}

let transport: Transport | null = null;

export function currentTransport(): Transport {
  transport ??= windowTransport();
  return transport;
}

/** Puts another request layer in place (tests, the browser-test harness). */
export function setTransport(next: Transport | null): void {
  transport = next;
}
