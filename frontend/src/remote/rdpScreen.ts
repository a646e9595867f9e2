/*
 * The RDP screen: paints the frame stream on a canvas (or one canvas per
 * remote monitor), follows the remote cursor, hands sound to the player and
 * sends the viewer's input. The view owns the lifecycle; this class owns one
 * stage's canvases and the stream of the current attach.
 */
import { attachRemote, RDP_ACK, type RemoteWire } from "../ipc/remoteWire";
import { FrameBuffer, parseChunk, type FrameMessage, type Monitor, type Rect, type Region, type Stats } from "./frames";
import { encodeInput, isUserInput, mapToMonitors, mapToRemote, type InputMessage } from "./input";
import type { SizeMode } from "./model";
import { newWindow, type PerfWindow } from "./perf";
import { RdpInput } from "./rdpInput";
import { displaySize, placeMonitors, readMonitorView, sameMonitors, type MonitorView } from "./scale";
import "./remote.css";

export interface RdpHooks {
  readonly sessionId: () => string | null;
  readonly current: (token: number) => boolean;
  readonly viewOnly: () => boolean;
  readonly local: () => boolean;
  readonly mode: () => SizeMode;
  readonly pixelRatio: () => number;
  readonly serverId: string;
  readonly focusWanted: () => boolean;
  readonly firstFrame: () => void;
  readonly error: (text: string) => void;
  readonly errorKey: (key: string, args?: Record<string, string>) => void;
  /** A reader check failed: its key and arguments. */
  readonly parseFailed: (key: string, args?: Readonly<Record<string, string>>) => void;
  readonly clipboard: (text: string) => void;
  readonly sendClipboard: () => void;
  readonly audio: (samples: Uint8Array, channels: number, rate: number) => void;
  /** The sound state to send right after an attach, or null when sound is not allowed. */
  readonly soundState: () => boolean | null;
  readonly changed: () => void;
  readonly preview: (text: string) => void;
}

const MAX_CURSOR = 128;
const VIEW_KEY = "varnhelm.rdp.monitorView.";
/** A paint this long after the previous one goes out without waiting for a display frame. */
const QUIET_MS = 16;

function cursorCss(m: Extract<FrameMessage, { type: "cursor" }>): string {
  if (m.cursor !== "bitmap") return m.cursor === "hidden" ? "none" : "default";
  if (m.width > MAX_CURSOR || m.height > MAX_CURSOR) return "default";
  const c = document.createElement("canvas");
  c.width = m.width;
  c.height = m.height;
  const g = c.getContext("2d");
  if (!g) return "default";
  g.putImageData(new ImageData(new Uint8ClampedArray(m.pixels), m.width, m.height), 0, 0);
  return `url(${c.toDataURL("image/png")}) ${m.hotX} ${m.hotY}, default`;
}

export class RdpScreen {
  readonly canvas: HTMLCanvasElement;
  readonly container: HTMLDivElement;
  readonly box: HTMLTextAreaElement;
  remote = { width: 0, height: 0 };
  canResize = false;
  monitors: Monitor[] = [];
  view: MonitorView = "all";
  shown = false;
  perf: PerfWindow = newWindow();
  stats: { stats: Stats; receivedAt: number } | null = null;
  lastInput: { ms: number; at: number } | null = null;
  private inputStarted: number | null = null;
  private ctx: CanvasRenderingContext2D | null = null;
  private monitorCanvases: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }[] = [];
  private sizeNote = false;
  private wire: RemoteWire | null = null;
  private input: RdpInput | null = null;
  private lastSound: boolean | null = null;
  private readonly frame = new FrameBuffer();
  private image: ImageData | null = null;
  private paintFrame: number | null = null;
  private lastPaint = -Infinity;
  /** Time spent copying updates into the picture since the last paint. */
  private copyMs = 0;

  constructor(private readonly stage: HTMLElement, private readonly hooks: RdpHooks) {
    this.canvas = document.createElement("canvas");
    this.canvas.className = "remote-rdp-canvas";
    this.canvas.tabIndex = 0;
    this.container = document.createElement("div");
    this.container.className = "remote-rdp-monitors";
    this.container.tabIndex = 0;
    this.container.hidden = true;
    this.box = document.createElement("textarea");
    this.box.className = "remote-ime-box";
    this.box.setAttribute("autocomplete", "off");
    this.box.setAttribute("aria-hidden", "true");
    stage.append(this.canvas, this.container, this.box);
  }

  get streaming(): boolean {
    return this.wire !== null;
  }

  get focusTarget(): HTMLElement {
    if (this.hooks.local()) return this.box;
    return this.monitorCanvases.length ? this.container : this.canvas;
  }

  async attach(token: number, desktop?: { width: number; height: number }): Promise<void> {
    const sessionId = this.hooks.sessionId();
    if (!sessionId) return;
    const ctx = this.canvas.getContext("2d", { alpha: false });
    if (!ctx) return this.hooks.errorKey("remote.view.notDrawable");
    this.ctx = ctx;
    if (desktop && this.remote.width === 0) this.remote = { ...desktop };
    let audioBytes = 0;
    const wire = attachRemote({
      sessionId,
      ack: RDP_ACK,
      queueEarlyInput: false,
      onMessage: (bytes) => (audioBytes = this.chunk(bytes)),
      counts: (bytes) => bytes.byteLength - audioBytes,
    });
    try {
      await wire.ready;
    } catch (e) {
      wire.stop();
      if (this.hooks.current(token)) this.hooks.error(e instanceof Error ? e.message : String(e));
      return;
    }
    if (!this.hooks.current(token) || this.hooks.sessionId() !== sessionId) {
      wire.stop();
      return;
    }
    this.stop();
    this.wire = wire;
    this.rewire();
    this.send([{ t: "resync" }]);
    const sound = this.hooks.soundState();
    if (sound !== null) this.sendSound(sound, true);
  }

  stop(): void {
    this.wire?.stop();
    this.wire = null;
    this.input?.dispose();
    this.input = null;
  }

  dispose(): void {
    this.stop();
    if (this.paintFrame !== null) cancelAnimationFrame(this.paintFrame);
    this.paintFrame = null;
    this.canvas.remove();
    this.container.remove();
    this.box.remove();
  }

  send(messages: InputMessage[]): void {
    if (!this.wire || messages.length === 0) return;
    if (this.inputStarted === null && messages.some(isUserInput)) this.inputStarted = performance.now();
    this.wire.send(encodeInput(messages));
  }

  /** Sends the sound state when it changed (or always, when forced). */
  sendSound(on: boolean, force = false): void {
    if (!force && on === this.lastSound) return;
    if (!force && this.lastSound === null && !on) return;
    if (!this.wire) return;
    this.lastSound = on;
    this.send([{ t: "audio", on }]);
  }

  get soundOn(): boolean {
    return this.lastSound === true;
  }

  chooseView(view: MonitorView): void {
    this.view = view;
    try {
      localStorage.setItem(VIEW_KEY + this.hooks.serverId, String(view));
    } catch {
      // the choice simply is not kept
    }
    this.layout();
    this.focusTarget.focus({ preventScroll: true });
  }

  /** Places the canvases for the stage's current size. */
  layout(): void {
    const stageW = this.stage.clientWidth;
    const stageH = this.stage.clientHeight;
    const ratio = this.hooks.pixelRatio();
    if (this.monitorCanvases.length) {
      const placed = placeMonitors(this.monitors, this.view, this.hooks.mode(), stageW, stageH, ratio);
      placed.tiles.forEach((t, i) => {
        const c = this.monitorCanvases[i]!.canvas;
        c.hidden = t.hidden;
        Object.assign(c.style, { left: `${t.left}px`, top: `${t.top}px`, width: `${t.width}px`, height: `${t.height}px` });
      });
      Object.assign(this.container.style, { width: `${placed.width}px`, height: `${placed.height}px` });
      return;
    }
    const size = displaySize(this.hooks.mode(), this.remote.width, this.remote.height, stageW, stageH, ratio);
    Object.assign(this.canvas.style, { width: `${size.width}px`, height: `${size.height}px` });
  }

  /** Handles one stream message; gives the bytes of its audio messages. */
  private chunk(bytes: ArrayBuffer): number {
    const parsed = parseChunk(bytes);
    let updated = false;
    for (const m of parsed.messages) {
      switch (m.type) {
        case "stats":
          this.stats = { stats: m, receivedAt: Date.now() };
          break;
        case "caps":
          this.canResize = m.dynamicResize;
          this.hooks.changed();
          break;
        case "size":
          this.remote = { width: m.width, height: m.height };
          this.sizeNote = true;
          this.hooks.changed();
          break;
        case "monitors":
          this.sizeNote = false;
          this.setMonitors(m.monitors);
          break;
        case "audio":
          this.hooks.audio(m.samples, m.channels, m.rate);
          break;
        case "update":
          this.update(m.rects);
          updated = true;
          if (!this.shown) {
            this.shown = true;
            this.hooks.firstFrame();
            if (this.hooks.focusWanted()) this.focusTarget.focus({ preventScroll: true });
            this.hooks.sendClipboard();
          }
          break;
        case "cursor": {
          const css = cursorCss(m);
          this.canvas.style.cursor = css;
          this.container.style.cursor = css;
          break;
        }
        case "clipboard":
          this.hooks.clipboard(m.text);
          break;
      }
    }
    if (parsed.error !== null) this.hooks.parseFailed(parsed.error.key, parsed.error.args);
    this.perf.chunks++;
    this.perf.bytes += bytes.byteLength;
    if (updated && this.frame.pending) this.schedulePaint(true);
    return parsed.audioBytes;
  }

  /** Takes an update into the picture; the canvas gets it when the chunk's paint comes (`schedulePaint`). */
  private update(rects: readonly Rect[]) {
    if (this.sizeNote && this.monitorCanvases.length) this.clearMonitors();
    // Cleared exactly when the desktop's size changes, as the back end's copy of what it sent.
    const { width, height } = this.remote;
    if (this.frame.width !== width || this.frame.height !== height) {
      this.frame.resize(width, height);
      this.image = null;
    }
    const started = performance.now();
    for (const r of rects) if (r.w !== 0 && r.h !== 0) this.frame.put(r);
    this.copyMs += performance.now() - started;
  }

  // A chunk's updates after a quiet spell (the answer to a key) paint at once:
  // waiting for the display frame would add up to a frame to every key. During
  // a stream of updates the display frame gathers them, so a region changed
  // twice paints once.
  private schedulePaint(fromChunk = false) {
    if (this.paintFrame !== null) return;
    if (fromChunk && performance.now() - this.lastPaint >= QUIET_MS) this.paint();
    else this.paintFrame = requestAnimationFrame(() => this.paint());
  }

  /** Paints what changed since the last paint, each region once with its newest pixels. */
  private paint() {
    this.paintFrame = null;
    if (!this.frame.pending) return;
    const started = performance.now();
    this.lastPaint = started;
    this.draw(this.frame.take());
    const now = performance.now();
    this.perf.paints.push(now - started + this.copyMs);
    this.copyMs = 0;
    if (this.inputStarted !== null) {
      const ms = now - this.inputStarted;
      if (ms >= 0 && ms <= 3000) {
        this.perf.inputs.push(ms);
        this.lastInput = { ms, at: now };
      }
      this.inputStarted = null;
    }
  }

  private draw(regions: readonly Region[]) {
    const f = this.frame;
    this.image ??= new ImageData(f.pixels, f.width, f.height);
    const image = this.image;
    if (this.monitorCanvases.length) {
      for (const r of regions) {
        this.monitors.forEach((mon, i) => {
          const x0 = Math.max(r.x, mon.x), y0 = Math.max(r.y, mon.y);
          const x1 = Math.min(r.x + r.w, mon.x + mon.w), y1 = Math.min(r.y + r.h, mon.y + mon.h);
          if (x1 <= x0 || y1 <= y0) return;
          this.monitorCanvases[i]!.ctx.putImageData(image, -mon.x, -mon.y, x0, y0, x1 - x0, y1 - y0);
        });
      }
      return;
    }
    const ctx = this.ctx;
    if (!ctx) return;
    if (this.canvas.width !== this.remote.width || this.canvas.height !== this.remote.height) {
      // Resizing clears the canvas: all of the picture goes on again.
      this.canvas.width = this.remote.width;
      this.canvas.height = this.remote.height;
      this.layout();
      regions = [{ x: 0, y: 0, w: f.width, h: f.height }];
    }
    for (const r of regions) ctx.putImageData(image, 0, 0, r.x, r.y, r.w, r.h);
  }

  private setMonitors(list: readonly Monitor[]) {
    if (list.length < 2) {
      this.clearMonitors();
      return;
    }
    if (this.monitorCanvases.length && sameMonitors(list, this.monitors)) return;
    const made: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }[] = [];
    for (const m of list) {
      const canvas = document.createElement("canvas");
      canvas.width = m.w;
      canvas.height = m.h;
      canvas.className = m.primary ? "remote-rdp-monitor primary" : "remote-rdp-monitor";
      const ctx = canvas.getContext("2d", { alpha: false });
      if (!ctx) {
        this.hooks.errorKey("remote.view.monitorsNotDrawable");
        return;
      }
      made.push({ canvas, ctx });
    }
    this.container.replaceChildren(...made.map((m) => m.canvas));
    this.monitorCanvases = made;
    this.monitors = [...list];
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(VIEW_KEY + this.hooks.serverId);
    } catch {
      // no stored view
    }
    this.view = readMonitorView(stored, list.length);
    this.container.hidden = false;
    this.canvas.hidden = true;
    this.layout();
    this.repaintAll();
    this.rewire();
    this.hooks.changed();
  }

  private repaintAll() {
    this.frame.markAll();
    if (this.frame.pending) this.schedulePaint();
  }

  private clearMonitors() {
    const had = this.monitorCanvases.length > 0;
    this.monitorCanvases = [];
    this.monitors = [];
    this.container.replaceChildren();
    this.container.hidden = true;
    this.canvas.hidden = false;
    if (had) {
      this.layout();
      this.repaintAll();
      this.rewire();
      this.hooks.changed();
    }
  }

  private rewire() {
    if (!this.wire) return;
    const hadFocus = this.stage.contains(document.activeElement);
    this.input?.dispose();
    const target = this.monitorCanvases.length ? this.container : this.canvas;
    this.input = new RdpInput(target, this.box, {
      send: (messages) => this.send(messages),
      enabled: () => this.wire !== null && !this.hooks.viewOnly(),
      local: this.hooks.local,
      position: (e) => this.position(e),
      viewKey: (e) => this.monitorKey(e),
      preview: this.hooks.preview,
    });
    if (hadFocus) this.focusTarget.focus({ preventScroll: true });
  }

  private position(e: PointerEvent | WheelEvent) {
    if (this.monitorCanvases.length) {
      const tiles = this.monitorCanvases
        .map((m, i) => ({ canvas: m.canvas, mon: this.monitors[i]! }))
        .filter((t) => !t.canvas.hidden)
        .map((t) => ({ box: t.canvas.getBoundingClientRect(), x: t.mon.x, y: t.mon.y, w: t.mon.w, h: t.mon.h }));
      return mapToMonitors(e.clientX, e.clientY, tiles);
    }
    return mapToRemote(e.clientX, e.clientY, this.canvas.getBoundingClientRect(), this.remote.width, this.remote.height);
  }

  private swallowUp: string | null = null;

  /** Ctrl+Alt with a digit picks the monitor view while several monitors are shown. */
  private monitorKey(e: KeyboardEvent): boolean {
    if (e.type === "keyup" && this.swallowUp === e.code) {
      this.swallowUp = null;
      e.preventDefault();
      e.stopPropagation();
      return true;
    }
    if (e.type !== "keydown" || this.monitors.length < 2) return false;
    const m = /^(?:Digit|Numpad)(\d)$/.exec(e.code);
    if (!m || !e.ctrlKey || !e.altKey || e.shiftKey || e.metaKey) return false;
    e.preventDefault();
    e.stopPropagation();
    this.swallowUp = e.code;
    const n = Number(m[1]);
    if (n === 0) this.chooseView("all");
    else if (n <= this.monitors.length) this.chooseView(n - 1);
    return true;
  }
}
