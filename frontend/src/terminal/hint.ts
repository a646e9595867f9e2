/*
 * The hint shown when a connected session ends while work was running, and
 * the foreground probe that tells whether it was: the server's foreground
 * processes minus the shells, with tmux and screen told apart.
 */
import { translate } from "../i18n";

const SHELLS = new Set(["sh", "bash", "zsh", "fish", "dash", "ksh", "mksh", "csh", "tcsh", "ash", "busybox", "nu", "elvish", "xonsh"]);
const MULTIPLEXERS = new Set(["tmux", "screen", "byobu"]);

export interface ProbeResult {
  readonly busy: boolean;
  readonly commands: readonly string[];
  readonly multiplexer: boolean;
  readonly at: number;
}

function program(command: string): string {
  const first = command.trim().split(/\s+/)[0] ?? "";
  return (first.split("/").pop() ?? "").replace(/^-/, "");
}

/** The probe's answer as a result; null for an answer that is not a list (the previous result stays). */
export function readProbe(answer: unknown, at: number): ProbeResult | null {
  if (!Array.isArray(answer)) return null;
  const kept = answer
    .map((p) => (typeof p === "object" && p !== null && typeof (p as { command?: unknown }).command === "string" ? (p as { command: string }).command : ""))
    .filter((c) => c.trim() !== "" && !SHELLS.has(program(c)));
  const commands = kept.filter((c) => !MULTIPLEXERS.has(program(c)));
  return { busy: kept.length > 0, commands, multiplexer: kept.length > commands.length, at };
}

export interface ProbeClock {
  readonly enterAt: number | null;
  readonly lastOutput: number | null;
  readonly outputSinceProbe: boolean;
  readonly busy: boolean;
  readonly lastProbe: number | null;
}

/** When the next probe is due, or null when none applies. */
export function probeDue(c: ProbeClock): number | null {
  const candidates: number[] = [];
  if (c.enterAt !== null) candidates.push(c.enterAt + 2000);
  if (c.busy && c.lastProbe !== null) candidates.push(c.lastProbe + 30_000);
  if (c.busy && c.outputSinceProbe && c.lastOutput !== null) candidates.push(c.lastOutput + 1000);
  if (candidates.length === 0) return null;
  const due = Math.min(...candidates);
  return c.lastProbe === null ? due : Math.max(due, c.lastProbe + 5000);
}

const shown = (command: string) => {
  const flat = command.replace(/\s+/g, " ").trim();
  const points = Array.from(flat);
  return `\`${points.length > 40 ? `${points.slice(0, 40).join("")}…` : flat}\``;
};

function namedHint(commands: readonly string[]): string {
  const first = commands.slice(0, 2).map(shown).join(", ");
  const names = commands.length > 2 ? translate("terminal.disconnectHint.more", { names: first, count: commands.length - 2 }) : first;
  return translate("terminal.disconnectHint.named", { names });
}

export interface HintInput {
  readonly probe: ProbeResult | null;
  readonly alternate: boolean;
  readonly title: string;
  readonly commandRunning: boolean;
  readonly outputRunning: boolean;
}

export function disconnectHint(i: HintInput): string | null {
  if (i.probe?.busy) {
    if (i.probe.commands.length > 0) return namedHint(i.probe.commands);
    if (i.probe.multiplexer) return translate("terminal.disconnectHint.multiplexer");
  }
  if (i.alternate) return i.title ? namedHint([i.title]) : translate("terminal.disconnectHint.generic");
  if (i.commandRunning || (i.probe === null && i.outputRunning)) return translate("terminal.disconnectHint.generic");
  return null;
}
