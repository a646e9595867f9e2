/*
 * The VNC screens of a tab's stage. Every (re)connection builds a new screen
 * beside the current one; the old picture stays until the new library
 * instance connects, then the swap happens, so a reconnection never shows an
 * empty stage.
 */
import { attachRemote, VNC_ACK, type RemoteWire } from "../ipc/remoteWire";
import type { SizeMode, VncOptions } from "./model";
import { VncSocket } from "./vncSocket";
import "./remote.css";

/** The parts of the VNC library's client that the screen uses. */
export interface VncClient {
  scaleViewport: boolean;
  clipViewport: boolean;
  resizeSession: boolean;
  viewOnly: boolean;
  qualityLevel: number;
  compressionLevel: number;
  showDotCursor: boolean;
  disconnect(): void;
  focus(options?: FocusOptions): void;
  blur(): void;
  clipboardPasteFrom(text: string): void;
  sendCtrlAltDel(): void;
  sendKey(keysym: number, code: string | null, down?: boolean): void;
  sendCredentials(credentials: Record<string, string>): void;
  approveServer(): void;
  addEventListener(type: string, listener: (e: CustomEvent) => void): void;
}

export type VncClass = new (target: HTMLElement, channel: unknown, options: Record<string, unknown>) => VncClient;

let loaded: Promise<VncClass> | null = null;

/** Loads "./novnc.js" once; a failed load is tried again next time. */
export function loadVnc(load: () => Promise<{ default: unknown }> = () => import(/* @vite-ignore */ new URL("./novnc.js", document.baseURI).href)): Promise<VncClass> {
  if (!loaded) {
    loaded = load().then((m) => m.default as VncClass);
    loaded.catch(() => (loaded = null));
  }
  return loaded;
}

export function sizeFlags(mode: SizeMode): { scaleViewport: boolean; clipViewport: boolean; resizeSession: boolean } {
  return { scaleViewport: mode !== "original", clipViewport: false, resizeSession: mode === "dynamic" };
}

export type CredentialTypes = { username: boolean; password: boolean; target: boolean };

export function credentialTypes(types: unknown): CredentialTypes {
  const list = Array.isArray(types) ? types : [];
  return {
    username: list.includes("username"),
    password: list.includes("password") || list.length === 0,
    target: list.includes("target"),
  };
}

/** SHA-256 of the key's modulus then exponent, in groups of four hexadecimal digits; null when unreadable. */
export async function keyFingerprint(publicKey: unknown): Promise<string | null> {
  const k = publicKey as { modulus?: unknown; exponent?: unknown } | null;
  const part = (v: unknown) => (v instanceof Uint8Array ? v : Array.isArray(v) ? Uint8Array.from(v as number[]) : null);
  const modulus = part(k?.modulus);
  const exponent = part(k?.exponent);
  if (!modulus || !exponent) return null;
  const joined = new Uint8Array(modulus.length + exponent.length);
  joined.set(modulus);
  joined.set(exponent, modulus.length);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", joined));
  const hex = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  return hex.match(/.{1,4}/g)!.join(" ");
}

export interface VncHooks {
  readonly sessionId: () => string | null;
  /** The start that built the screen is still the view's current one. */
  readonly current: (token: number) => boolean;
  readonly connected: () => boolean;
  readonly focusWanted: () => boolean;
  readonly firstFrame: () => void;
  readonly lost: () => void;
  readonly error: (text: string) => void;
  readonly credentials: (types: CredentialTypes) => void;
  readonly verify: (fingerprint: string | null) => void;
  readonly securityFailure: (reason: string | null) => void;
  readonly clipboard: (text: string) => void;
  readonly sendClipboard: () => void;
}

interface Screen {
  readonly element: HTMLDivElement;
  readonly socket: VncSocket;
  client: VncClient | null;
  wire: RemoteWire | null;
  ready: boolean;
}

export class VncScreens {
  private current: Screen | null = null;
  private options: VncOptions & { mode: SizeMode; viewOnlyNow: boolean };

  constructor(
    private readonly stage: HTMLElement,
    options: VncOptions & { mode: SizeMode; viewOnlyNow: boolean },
    private readonly hooks: VncHooks,
    private readonly load: () => Promise<VncClass> = () => loadVnc(),
  ) {
    this.options = options;
  }

  /** The current screen's instance once it has connected. */
  get client(): VncClient | null {
    return this.current?.ready ? this.current.client : null;
  }

  /** The current screen's instance while it negotiates (its prompts answer through it). */
  get negotiating(): VncClient | null {
    return this.current?.client ?? null;
  }

  /** Builds a new screen for the start `token` and attaches its stream. */
  async build(token: number): Promise<void> {
    const sessionId = this.hooks.sessionId();
    let Rfb: VncClass;
    try {
      Rfb = await this.load();
    } catch (e) {
      if (this.hooks.current(token)) this.hooks.error(e instanceof Error ? e.message : String(e));
      return;
    }
    if (!this.hooks.current(token) || !sessionId || this.hooks.sessionId() !== sessionId) return;
    const element = document.createElement("div");
    element.className = "remote-vnc-screen pending";
    this.stage.appendChild(element);
    const screen: Screen = { element, socket: new VncSocket(), client: null, wire: null, ready: false };
    let client: VncClient;
    try {
      client = new Rfb(element, screen.socket, { shared: this.options.shared });
    } catch (e) {
      element.remove();
      this.hooks.error(e instanceof Error ? e.message : String(e));
      return;
    }
    screen.client = client;
    Object.assign(client, sizeFlags(this.options.mode), {
      viewOnly: this.options.viewOnlyNow,
      qualityLevel: this.options.quality,
      compressionLevel: this.options.compression,
      showDotCursor: true,
    });
    this.wire(screen, client, token);
    const previous = this.current;
    this.current = screen;
    previous?.wire?.stop();
    if (previous) previous.wire = null;

    const wire = attachRemote({
      sessionId,
      ack: VNC_ACK,
      queueEarlyInput: true,
      onMessage: (bytes) => screen.socket.deliver(bytes),
    });
    try {
      await wire.ready;
    } catch (e) {
      wire.stop();
      this.hooks.error(e instanceof Error ? e.message : String(e));
      this.destroy(screen);
      if (this.current === screen) this.current = null;
      return;
    }
    if (!this.hooks.current(token) || this.current !== screen) {
      wire.stop();
      return;
    }
    screen.wire = wire;
    screen.socket.attach(wire);
  }

  private wire(screen: Screen, client: VncClient, token: number) {
    client.addEventListener("connect", () => {
      screen.ready = true;
      setTimeout(() => {
        if (!this.hooks.current(token) || this.current !== screen) return;
        screen.element.classList.remove("pending");
        for (const other of [...this.stage.querySelectorAll(".remote-vnc-screen")]) {
          if (other !== screen.element) other.remove();
        }
        this.hooks.firstFrame();
        if (this.hooks.focusWanted()) client.focus({ preventScroll: true });
        this.hooks.sendClipboard();
      }, 120);
    });
    client.addEventListener("disconnect", () => {
      screen.ready = false;
      if (this.current !== screen) return;
      const session = this.hooks.sessionId();
      setTimeout(() => {
        if (this.current === screen && this.hooks.sessionId() === session && this.hooks.connected()) this.hooks.lost();
      }, 2500);
    });
    client.addEventListener("credentialsrequired", (e) => this.hooks.credentials(credentialTypes(e.detail?.types)));
    client.addEventListener("serververification", (e) => {
      void keyFingerprint(e.detail?.publickey).then((f) => this.hooks.verify(f), () => this.hooks.verify(null));
    });
    client.addEventListener("securityfailure", (e) => {
      const reason = typeof e.detail?.reason === "string" && e.detail.reason !== "" ? e.detail.reason : null;
      this.hooks.securityFailure(reason);
    });
    client.addEventListener("clipboard", (e) => {
      if (typeof e.detail?.text === "string") this.hooks.clipboard(e.detail.text);
    });
  }

  /** New size mode or view-only setting on the live instance. */
  apply(mode: SizeMode, viewOnly: boolean): void {
    this.options = { ...this.options, mode, viewOnlyNow: viewOnly };
    const client = this.current?.client;
    if (client) Object.assign(client, sizeFlags(mode), { viewOnly });
  }

  /** Drops a screen that never connected (the session failed or closed). */
  dropPending(): void {
    const screen = this.current;
    if (screen && !screen.ready) {
      this.destroy(screen);
      this.current = null;
    }
  }

  /** The user disconnected: the library lets go, the picture stays. */
  disconnect(): void {
    const screen = this.current;
    if (!screen) return;
    screen.wire?.stop();
    screen.wire = null;
    try {
      screen.client?.disconnect();
    } catch {
      // already gone
    }
  }

  dispose(): void {
    if (this.current) this.destroy(this.current);
    this.current = null;
    for (const other of [...this.stage.querySelectorAll(".remote-vnc-screen")]) other.remove();
  }

  private destroy(screen: Screen) {
    screen.wire?.stop();
    screen.wire = null;
    try {
      screen.client?.disconnect();
    } catch {
      // the library may already have let go
    }
    screen.element.remove();
  }
}
