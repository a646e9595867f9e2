/**
 * The transport of the browser-test harness. The harness program opens the
 * page as "/index.html?harness=<port>&token=<token>" on 127.0.0.1 and carries
 * the same JSON commands and events as the desktop window over a WebSocket
 * on that port:
 *   page -> harness  {"id": n, "command": name, "payload": value}
 *   harness -> page  {"id": n, "status": code, "body": JSON text}
 *                    {"event": name, "args": [...], "target": label or null}
 * Byte commands (remote-desktop streams) are not carried.
 */
import { setTransport, type EventAddressee, type EventHandler, type Transport } from "./transport";

export interface HarnessAddress {
  readonly port: number;
  readonly token: string;
}

/** The smallest part of a WebSocket the transport uses. */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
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
  return { port, token };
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
}

export function wsTransport(
  address: HarnessAddress,
  connect: (url: string) => SocketLike = (url) => new WebSocket(url),
): Transport {
  const socket = connect(`ws://127.0.0.1:${address.port}/__ipc?token=${encodeURIComponent(address.token)}`);
  const waiting = new Map<number, Waiter>();
  const listeners = new Map<string, Set<EventHandler>>();
  const outbox: string[] = [];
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

  socket.addEventListener("open", () => {
    for (const text of outbox.splice(0)) socket.send(text);
  });
  socket.addEventListener("close", () => {
    closed = true;
    outbox.length = 0;
    for (const waiter of waiting.values()) waiter.reject("the harness connection closed");
    waiting.clear();
  });
  socket.addEventListener("message", ({ data }) => {
    if (typeof data !== "string") return;
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(data) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      deliver(message.event, message.args, typeof message.target === "string" ? message.target : null);
      return;
    }
    if (typeof message.id !== "number") return;
    const waiter = waiting.get(message.id);
    if (!waiter) return;
    waiting.delete(message.id);
    const status = typeof message.status === "number" ? message.status : 500;
    const value = bodyOf(message.body);
    if (status >= 200 && status < 300) waiter.resolve(value);
    else waiter.reject(value ?? `HTTP ${status}`);
  });

  const notCarried = () => Promise.reject("byte commands are not carried by the browser-test harness");

  return {
    invoke(command, payload) {
      if (closed) return Promise.reject("the harness connection closed");
      const id = nextId++;
      const text = JSON.stringify({ id, command, payload: payload ?? null });
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        if (socket.readyState === OPEN) socket.send(text);
        else outbox.push(text);
      });
    },
    invokeBytes: notCarried,
    openStream: notCarried,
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
    // The harness has one window, "main", which is also the default label.
    windowLabel: () => undefined,
    inFramework: () => true,
  };
}

/** Puts the harness transport in place when the page was opened by the harness. */
export function adoptHarnessTransport(page: Pick<Location, "protocol" | "hostname" | "search">): boolean {
  const address = harnessAddress(page);
  if (!address) return false;
  setTransport(wsTransport(address));
  return true;
}
