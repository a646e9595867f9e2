/*
 * The greeting written when a session goes live: who and where, the
 * operating system, how the user signed in, the host key and whether the
 * session is recorded. The first connect of a wide tab gets a block of lines,
 * later connects and narrow terminals one line.
 */
import { gradeWord } from "../guard/model";
import { translate } from "../i18n";

export interface SplashInput {
  readonly name?: string;
  readonly environment?: string;
  readonly user?: string;
  readonly host: string;
  readonly port: number;
  readonly via?: string;
  readonly facts: Readonly<Record<string, unknown>>;
}

export interface SplashSettings {
  readonly splash: unknown;
  readonly splashOs?: unknown;
  readonly splashHostKey?: unknown;
  readonly splashRecording?: unknown;
  readonly splashLogo?: unknown;
}

const RESET = "\x1b[0m";
const BOLD = "\x1b[1m";
const DIM = "\x1b[90m";
const GREEN = "\x1b[32m";
const YELLOW = "\x1b[33m";
const RED = "\x1b[31m";

const str = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);
const obj = (v: unknown) => (typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {});

const AUTH_KEYS: Readonly<Record<string, string>> = {
  vaultPassword: "terminal.splash.authVaultPassword",
  typedPassword: "terminal.splash.authPassword",
  externalPassword: "terminal.splash.authExtpm",
  agent: "terminal.splash.authAgent",
  keyboard: "terminal.splash.authKeyboard",
};

const HOST_KEY_RESULTS: Readonly<Record<string, readonly [string, string]>> = {
  trusted: ["terminal.splash.hostKeyTrusted", GREEN],
  new: ["terminal.splash.hostKeyNew", YELLOW],
  changed: ["terminal.splash.hostKeyChanged", RED],
};

interface Item {
  readonly plain: string;
  readonly coloured: string;
}

const item = (plain: string, coloured = plain): Item => ({ plain, coloured });

function items(input: SplashInput, s: SplashSettings): Item[] {
  const out: Item[] = [];
  const facts = input.facts;
  if (input.name) {
    const badge = input.environment ? ` [${gradeWord(input.environment)}]` : "";
    out.push(item(`${input.name}${badge}`, `${BOLD}${input.name}${RESET}${input.environment === "prod" ? RED : DIM}${badge}${RESET}`));
  }
  out.push(item(`${input.user ? `${input.user}@` : ""}${input.host}:${input.port}`));
  if (input.via) out.push(item(translate("terminal.splash.via", { path: input.via })));
  const os = obj(facts.os);
  const osName = [str(os.name), str(os.version)].filter(Boolean).join(" ");
  const osMore = [str(os.kernel), str(os.arch)].filter(Boolean).join(", ");
  if (s.splashOs !== false && osName) out.push(item(osMore ? `${osName} (${osMore})` : osName));
  const auth = obj(facts.auth);
  if (auth.kind === "key") {
    const path = str(auth.keyPath);
    out.push(item(path ? translate("terminal.splash.authKeyFile", { path }) : translate("terminal.splash.authKeyVault")));
  } else if (typeof auth.kind === "string" && AUTH_KEYS[auth.kind]) {
    out.push(item(translate(AUTH_KEYS[auth.kind]!)));
  }
  const hostKey = obj(facts.hostKey);
  const fingerprint = str(hostKey.fingerprint);
  const result = typeof hostKey.result === "string" ? HOST_KEY_RESULTS[hostKey.result] : undefined;
  if (s.splashHostKey !== false && fingerprint) {
    const short = fingerprint.replace(/^SHA256:/, "").slice(0, 8);
    const algorithm = (str(hostKey.algorithm) ?? "").replace(/^ssh-/, "");
    const head = [short, algorithm].filter(Boolean).join(" ");
    const verdict = result ? translate(result[0]) : "";
    out.push(item([head, verdict].filter(Boolean).join(" "), `${head}${verdict ? ` ${result![1]}${verdict}${RESET}` : ""}`));
  }
  if (s.splashRecording !== false && (typeof facts.recording === "boolean" || typeof facts.audit === "boolean")) {
    const parts: string[] = [];
    if (typeof facts.recording === "boolean") parts.push(translate(facts.recording ? "terminal.splash.recordingOn" : "terminal.splash.recordingOff"));
    if (typeof facts.audit === "boolean") parts.push(translate(facts.audit ? "terminal.splash.auditOn" : "terminal.splash.auditOff"));
    out.push(item(parts.join(" · ")));
  }
  return out;
}

const cut = (text: string, cols: number) => Array.from(text).slice(0, Math.max(cols, 1)).join("");

export const FULL_SPLASH_MIN_COLS = 64;

/** The splash as terminal text (rows ended by CR LF), or "" when the setting is off. */
export function splashText(input: SplashInput, s: SplashSettings, cols: number, first: boolean): string {
  if (s.splash === "off") return "";
  const list = items(input, s);
  if (!(first && s.splash === "full" && cols >= FULL_SPLASH_MIN_COLS)) {
    return `${DIM}${cut(`\u25b8 ${list.map((i) => i.plain).join(" | ")}`, cols)}${RESET}\r\n`;
  }
  const logo = s.splashLogo === "none" ? "" : s.splashLogo === "osBadge" ? `[${str(obj(input.facts.os).sys) ?? "?"}] ` : "\u25c6 ";
  return list.map((i, n) => `${n === 0 ? logo : " ".repeat(Array.from(logo).length)}${i.coloured}${RESET}\r\n`).join("");
}
