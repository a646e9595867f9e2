/*
 * The terminal emulator in a tab's pane: the emulator with its add-ons,
 * fitting, the renderer with its WebGL fallback, serialisation for moves, and
 * the connecting line that is erased once the session is live.
 */
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal, type IMarker, type ITerminalOptions } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { OutputFeed } from "./outputFeed";
import { RendererPolicy, WEBGL_RETRY_MS, type RendererReport } from "./renderer";
import type { Screen } from "./session";
import { changedOptions } from "./settings";

export interface HostOptions {
  readonly options: ITerminalOptions;
  readonly renderer: "auto" | "dom";
  /** Whether the pane is in view at creation; see `setShown`. */
  readonly shown: boolean;
  readonly unicode11: boolean;
  readonly links: "ctrlClick" | "click" | "off";
  readonly openLink: (url: string) => void;
  readonly onRenderer: (report: RendererReport) => void;
  /** The screen's scale changed and the emulator was refitted; the size is sent again even when unchanged. */
  readonly onScaleChange: () => void;
}

/** Lets the contexts go at once rather than whenever their canvases are collected. */
function loseContexts(contexts: readonly WebGL2RenderingContext[]): void {
  for (const gl of contexts) gl.getExtension("WEBGL_lose_context")?.loseContext();
}

const DIM = "\x1b[90m";
const RESET = "\x1b[0m";

export class EmulatorHost implements Screen {
  readonly term: Terminal;
  readonly search = new SearchAddon();
  private readonly fitter = new FitAddon();
  private readonly serializer = new SerializeAddon();
  private readonly policy: RendererPolicy;
  // Every write goes through the feed, so that output and our own lines keep their order.
  private readonly feed: OutputFeed;
  // Rows of the window's own banners, kept by markers as the buffer scrolls.
  private banners: { start: IMarker; end: IMarker; lastRowToo: boolean }[] = [];
  private webgl: WebglAddon | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private applied: ITerminalOptions;
  private connectingMarker: IMarker | null = null;
  private disposed = false;
  private shown: boolean;
  private scaleTimer: ReturnType<typeof setTimeout> | null = null;
  private unwatchScale: (() => void) | null = null;

  constructor(element: HTMLElement, private readonly host: HostOptions) {
    this.applied = host.options;
    this.shown = host.shown;
    this.term = new Terminal({ ...host.options, allowProposedApi: true });
    this.feed = new OutputFeed((text, done) => this.term.write(text, done));
    this.feed.setShown(this.shown);
    this.term.loadAddon(this.fitter);
    this.term.loadAddon(this.serializer);
    this.term.loadAddon(this.search);
    if (host.unicode11) {
      this.term.loadAddon(new Unicode11Addon());
      this.term.unicode.activeVersion = "11";
    }
    if (host.links !== "off") {
      const mode = host.links;
      this.term.loadAddon(new WebLinksAddon((event, uri) => {
        if (mode === "click" || event.ctrlKey || event.metaKey) host.openLink(uri);
      }));
    }
    this.term.open(element);
    this.policy = new RendererPolicy(host.renderer);
    host.onRenderer(this.policy.initial());
    this.startWebgl();
    this.watchScale();
  }

  private watchScale(): void {
    if (this.disposed || typeof window.matchMedia !== "function") return;
    const media = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    const changed = () => {
      this.unwatchScale?.();
      if (this.scaleTimer) clearTimeout(this.scaleTimer);
      this.scaleTimer = setTimeout(() => {
        this.scaleTimer = null;
        if (this.disposed) return;
        this.fit();
        this.term.refresh(0, this.term.rows - 1);
        this.host.onScaleChange();
        this.watchScale();
      }, 120);
    };
    media.addEventListener?.("change", changed);
    this.unwatchScale = () => {
      media.removeEventListener?.("change", changed);
      this.unwatchScale = null;
    };
  }

  private startWebgl(): void {
    this.retry = null;
    if (this.disposed || !this.shown || this.webgl || !this.policy.wantsWebgl()) return;
    let addon: WebglAddon;
    try {
      addon = new WebglAddon();
      this.term.loadAddon(addon);
    } catch {
      this.host.onRenderer(this.policy.unavailable());
      return;
    }
    this.webgl = addon;
    this.policy.started();
    addon.onContextLoss(() => {
      // A renderer given up while hidden was not lost.
      if (this.webgl !== addon) return;
      addon.dispose();
      this.webgl = null;
      const report = this.policy.lost();
      this.host.onRenderer(report);
      if (report === "retrying") this.retry = setTimeout(() => this.startWebgl(), WEBGL_RETRY_MS);
    });
    this.host.onRenderer("webgl");
  }

  /**
   * A terminal out of view draws nothing, so it gives up its WebGL context
   * (the canvas's buffers and its copy of the glyph textures) and takes a new
   * one when shown again; the buffer and scrollback stay as they are.
   */
  setShown(shown: boolean): void {
    if (this.disposed || shown === this.shown) return;
    this.shown = shown;
    this.feed.setShown(shown);
    if (shown) {
      this.startWebgl();
      return;
    }
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
    this.releaseWebgl();
  }

  private releaseWebgl(): void {
    const addon = this.webgl;
    if (!addon) return;
    this.webgl = null;
    const contexts = this.webglContexts();
    addon.dispose();
    loseContexts(contexts);
  }

  private webglContexts(): WebGL2RenderingContext[] {
    // The renderer's drawing canvas: asking any other for a WebGL context would make one.
    return [...(this.term.element?.querySelectorAll(".xterm-screen > canvas:not(.xterm-link-layer)") ?? [])]
      .filter((canvas): canvas is HTMLCanvasElement => canvas instanceof HTMLCanvasElement)
      .map((canvas) => canvas.getContext("webgl2"))
      .filter((gl): gl is WebGL2RenderingContext => gl !== null);
  }

  get cols(): number {
    return this.term.cols;
  }

  get rows(): number {
    return this.term.rows;
  }

  write(text: string, done?: () => void): void {
    this.feed.write(text, done);
  }

  /** Resolves once the emulator has processed everything written so far. */
  drained(): Promise<void> {
    return new Promise((resolve) => this.feed.write("", resolve, true));
  }

  fit(): void {
    const el = this.term.element;
    if (!el || el.clientWidth === 0 || el.clientHeight === 0) return;
    try {
      this.fitter.fit();
    } catch {
      // A pane that is being laid out has no size to fit to yet.
    }
  }

  resize(cols: number, rows: number): void {
    if (cols > 0 && rows > 0) this.term.resize(cols, rows);
  }

  serialize(scrollback?: number): string {
    return this.serializer.serialize(scrollback === undefined ? {} : { scrollback });
  }

  writeConnectingLine(text: string): void {
    this.connectingMarker?.dispose();
    this.connectingMarker = null;
    this.feed.write(`${DIM}${text}${RESET}`, () => {
      if (!this.disposed) this.connectingMarker = this.term.registerMarker(0) ?? null;
    }, true);
    this.feed.write("\r\n");
  }

  writeBanner(text: string): void {
    let start: IMarker | undefined;
    this.feed.write("", () => {
      if (!this.disposed) start = this.term.registerMarker(0);
    }, true);
    this.feed.write(text, () => {
      if (this.disposed || !start) return;
      const end = this.term.registerMarker(0);
      if (!end) {
        start.dispose();
        return;
      }
      // A banner ending inside a row owns that row as well.
      this.banners.push({ start, end, lastRowToo: this.term.buffer.active.cursorX > 0 });
    }, true);
  }

  /** Whether buffer row `y` belongs to one of the window's own banners. */
  isBannerRow(y: number): boolean {
    this.banners = this.banners.filter((b) => !b.start.isDisposed && !b.end.isDisposed);
    return this.banners.some((b) => y >= b.start.line && (y < b.end.line || (b.lastRowToo && y === b.end.line)));
  }

  eraseConnectingLine(): void {
    // Measured once everything written before is parsed and before anything
    // later is: output queued behind the line moves the cursor first.
    this.feed.write("", () => {
      const marker = this.connectingMarker;
      this.connectingMarker = null;
      const buffer = this.term.buffer.active;
      if (this.disposed || !marker || marker.isDisposed || marker.line < 0 || buffer.type !== "normal") {
        marker?.dispose();
        return;
      }
      const up = buffer.baseY + buffer.cursorY - marker.line;
      marker.dispose();
      if (up < 0 || up >= this.term.rows) return;
      // Straight to the emulator, ahead of the writes the feed holds back.
      this.term.write(`${up > 0 ? `\x1b[${up}A` : ""}\r\x1b[2K`);
    }, true);
  }

  /** Sets the options that changed and refits. */
  setOptions(options: ITerminalOptions): void {
    const changed = changedOptions(this.applied, options);
    this.applied = options;
    if (Object.keys(changed).length === 0) return;
    Object.assign(this.term.options, changed);
    this.fit();
  }

  /** After the fonts load the glyph cache holds wrong sizes. */
  fontsLoaded(): void {
    this.term.clearTextureAtlas();
    this.fit();
  }

  dispose(): void {
    this.disposed = true;
    this.feed.stop();
    if (this.retry) clearTimeout(this.retry);
    if (this.scaleTimer) clearTimeout(this.scaleTimer);
    this.unwatchScale?.();
    this.connectingMarker?.dispose();
    const contexts = this.webgl ? this.webglContexts() : [];
    this.term.dispose();
    loseContexts(contexts);
  }
}
