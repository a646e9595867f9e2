/*
 * Acknowledgements of terminal output, sent once per task rather than once
 * per chunk. The emulator completes the chunks it parsed in one slice
 * back to back, so a flood of output costs one acknowledgement per slice
 * instead of one request per chunk, while a lone echo still goes out at
 * once. Merged acknowledgements add their units and keep the last sequence
 * number, which covers the earlier ones. Chunks of different sessions, of
 * different attachments (`era`) or without a sequence number are never
 * merged: the back end credits an attachment's chunks only.
 */

export type SendAck = (sessionId: string, units: number, seq: number) => void;

export class AckBatch {
  private id: string | null = null;
  private era = 0;
  private units = 0;
  private seq = 0;
  private scheduled = false;

  constructor(
    private readonly send: SendAck,
    private readonly schedule: (run: () => void) => void = (run) => queueMicrotask(run),
  ) {}

  /** The emulator took in a chunk of `units` UTF-16 units; `seq` 0 when it had none. */
  add(sessionId: string, era: number, units: number, seq: number): void {
    if (this.id !== null && (this.id !== sessionId || this.era !== era || seq === 0 || this.seq === 0)) this.flush();
    this.id = sessionId;
    this.era = era;
    this.units += units;
    this.seq = seq;
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      this.flush();
    });
  }

  /** Sends what is gathered now. */
  flush(): void {
    const id = this.id;
    if (id === null) return;
    const { units, seq } = this;
    this.id = null;
    this.units = 0;
    this.seq = 0;
    this.send(id, units, seq);
  }
}
