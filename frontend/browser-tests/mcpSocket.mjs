// The bridge's side of the MCP socket for tests: the handshake lines
// ("srv", then "pair" or "hello" with the client-key proof) spoken with
// node:crypto, and afterwards a transport for the MCP SDK's Client that
// carries one JSON-RPC message a line.
import { createHash, createHmac, randomBytes } from "node:crypto";
import { createConnection } from "node:net";

const PROTO = 1;
const KEY_LABEL = "varnhelm-mcp-client-key-v1";
const LINE_LIMIT_MS = 15_000;

/** Lines of a socket, read one at a time; `ended` once the peer closed. */
class LineReader {
  constructor(socket) {
    this.buffer = "";
    this.lines = [];
    this.waiters = [];
    this.ended = false;
    this.onLine = null;
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      this.buffer += chunk;
      let end;
      while ((end = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 1);
        if (this.onLine) this.onLine(line);
        else this.lines.push(line);
        this.wake();
      }
    });
    socket.on("close", () => {
      this.ended = true;
      this.wake();
    });
  }
  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }
  /** The next line, or an error when the socket ends or `limit` passes first. */
  async next(limit = LINE_LIMIT_MS) {
    const deadline = Date.now() + limit;
    while (this.lines.length === 0) {
      if (this.ended) throw new Error("the socket ended");
      const left = deadline - Date.now();
      if (left <= 0) throw new Error("no line in time");
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    return this.lines.shift();
  }
  async message(limit) {
    return JSON.parse(await this.next(limit));
  }
}

function field(bytes) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(bytes.length);
  return Buffer.concat([length, bytes]);
}

/** What the proof is made over: "v1", the version, the client id and both nonces. */
export function authMessage(clientId, serverNonce, clientNonce) {
  const version = Buffer.alloc(4);
  version.writeUInt32BE(PROTO);
  return Buffer.concat([field(Buffer.from("v1")), field(version), field(Buffer.from(clientId)), field(serverNonce), field(clientNonce)]);
}

/** The client key XOR the HMAC of the message under the stored key. */
export function proofOf(secretText, message) {
  const key = createHmac("sha256", Buffer.from(secretText, "base64url")).update(KEY_LABEL).digest();
  const stored = createHash("sha256").update(key).digest();
  const signature = createHmac("sha256", stored).update(message).digest();
  return Buffer.from(key.map((byte, i) => byte ^ signature[i]));
}

async function open(endpoint) {
  const socket = createConnection(endpoint);
  await new Promise((resolve, reject) => {
    socket.once("connect", resolve);
    socket.once("error", reject);
  });
  const reader = new LineReader(socket);
  const srv = await reader.message();
  if (srv.t !== "srv") throw new Error(`expected srv, got ${JSON.stringify(srv)}`);
  const send = (value) => socket.write(`${JSON.stringify(value)}\n`);
  return { socket, reader, srv, send };
}

/** A transport for the SDK's Client over a socket whose handshake is done. */
export class SocketTransport {
  constructor({ socket, reader }) {
    this.socket = socket;
    this.reader = reader;
    this.onmessage = undefined;
    this.onclose = undefined;
    this.onerror = undefined;
    this.protocolVersion = undefined;
  }
  /** The Client tells the version agreed at "initialize". */
  setProtocolVersion(version) {
    this.protocolVersion = version;
  }
  async start() {
    const deliver = (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch (error) {
        this.onerror?.(error);
        return;
      }
      this.onmessage?.(message);
    };
    for (const line of this.reader.lines.splice(0)) deliver(line);
    this.reader.onLine = deliver;
    this.socket.on("close", () => this.onclose?.());
    this.socket.on("error", (error) => this.onerror?.(error));
  }
  async send(message) {
    this.socket.write(`${JSON.stringify(message)}\n`);
  }
  async close() {
    this.socket.end();
  }
  /** Drops the connection the way a killed agent does. */
  vanish() {
    this.socket.destroy();
  }
}

/**
 * Pairs as a new client: asks with `label` and `claimed`, hands the
 * "pair-code" message to `onCode` (which has the user allow it), stores
 * nothing but confirms, and answers the granted id and secret with the
 * transport of the now ready connection.
 */
export async function pair(endpoint, { label, claimed, onCode }) {
  const link = await open(endpoint);
  link.send({ t: "pair", proto: PROTO, label, bridgeVersion: "1.0.0", claimed });
  const offer = await link.reader.message();
  if (offer.t !== "pair-code") throw new Error(`expected pair-code, got ${JSON.stringify(offer)}`);
  const waiting = link.reader.message(120_000);
  await onCode(offer);
  const granted = await waiting;
  if (granted.t !== "pair-granted") throw new Error(`expected pair-granted, got ${JSON.stringify(granted)}`);
  link.send({ t: "pair-stored" });
  const ready = await link.reader.message();
  if (ready.t !== "ready") throw new Error(`expected ready, got ${JSON.stringify(ready)}`);
  return { clientId: granted.clientId, secret: granted.secret, ready, transport: new SocketTransport(link) };
}

/** Connects as a paired client with its secret; throws with the program's answer when refused. */
export async function hello(endpoint, { label, clientId, secret, claimed }) {
  const link = await open(endpoint);
  const clientNonce = randomBytes(16);
  const proof = proofOf(secret, authMessage(clientId, Buffer.from(link.srv.nonce, "base64"), clientNonce));
  link.send({ t: "hello", proto: PROTO, label, clientId, nonce: clientNonce.toString("base64"), proof: proof.toString("base64"), bridgeVersion: "1.0.0", claimed });
  const ready = await link.reader.message();
  if (ready.t !== "ready") throw new Error(`refused: ${JSON.stringify(ready)}`);
  return { ready, transport: new SocketTransport(link) };
}
