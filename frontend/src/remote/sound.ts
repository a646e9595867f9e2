/*
 * The RDP screen's sound player. Browsers start audio only after a user
 * gesture, so the player waits for one; it plays through the "varnhelm-pcm"
 * worklet and schedules buffers itself where no worklet can be loaded.
 */

export interface PlayerOptions {
  readonly volume: number;
  readonly muted: boolean;
  readonly workletUrl?: string;
  readonly context?: (rate: number) => AudioContext;
}

type Mode = "idle" | "loading" | "worklet" | "fallback";

export class SoundPlayer {
  skipped = 0;
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private node: AudioWorkletNode | null = null;
  private mode: Mode = "idle";
  private nextStart = 0;
  private lastRate = 48000;
  private volume: number;
  private muted: boolean;

  constructor(private readonly options: PlayerOptions) {
    this.volume = options.volume;
    this.muted = options.muted;
  }

  get running(): boolean {
    return this.context?.state === "running" && (this.mode === "worklet" || this.mode === "fallback");
  }

  /** A user gesture: create or resume the audio context. */
  unlock(): void {
    if (this.context) {
      void this.context.resume().catch(() => undefined);
      return;
    }
    let context: AudioContext;
    try {
      context = this.options.context
        ? this.options.context(this.lastRate)
        : newContext(this.lastRate);
    } catch {
      return;
    }
    this.context = context;
    this.gain = context.createGain();
    this.gain.gain.value = this.level();
    this.gain.connect(context.destination);
    this.mode = "loading";
    const url = this.options.workletUrl ?? new URL("./pcm-worklet.js", document.baseURI).href;
    const worklet = context.audioWorklet;
    if (!worklet || typeof AudioWorkletNode === "undefined") {
      this.mode = "fallback";
      return;
    }
    worklet.addModule(url).then(
      () => {
        if (this.context !== context || !this.gain) return;
        this.node = new AudioWorkletNode(context, "varnhelm-pcm", { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
        this.node.connect(this.gain);
        this.mode = "worklet";
      },
      () => {
        if (this.context === context) this.mode = "fallback";
      },
    );
  }

  play(samples: Uint8Array, channels: number, rate: number): void {
    this.lastRate = rate || this.lastRate;
    const context = this.context;
    if (!context || this.mode === "idle" || this.mode === "loading") {
      this.skipped++;
      return;
    }
    const pcm = samples.slice().buffer;
    if (this.mode === "worklet" && this.node) {
      this.node.port.postMessage({ type: "pcm", pcm, channels, rate }, [pcm]);
      return;
    }
    const frames = Math.floor(samples.byteLength / 2 / Math.max(1, channels));
    if (frames === 0 || !this.gain) return;
    const now = context.currentTime;
    if (this.nextStart - now > 0.3) return;
    const start = this.nextStart < now ? now + 0.15 : this.nextStart;
    const buffer = context.createBuffer(2, frames, rate);
    const view = new DataView(pcm);
    for (let c = 0; c < 2; c++) {
      const data = buffer.getChannelData(c);
      const from = channels >= 2 ? c : 0;
      for (let i = 0; i < frames; i++) data[i] = view.getInt16((i * channels + from) * 2, true) / 32768;
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain);
    source.start(start);
    this.nextStart = start + frames / rate;
  }

  /** Drops what is buffered (sound turned off or muted). */
  flush(): void {
    this.node?.port.postMessage({ type: "flush" });
    this.nextStart = 0;
  }

  setLevel(volume: number, muted: boolean): void {
    if (muted && !this.muted) this.flush();
    this.volume = volume;
    this.muted = muted;
    if (this.gain) this.gain.gain.value = this.level();
  }

  close(): void {
    this.node?.disconnect();
    void this.context?.close().catch(() => undefined);
    this.context = null;
    this.node = null;
    this.gain = null;
    this.mode = "idle";
  }

  private level() {
    return this.muted ? 0 : Math.min(100, Math.max(0, this.volume)) / 100;
  }
}

function newContext(rate: number): AudioContext {
  try {
    return new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
  } catch {
    return new AudioContext({ latencyHint: "interactive" });
  }
}
