/*
 * The sound worklet "./pcm-worklet.js": the player posts 16-bit chunks, the
 * audio thread pulls from the ring, and a quarter second of output brings a
 * statistics message back.
 */
import { PcmRing } from "./pcmRing";

declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: unknown): void;

class PcmProcessor extends AudioWorkletProcessor {
  private readonly ring = new PcmRing(sampleRate || 48000);
  private sinceStat = 0;

  constructor() {
    super();
    this.port.onmessage = ({ data }: MessageEvent) => {
      if (data?.type === "pcm" && data.pcm instanceof ArrayBuffer) this.ring.push(data.pcm, data.channels, data.rate);
      else if (data?.type === "flush") this.ring.flush();
    };
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const out = outputs[0] ?? [];
    this.ring.pull(out);
    this.sinceStat += out[0]?.length ?? 0;
    if (this.sinceStat >= this.ring.rate / 4) {
      this.sinceStat = 0;
      this.port.postMessage({ type: "stat", ...this.ring.stats() });
    }
    return true;
  }
}

registerProcessor("varnhelm-pcm", PcmProcessor);
