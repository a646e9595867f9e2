/*
 * Which renderer a terminal uses. WebGL is preferred; a lost graphics context
 * is retried after a pause a few times, and a terminal that keeps losing it
 * stays on plain rendering so it does not flicker forever.
 */

export type RendererReport = "webgl" | "dom" | "retrying" | "simple";

export const WEBGL_RETRY_MS = 2000;
export const WEBGL_MAX_LOSSES = 3;
export const WEBGL_STABLE_MS = 60_000;

export class RendererPolicy {
  private losses = 0;
  private startedAt: number | null = null;

  constructor(private readonly choice: "auto" | "dom", private readonly now: () => number = Date.now) {}

  /** Whether to start WebGL now (at creation, or when a retry is due). */
  wantsWebgl(): boolean {
    return this.choice === "auto" && this.losses < WEBGL_MAX_LOSSES;
  }

  started(): void {
    this.startedAt = this.now();
  }

  /** A WebGL start failed outright (no WebGL in this page): plain rendering from now on. */
  unavailable(): RendererReport {
    this.losses = WEBGL_MAX_LOSSES;
    this.startedAt = null;
    return "simple";
  }

  /** The context was lost: "retrying" (start again after WEBGL_RETRY_MS) or "simple" (stay plain). */
  lost(): RendererReport {
    if (this.startedAt !== null && this.now() - this.startedAt >= WEBGL_STABLE_MS) this.losses = 0;
    this.startedAt = null;
    this.losses++;
    return this.losses >= WEBGL_MAX_LOSSES ? "simple" : "retrying";
  }

  initial(): RendererReport {
    return this.choice === "dom" ? "dom" : "webgl";
  }
}
