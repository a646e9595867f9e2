import { translate } from "../i18n";
import { currentTransport, type EventHandler } from "./transport";

/** Internal failure codes the front end reacts to; other details are dropped. */
export const KNOWN_DETAILS = [
  "vault_locked",
  "permission_denied",
  "key_passphrase_required",
  "key_passphrase_wrong",
  "editor_program",
  "extpm_locked",
  "extpm_account_required",
  "key_mismatch",
] as const;
export type KnownDetail = (typeof KNOWN_DETAILS)[number];

const PUBLIC_CODE = /^[A-Z]{2,5}-[0-9]{4}$/;
const HANGUL = /[\uAC00-\uD7A3]/;

/** A failed request: its message is the text to show. */
export class ApiCallError extends Error {
  code?: string;
  detail?: KnownDetail;
  errorCode?: string;

  constructor(message: string, fields: { code?: string; detail?: KnownDetail; errorCode?: string }) {
    super(message);
    this.name = "Error";
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.detail !== undefined) this.detail = fields.detail;
    if (fields.errorCode !== undefined) this.errorCode = fields.errorCode;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function messageOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (isObject(value) && typeof value.message === "string") return value.message;
  if (typeof value === "object" && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

/** Texts without Korean come from somewhere raw (the system, a library) and get a frame. */
function rawTextRule(message: string): string {
  const trimmed = message.trim();
  if (trimmed === "" || HANGUL.test(trimmed)) return message;
  return translate("sftp.fileUtil.rawError", { message: trimmed });
}

/**
 * A back-end API error whose message is a whole sentence is a catalogue text
 * rendered for the user in the interface language (English ones hold no
 * Hangul either): it is shown as it is, also when it ends with a quotation
 * of a program's words. Bare system texts ("Permission denied") keep the frame.
 */
function catalogueText(rejection: unknown, message: string): boolean {
  return isObject(rejection) && typeof rejection.code === "string" && typeof rejection.message === "string" &&
    /[.!?…”]$/.test(message.trim());
}

function knownDetail(value: unknown): KnownDetail | undefined {
  return (KNOWN_DETAILS as readonly unknown[]).includes(value) ? (value as KnownDetail) : undefined;
}

function publicCode(value: unknown): string | undefined {
  return typeof value === "string" && PUBLIC_CODE.test(value) ? value : undefined;
}

/** The error object of a rejected request. */
export function toApiCallError(rejection: unknown): ApiCallError {
  const message = messageOf(rejection);
  let text = catalogueText(rejection, message) ? message : rawTextRule(message);
  const fields = isObject(rejection) ? rejection : {};
  const errorCode = publicCode(fields.errorCode);
  if (errorCode !== undefined && !text.endsWith(`(${errorCode})`)) text = `${text} (${errorCode})`;
  return new ApiCallError(text, {
    code: typeof fields.code === "string" ? fields.code : undefined,
    detail: knownDetail(fields.detail),
    errorCode,
  });
}

/** Sends a channel request; rejects with an `ApiCallError`. */
export async function request<T = unknown>(channel: string, ...args: unknown[]): Promise<T> {
  try {
    return (await currentTransport().invoke("ipc", { channel, args })) as T;
  } catch (rejection) {
    throw toApiCallError(rejection);
  }
}

/** Sends a channel request without waiting for, or caring about, its answer. */
export function send(channel: string, ...args: unknown[]): void {
  try {
    currentTransport()
      .invoke("ipc", { channel, args })
      .catch(() => undefined);
  } catch {
    // Nothing to report: a send has no answer.
  }
}

export type RequestResult =
  | { readonly ok: true; readonly [member: string]: unknown }
  | {
      readonly ok: false;
      readonly code: string;
      readonly message: string;
      readonly detail?: KnownDetail;
      readonly methods?: readonly number[];
    };

/** A request that never rejects: failures come back as {ok: false, ...}. */
export async function requestResult(channel: string, ...args: unknown[]): Promise<RequestResult> {
  try {
    const result = await currentTransport().invoke("ipc", { channel, args });
    if (isObject(result) && "ok" in result) return result as RequestResult;
    return { ok: true };
  } catch (rejection) {
    const fields = isObject(rejection) ? rejection : {};
    const failure: {
      ok: false;
      code: string;
      message: string;
      detail?: KnownDetail;
      methods?: number[];
    } = {
      ok: false,
      code: typeof fields.code === "string" ? fields.code : "failed",
      message: toApiCallError(rejection).message,
    };
    const detail = knownDetail(fields.detail);
    if (detail !== undefined) failure.detail = detail;
    if (Array.isArray(fields.methods)) {
      failure.methods = fields.methods.filter((m): m is number => typeof m === "number");
    }
    return failure;
  }
}

let cachedLabel: string | null = null;

/** This window's label; "main" when the host does not tell. */
export function windowLabel(): string {
  if (cachedLabel === null) {
    try {
      cachedLabel = currentTransport().windowLabel() ?? "main";
    } catch {
      cachedLabel = "main";
    }
  }
  return cachedLabel;
}

/** Forgets the cached label (a test replaced the transport). */
export function resetWindowLabel(): void {
  cachedLabel = null;
}

type Handler = (...args: never[]) => void;

function subscribe(event: string, handler: Handler, ownWindowOnly: boolean): () => void {
  let cancelled = false;
  let remove: (() => void) | null = null;
  const deliver: EventHandler = (payload, target) => {
    if (cancelled) return;
    if (ownWindowOnly && target !== null && target !== windowLabel()) return;
    const call = handler as (...args: unknown[]) => void;
    if (Array.isArray(payload)) call(...payload);
    else call(payload);
  };
  const settle = (unlisten: () => void) => {
    if (cancelled) unlisten();
    else remove = unlisten;
  };
  try {
    const pending = currentTransport().listen(event, deliver);
    if (typeof pending === "function") settle(pending);
    else pending.then(settle, () => undefined);
  } catch {
    // A failed subscription hears nothing; the view still works without it.
  }
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (remove) {
      const unlisten = remove;
      remove = null;
      unlisten();
    }
  };
}

/** Hears an event sent to every window. */
export function onEvent(event: string, handler: Handler): () => void {
  return subscribe(event, handler, false);
}

/** Hears an event sent to this window. */
export function onWindowEvent(event: string, handler: Handler): () => void {
  return subscribe(event, handler, true);
}

const FRAMEWORK_PREFIX = /^Error invoking remote method '[^']*': (?:[A-Za-z]*Error: )?/;

/** The text to show for any caught error. */
export function displayError(error: unknown): string {
  if (error instanceof ApiCallError) return error.message;
  return rawTextRule(messageOf(error).replace(FRAMEWORK_PREFIX, ""));
}

/** Whether the error carries one of the given known details. */
export function hasDetail(error: unknown, ...details: KnownDetail[]): boolean {
  if (!isObject(error) && !(error instanceof Error)) return false;
  const detail = (error as { detail?: unknown }).detail;
  return (details as readonly unknown[]).includes(detail);
}

/** Whether the back end answered that it has no such channel. */
export function isNotImplemented(error: unknown): boolean {
  return error instanceof ApiCallError && error.code === "not_implemented";
}
