import { resetWindowLabel } from "../ipc/request";
import { setTransport, type EventHandler, type Transport } from "../ipc/transport";

export type ChannelHandler = (...args: unknown[]) => unknown;

export interface Call {
  readonly channel: string;
  readonly args: readonly unknown[];
}

/**
 * An in-memory back end behind the real request layer: channels answer from
 * handlers (a thrown value becomes the rejection), events are emitted by the
 * test, and every call is recorded.
 */
export class FakeBackend implements Transport {
  readonly calls: Call[] = [];
  readonly commands: { command: string; payload: unknown }[] = [];
  private readonly handlers = new Map<string, ChannelHandler>();
  private readonly listeners = new Map<string, Set<EventHandler>>();
  label: string | undefined = "main";
  framework = true;
  streams = new Map<string, ReadableStream<Uint8Array>>();

  on(channel: string, handler: ChannelHandler): this {
    this.handlers.set(channel, handler);
    return this;
  }

  /** Answers the channel with a fixed value. */
  answer(channel: string, value: unknown): this {
    return this.on(channel, () => value);
  }

  callsOf(channel: string): unknown[][] {
    return this.calls.filter((c) => c.channel === channel).map((c) => [...c.args]);
  }

  /** Delivers an event; the payload is normally the array of positional arguments. */
  emit(event: string, payload: unknown = [], target: string | null = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload, target);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  async invoke(command: string, payload: unknown): Promise<unknown> {
    this.commands.push({ command, payload });
    if (command !== "ipc") return null;
    const { channel, args } = payload as { channel: string; args: unknown[] };
    this.calls.push({ channel, args });
    const handler = this.handlers.get(channel);
    if (!handler) throw { code: "not_implemented", message: `This feature is not available yet (${channel}).` };
    return handler(...args);
  }

  async invokeBytes(command: string, body: Uint8Array, headers: Readonly<Record<string, string>>): Promise<unknown> {
    this.commands.push({ command, payload: { body, headers } });
    return null;
  }

  async openStream(command: string, payload: unknown): Promise<ReadableStreamDefaultReader<Uint8Array>> {
    this.commands.push({ command, payload });
    const id = (payload as { sessionId?: string }).sessionId ?? "";
    const stream = this.streams.get(id);
    if (!stream) throw { code: "failed", message: "Session not found." };
    return stream.getReader();
  }

  listen(event: string, handler: EventHandler): (() => void) | Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  windowLabel(): string | undefined {
    return this.label;
  }

  inFramework(): boolean {
    return this.framework;
  }
}

/** Installs a fresh fake back end for one test. */
export function installFakeBackend(): FakeBackend {
  const backend = new FakeBackend();
  setTransport(backend);
  resetWindowLabel();
  return backend;
}
