/**
 * The transport of the browser-test harness. The harness program opens the
 * page as "/index.html?harness=<port>&token=<token>" on 127.0.0.1 (with
 * "&window=<label>" for a window other than "main") and carries
 * the same JSON commands, byte streams and events as the desktop window over
 * a WebSocket on that port:
 *   page -> harness  {"id": n, "command": name, "payload": value}
 *                    {"stream": k, "credit": bytes}   the reader took that many bytes
 *                    {"stream": k, "cancel": true}    the reader was cancelled
 *                    binary: a command with a raw-byte body (remote_send):
 *                    the id as 4 bytes, big-endian, the length of a JSON
 *                    head as 4 more, the head {"command", "headers"}, the body
 *   harness -> page  {"id": n, "status": code, "body": JSON text}
 *                    {"id": n, "status": 200, "stream": k, "type": content type, "window": bytes}
 *                    binary: stream k's next bytes after k as 4 bytes, big-endian
 *                    {"stream": k, "end": true}
 *                    {"event": name, "args": [...], "target": label or null}
 * The harness writes at most `window` bytes ahead of what the reader has
 * consumed, so the page credits at least every quarter window: a page that
 * stops reading holds the back end's writer, as the window's pipe does.
 * The page's event stream is one such byte stream. A raw-byte command is
 * answered like any other.
 */
import { EventRouter } from "./eventStream";
import { setTransport, type EventAddressee, type EventHandler, type Transport } from "./transport";

declare global {
  interface Window {
    /** The harness transport, for browser tests that drive it directly. */
    __varnhelm_harness?: Transport;
  }
}

export interface HarnessAddress {
  readonly port: number;
  readonly token: string;
  /** The window this page stands for; "main" when absent. */
  readonly window?: string;
}

const WINDOW_LABEL = /^[A-Za-z0-9_-]{1,64}$/;

/** The smallest part of a WebSocket the transport uses. */
export interface SocketLike {
  readonly readyState: number;
  binaryType: BinaryType;
  send(data: string | ArrayBuffer): void;
  addEventListener(type: "open" | "close", listener: () => void): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

const OPEN = 1;
const LOOPBACK_NAMES = new Set(["127.0.0.1", "localhost"]);

/** The harness marker of a page address, or null for any other page. */
export function harnessAddress(page: Pick<Location, "protocol" | "hostname" | "search">): HarnessAddress | null {
  if (page.protocol !== "http:" || !LOOPBACK_NAMES.has(page.hostname)) return null;
  const params = new URLSearchParams(page.search);
  const port = Number(params.get("harness"));
  const token = params.get("token");
  if (!Number.isInteger(port) || port < 1 || port > 65535 || !token) return null;
  const label = params.get("window");
  if (label === null) return { port, token };
  return WINDOW_LABEL.test(label) ? { port, token, window: label } : null;
}

function bodyOf(text: unknown): unknown {
  if (typeof text !== "string" || text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

interface Waiter {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
  /** Asked for a byte stream (openStream) rather than a JSON answer. */
  stream: boolean;
}

/** One byte stream's chunks, received but not yet taken by its reader. */
interface PageStream {
  readonly chunks: Uint8Array[];
  ended: boolean;
  cancelled: boolean;
  failure: unknown;
  wake: (() => void) | null;
  uncredited: number;
  readonly creditEvery: number;
}

const CLOSED = "the harness connection closed";

function wake(stream: PageStream): void {
  const resume = stream.wake;
  stream.wake = null;
  resume?.();
}

export function wsTransport(
  address: HarnessAddress,
  connect: (url: string) => SocketLike = (url) => new WebSocket(url),
): Transport {
  const label = address.window === undefined ? "" : `&window=${encodeURIComponent(address.window)}`;
  const socket = connect(`ws://127.0.0.1:${address.port}/__ipc?token=${encodeURIComponent(address.token)}${label}`);
  socket.binaryType = "arraybuffer";
  const waiting = new Map<number, Waiter>();
  const listeners = new Map<string, Set<EventHandler>>();
  const streams = new Map<number, PageStream>();
  const outbox: (string | ArrayBuffer)[] = [];
  let nextId = 1;
  let closed = false;

  const deliver = (name: string, args: unknown, target: EventAddressee) => {
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler(args === undefined ? [] : args, target);
      } catch (error) {
        console.error(`event handler for ${name} failed`, error);
      }
    }
  };

  const events = new EventRouter(deliver);

  const control = (message: Record<string, unknown>) => {
    if (!closed && socket.readyState === OPEN) socket.send(JSON.stringify(message));
  };

  // A reader that pulls one chunk per read and credits what it took.
  const openReader = (number: number, window: number): ReadableStreamDefaultReader<Uint8Array> => {
    const state: PageStream = {
      chunks: [],
      ended: false,
      cancelled: false,
      failure: undefined,
      wake: null,
      uncredited: 0,
      creditEvery: Math.max(1, Math.floor(window / 4)),
    };
    streams.set(number, state);
    const stream = new ReadableStream<Uint8Array>(
      {
        async pull(controller) {
          while (state.chunks.length === 0 && !state.ended && state.failure === undefined && !state.cancelled) {
            await new Promise<void>((resolve) => (state.wake = resolve));
          }
          if (state.cancelled) return;
          const chunk = state.chunks.shift();
          if (chunk) {
            controller.enqueue(chunk);
            state.uncredited += chunk.byteLength;
            if (state.uncredited >= state.creditEvery) {
              control({ stream: number, credit: state.uncredited });
              state.uncredited = 0;
            }
          } else if (state.failure !== undefined) {
            controller.error(state.failure);
          } else {
            streams.delete(number);
            controller.close();
          }
        },
        cancel() {
          state.cancelled = true;
          state.chunks.length = 0;
          wake(state);
          if (streams.delete(number)) control({ stream: number, cancel: true });
        },
      },
      { highWaterMark: 0 },
    );
    return stream.getReader();
  };

  const answered = (message: Record<string, unknown>, id: number) => {
    const waiter = waiting.get(id);
    const number = message.stream;
    if (typeof number === "number") {
      if (waiter?.stream) {
        waiting.delete(id);
        const window = typeof message.window === "number" && message.window > 0 ? message.window : 1;
        waiter.resolve(openReader(number, window));
        return;
      }
      // Nobody reads this stream: let its writer go.
      control({ stream: number, cancel: true });
      if (!waiter) return;
      waiting.delete(id);
      waiter.reject("a byte stream answered a command that expects JSON");
      return;
    }
    if (!waiter) return;
    waiting.delete(id);
    const status = typeof message.status === "number" ? message.status : 500;
    const value = bodyOf(message.body);
    if (status < 200 || status >= 300) waiter.reject(value ?? `HTTP ${status}`);
    else if (waiter.stream) waiter.reject("no stream in the answer");
    else waiter.resolve(value);
  };

  const chunk = (data: ArrayBuffer) => {
    if (data.byteLength < 4) return;
    const state = streams.get(new DataView(data).getUint32(0));
    if (!state || state.ended) return;
    state.chunks.push(new Uint8Array(data, 4));
    wake(state);
  };

  socket.addEventListener("open", () => {
    for (const text of outbox.splice(0)) socket.send(text);
  });
  socket.addEventListener("close", () => {
    closed = true;
    outbox.length = 0;
    for (const waiter of waiting.values()) waiter.reject(CLOSED);
    waiting.clear();
    for (const state of streams.values()) {
      if (!state.ended) state.failure = CLOSED;
      wake(state);
    }
    streams.clear();
  });
  socket.addEventListener("message", ({ data }) => {
    if (data instanceof ArrayBuffer) {
      chunk(data);
      return;
    }
    if (typeof data !== "string") return;
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(data) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      events.script(message.event, message.args, typeof message.target === "string" ? message.target : null);
      return;
    }
    if (typeof message.id === "number") {
      answered(message, message.id);
      return;
    }
    if (typeof message.stream === "number" && message.end === true) {
      const state = streams.get(message.stream);
      if (!state) return;
      state.ended = true;
      wake(state);
    }
  });

  const post = <T>(message: (id: number) => string | ArrayBuffer, stream: boolean): Promise<T> => {
    if (closed) return Promise.reject(CLOSED);
    const id = nextId++;
    const data = message(id);
    return new Promise<T>((resolve, reject) => {
      waiting.set(id, { resolve: resolve as (value: unknown) => void, reject, stream });
      if (socket.readyState === OPEN) socket.send(data);
      else outbox.push(data);
    });
  };

  const ask = <T>(command: string, payload: unknown, stream: boolean): Promise<T> =>
    post<T>((id) => JSON.stringify({ id, command, payload: payload ?? null }), stream);

  const askBytes = (command: string, body: Uint8Array, headers: Readonly<Record<string, string>>) =>
    post<unknown>((id) => {
      const head = new TextEncoder().encode(JSON.stringify({ command, headers }));
      const out = new Uint8Array(8 + head.length + body.byteLength);
      const view = new DataView(out.buffer);
      view.setUint32(0, id);
      view.setUint32(4, head.length);
      out.set(head, 8);
      out.set(body, 8 + head.length);
      return out.buffer;
    }, false);

  return {
    invoke: (command, payload) => ask<unknown>(command, payload, false),
    invokeBytes: askBytes,
    openStream: (command, payload) => ask<ReadableStreamDefaultReader<Uint8Array>>(command, payload, true),
    openEvents() {
      void events.open((command, payload) => ask<ReadableStreamDefaultReader<Uint8Array>>(command, payload, true));
    },
    listen(event, handler) {
      let handlers = listeners.get(event);
      if (!handlers) {
        handlers = new Set();
        listeners.set(event, handlers);
      }
      handlers.add(handler);
      return () => {
        handlers.delete(handler);
      };
    },
    windowLabel: () => address.window,
    inFramework: () => true,
  };
}

/** Puts the harness transport in place when the page was opened by the harness. */
export function adoptHarnessTransport(page: Pick<Location, "protocol" | "hostname" | "search">): boolean {
  const address = harnessAddress(page);
  if (!address) return false;
  const transport = wsTransport(address);
  setTransport(transport);
  if (typeof window !== "undefined") window.__varnhelm_harness = transport;
  return true;
}
