/*
 * The rules of a remote-desktop tab that need no screen: how a session state
 * reads as a tab state and as progress steps, which failure panel a code
 * gives, the clipboard rule, and the server's VNC and RDP options.
 */
import type { TabState } from "../tabs/tab";

export type SessionStateName =
  | "connecting" | "tunnel" | "security" | "authenticating" | "connected" | "reconnecting" | "failed" | "closed";

export interface RemoteState {
  readonly sessionId: string;
  readonly serverId?: string;
  readonly protocol?: "vnc" | "rdp";
  readonly state: SessionStateName;
  readonly code?: string;
  readonly message?: string;
  readonly security?: string;
  readonly encrypted?: boolean;
  readonly nla?: boolean;
  readonly desktop?: { readonly width: number; readonly height: number };
  readonly unicodeInput?: boolean;
  readonly notice?: string;
  readonly viaName?: string;
}

const STATES: readonly SessionStateName[] = [
  "connecting", "tunnel", "security", "authenticating", "connected", "reconnecting", "failed", "closed",
];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A state record from the back end, or null when it is not one. */
export function readState(value: unknown): RemoteState | null {
  if (!isRecord(value) || typeof value.sessionId !== "string") return null;
  const state = value.state as SessionStateName;
  if (!STATES.includes(state)) return null;
  const text = (k: string) => (typeof value[k] === "string" ? { [k]: value[k] as string } : {});
  const flag = (k: string) => (typeof value[k] === "boolean" ? { [k]: value[k] as boolean } : {});
  const d = value.desktop;
  const desktop =
    isRecord(d) && typeof d.width === "number" && typeof d.height === "number"
      ? { desktop: { width: d.width, height: d.height } }
      : {};
  return {
    sessionId: value.sessionId,
    state,
    ...(value.protocol === "rdp" || value.protocol === "vnc" ? { protocol: value.protocol } : {}),
    ...text("serverId"), ...text("code"), ...text("message"), ...text("security"), ...text("notice"), ...text("viaName"),
    ...flag("encrypted"), ...flag("nla"), ...flag("unicodeInput"),
    ...desktop,
  };
}

export function tabStateOf(state: SessionStateName | undefined): TabState {
  if (state === "connected" || state === "closed") return state;
  if (state === "failed") return "error";
  return "connecting";
}

// ---- progress steps --------------------------------------------------------

export type Step = "connecting" | "tunnel" | "security" | "authenticating" | "connected";
export type StepMark = "done" | "active" | "failed" | "todo";

const SECURITY_CODES = new Set(["certRejected", "tls", "noneRefused", "unsupported", "nlaRequired", "nlaUnsupported"]);
const SIGN_IN_CODES = new Set(["needsPassword", "authFailed", "accountLocked", "passwordExpired", "accountRestricted"]);

/** The step that a failure code belongs to. */
export function stepOfCode(code: string | undefined, tunnelShown: boolean): Step {
  if (code === "tunnelRefused" || code === "tunnelFailed") return tunnelShown ? "tunnel" : "connecting";
  if (code && SECURITY_CODES.has(code)) return "security";
  if (code && SIGN_IN_CODES.has(code)) return "authenticating";
  return "connecting";
}

/** The furthest step after this record: states that are not steps keep the one before. */
export function nextLastStep(previous: Step | null, record: RemoteState, tunnelShown: boolean): Step | null {
  if (record.state === "failed") return stepOfCode(record.code, tunnelShown);
  if (record.state === "closed" || record.state === "reconnecting" || record.state === "connected") return previous;
  return record.state;
}

export function progressSteps(
  record: RemoteState | null,
  lastStep: Step | null,
  tunnelShown: boolean,
): { step: Step; mark: StepMark }[] {
  const steps: Step[] = ["connecting", ...(tunnelShown ? (["tunnel"] as const) : []), "security", "authenticating", "connected"];
  const state = record?.state;
  let current: Step;
  if (state === "connected") current = "connected";
  else if (state === "failed" || state === "closed") current = lastStep ?? "connecting";
  else if (state === "reconnecting" || state === undefined) current = "connecting";
  else current = state;
  if (!steps.includes(current)) current = "connecting";
  const at = steps.indexOf(current);
  return steps.map((step, i) => {
    if (i < at) return { step, mark: "done" };
    if (i > at) return { step, mark: "todo" };
    return { step, mark: state === "failed" ? "failed" : state === "connected" ? "done" : "active" };
  });
}

export const STEP_KEYS: Readonly<Record<Step, string>> = {
  connecting: "remote.remoteModel.stepConnecting",
  tunnel: "remote.remoteModel.stepTunnel",
  security: "remote.remoteModel.stepSecurity",
  authenticating: "remote.remoteModel.stepAuthenticating",
  connected: "remote.remoteModel.stepConnected",
};

// ---- failure panel ---------------------------------------------------------

export type FailureAction = "unlock" | "password" | "retry" | "external" | "editUser";

export interface FailurePanel {
  /** A catalogue key, or the error text itself when `titleText` is set. */
  readonly title: string;
  readonly titleText?: boolean;
  /** The session's message, or a catalogue key when `detailKey` is set. */
  readonly detail?: string;
  readonly detailKey?: boolean;
  readonly actions: readonly FailureAction[];
}

interface Row {
  readonly title: string;
  /** Shown when the session gives no message; "always" ignores the message. */
  readonly fallback?: string;
  readonly always?: boolean;
  readonly actions: readonly FailureAction[];
}

const RETRY: readonly FailureAction[] = ["retry"];
const PASSWORD: readonly FailureAction[] = ["password", "retry"];
const m = (s: string) => `remote.remoteModel.${s}`;

const COMMON: Readonly<Record<string, Row>> = {
  needsPassword: { title: m("failNeedsPassword"), fallback: "common.prompts.vncPasswordNote", always: true, actions: PASSWORD },
  authFailed: { title: m("failWrongPassword"), fallback: "common.prompts.vncPasswordNote", always: true, actions: PASSWORD },
  certRejected: { title: m("failCertRejected"), actions: RETRY },
  refused: { title: m("failRefused"), fallback: m("failRefusedDetail"), actions: RETRY },
  unsupported: { title: m("failUnsupported"), fallback: m("failUnsupportedDetail"), actions: RETRY },
  tls: { title: m("failTlsFailed"), actions: RETRY },
  io: { title: m("failIoClosed"), actions: RETRY },
  tunnelRefused: { title: m("failTunnelRefused"), fallback: m("failTunnelRefusedDetail"), actions: RETRY },
  tunnelFailed: { title: m("failTunnelFailedVnc"), fallback: m("failTunnelFailedDetail"), actions: RETRY },
  policy: { title: m("failPolicyBlocked"), actions: [] },
  noneRefused: { title: m("failNoneRefused"), actions: [] },
  vaultLocked: { title: m("failVaultLocked"), fallback: m("failVaultLockedDetail"), always: true, actions: ["unlock", "retry"] },
};

const RDP: Readonly<Record<string, Row>> = {
  needsPassword: { title: m("failNeedsPassword"), actions: PASSWORD },
  authFailed: { title: m("failRdpAuthFailed"), fallback: m("failRdpDomainHint"), actions: PASSWORD },
  accountLocked: { title: m("failAccountLocked"), actions: RETRY },
  passwordExpired: { title: m("failPasswordExpired"), actions: RETRY },
  accountRestricted: { title: m("failAccountRestricted"), actions: RETRY },
  nlaRequired: { title: m("failNlaRequired"), fallback: m("failNlaRequiredDetail"), actions: RETRY },
  nlaUnsupported: { title: m("failNlaUnsupported"), fallback: m("failNlaUnsupportedDetail"), actions: RETRY },
  serverEnded: { title: m("failServerEnded"), fallback: m("failServerEndedDetail"), actions: RETRY },
  unsupported: { title: m("failSecurityUnsupported"), fallback: m("failSecurityUnsupportedDetail"), actions: RETRY },
  tunnelFailed: { title: m("failTunnelFailedRdp"), fallback: m("failTunnelFailedDetail"), actions: RETRY },
  protocol: { title: m("failProtocolError"), actions: RETRY },
};

const EXTERNAL_CODES = new Set([
  "refused", "unsupported", "tls", "io", "protocol", "nlaRequired", "nlaUnsupported", "tunnelFailed", "serverEnded",
]);

/**
 * The failure panel for an error text of the view itself, or for a failed or
 * closed session; null while neither applies.
 */
export function failurePanel(record: RemoteState | null, errorText: string | null, rdp: boolean, userEmpty = false): FailurePanel | null {
  if (errorText !== null && (!record || (record.state !== "failed" && record.state !== "closed"))) {
    return { title: errorText, titleText: true, actions: RETRY };
  }
  if (!record || (record.state !== "failed" && record.state !== "closed")) return null;
  const code = record.code;
  const row: Row =
    (rdp && code ? RDP[code] : undefined) ??
    (code ? COMMON[code] : undefined) ??
    { title: m(record.state === "closed" ? "failClosed" : "failFailed"), actions: RETRY };
  const message = record.message?.trim() ?? "";
  const detail =
    !row.always && message !== ""
      ? { detail: message }
      : row.fallback
        ? { detail: row.fallback, detailKey: true }
        : {};
  // Without a user name no password helps: the way out is the server's user name.
  if (rdp && code === "needsPassword" && userEmpty) return { title: m("failNeedsUser"), ...detail, actions: ["editUser"] };
  const actions = rdp && code && EXTERNAL_CODES.has(code) ? [...row.actions, "external" as const] : row.actions;
  return { title: row.title, ...detail, actions };
}

// ---- clipboard -------------------------------------------------------------

export type ClipboardLock = "policy" | "server" | null;

export interface ClipboardRule {
  readonly mode: "text" | "off";
  readonly lock: ClipboardLock;
}

export function clipboardRule(policyClipboard: unknown, serverClipboard: unknown): ClipboardRule {
  if (policyClipboard === "off") return { mode: "off", lock: "policy" };
  if (serverClipboard === "off") return { mode: "off", lock: "server" };
  return { mode: "text", lock: null };
}

export const CLIPBOARD_LOCK_KEYS = {
  policy: "remote.remoteModel.clipboardLockPolicy",
  server: "remote.remoteModel.clipboardLockServer",
} as const;

/** Longest local text that is offered to the server, in UTF-16 code units. */
export const CLIPBOARD_MAX_CHARS = 1_000_000;
/** Longest clipboard text the server side of an RDP session takes, in UTF-8 bytes. */
export const RDP_CLIPBOARD_MAX_BYTES = 1_048_576;

export type ClipboardDecision = "send" | "skip" | "tooLarge";

/**
 * Whether a local text goes to the server. A text over the byte limit is
 * refused out loud, as the server would end the session on it.
 */
export function clipboardDecision(
  text: string,
  options: { readonly forced: boolean; readonly lastSent: string | null; readonly maxBytes?: number },
): ClipboardDecision {
  if (text === "" || text.length > CLIPBOARD_MAX_CHARS) return "skip";
  if (!options.forced && text === options.lastSent) return "skip";
  if (options.maxBytes !== undefined && utf8Length(text) > options.maxBytes) return "tooLarge";
  return "send";
}

/** The UTF-8 length of a text, lone surrogates counting as the replacement character. */
export function utf8Length(text: string): number {
  let n = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return n;
}

// ---- banners ---------------------------------------------------------------

export type Banner =
  | { readonly id: "unencrypted"; readonly tone: "warn" }
  | { readonly id: "tunnelPlain"; readonly tone: "info"; readonly via: string | null }
  | { readonly id: "monitors-refused" | "monitors-invalid" | "monitors-policy"; readonly tone: "info" };

export function isLoopbackHost(host: string): boolean {
  const h = host.trim().toLowerCase();
  return h === "localhost" || h === "::1" || h === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

export function bannerOf(record: RemoteState | null, rdp: boolean, host: string, viaSsh: boolean): Banner | null {
  if (!record || record.state !== "connected") return null;
  if (rdp) {
    const n = record.notice;
    return n === "monitors-refused" || n === "monitors-invalid" || n === "monitors-policy" ? { id: n, tone: "info" } : null;
  }
  if (record.encrypted === false) return { id: "unencrypted", tone: "warn" };
  if ((viaSsh || record.viaName) && record.security !== "vencrypt" && !isLoopbackHost(host)) {
    return { id: "tunnelPlain", tone: "info", via: record.viaName ?? null };
  }
  return null;
}

// ---- server options --------------------------------------------------------

export type SizeMode = "fit" | "original" | "dynamic";

const clampInt = (v: unknown, lo: number, hi: number, d: number) =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : d;
const sizeModeOf = (v: unknown): SizeMode => (v === "dynamic" || v === "original" ? v : "fit");
const clipboardOf = (v: unknown) => (v === "text" || v === "off" ? v : "inherit");

export interface VncOptions {
  readonly quality: number;
  readonly compression: number;
  readonly viewOnly: boolean;
  readonly clipboard: "text" | "off" | "inherit";
  readonly shared: boolean;
  readonly resize: SizeMode;
}

export function vncOptions(value: unknown): VncOptions {
  const v = isRecord(value) ? value : {};
  return {
    quality: clampInt(v.quality, 0, 9, 6),
    compression: clampInt(v.compression, 0, 9, 2),
    viewOnly: v.viewOnly === true,
    clipboard: clipboardOf(v.clipboard),
    shared: v.shared !== false,
    resize: sizeModeOf(v.resize),
  };
}

export const SCALE_STEPS = [100, 125, 150, 175, 200, 250, 300, 350, 400, 450, 500] as const;

export interface RdpOptions {
  readonly resize: SizeMode;
  readonly imeMode: "remote" | "local";
  readonly scale: "auto" | number;
  readonly sound: "local" | "off";
  readonly clipboard: "text" | "off" | "inherit";
  readonly perf: "speed" | "balanced" | "quality";
}

export function rdpOptions(value: unknown): RdpOptions {
  const v = isRecord(value) ? value : {};
  const scales: readonly unknown[] = [100, 125, 150, 175, 200, 250, 300];
  return {
    resize: sizeModeOf(v.resize),
    imeMode: v.imeMode === "local" ? "local" : "remote",
    scale: v.scale === "auto" ? "auto" : scales.includes(v.scale) ? (v.scale as number) : 100,
    sound: v.sound === "off" ? "off" : "local",
    clipboard: clipboardOf(v.clipboard),
    perf: v.perf === "speed" || v.perf === "quality" ? v.perf : "balanced",
  };
}

/** The remote-desktop rules of the administrator policy that the view reads. */
export function remotePolicy(policy: unknown): { clipboard: unknown; audio: unknown; externalViewer: unknown } {
  const r = isRecord(policy) && isRecord(policy.remoteDesktop) ? policy.remoteDesktop : {};
  return { clipboard: r.clipboard, audio: r.audio, externalViewer: r.externalViewer };
}

export function soundAllowed(policyAudio: unknown, sound: RdpOptions["sound"]): boolean {
  return policyAudio !== false && policyAudio !== "off" && sound !== "off";
}
