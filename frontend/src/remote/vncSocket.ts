/*
 * What the VNC library takes for an open WebSocket: its bytes go over the
 * session's stream channel instead. Bytes the library sends before the
 * channel exists wait here and leave in order once it does.
 */
import { toByteBuffer } from "../ipc/remoteWire";

/** The part of the stream channel the socket needs. */
export interface SocketChannel {
  send(bytes: Uint8Array): void;
  /** Acknowledges what was taken so far, at once. */
  flush(): void;
}

const OPEN = 1;
const CLOSED = 3;

export class VncSocket {
  binaryType: BinaryType = "arraybuffer";
  readonly protocol = "";
  readyState = OPEN;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: ArrayBuffer }) => void) | null = null;
  onclose: ((e: { code: number; reason: string; wasClean: boolean }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  bytesIn = 0;
  bytesOut = 0;
  private channel: SocketChannel | null = null;
  private queue: Uint8Array[] = [];

  /** The stream is up: queued bytes go first. */
  attach(channel: SocketChannel): void {
    this.channel = channel;
    for (const bytes of this.queue.splice(0)) channel.send(bytes);
  }

  send(data: unknown): void {
    if (this.readyState !== OPEN) return;
    const buffer = toByteBuffer(data);
    if (!buffer) return;
    const bytes = new Uint8Array(buffer);
    this.bytesOut += bytes.byteLength;
    if (this.channel) this.channel.send(bytes);
    else this.queue.push(bytes);
  }

  /** A chunk of the stream, for the library. */
  deliver(bytes: ArrayBuffer): void {
    if (this.readyState !== OPEN) return;
    this.bytesIn += bytes.byteLength;
    this.onmessage?.({ data: bytes });
  }

  close(): void {
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    this.queue = [];
    this.channel?.flush();
    this.onclose?.({ code: 1000, reason: "", wasClean: true });
  }
}
