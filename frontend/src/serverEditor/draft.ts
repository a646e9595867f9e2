import { withMember } from "../terminalSettings/overrides";
import { compactRdp, compactVnc } from "./remoteDesktop";
import { cleanSerial } from "./serial";
import { readRules, writeRule } from "./forwards";
import { canonical, isRecord, utf8Length } from "./text";
import { viaId } from "./jump";

/** The record being edited, as the front end holds it; members the editor does not know pass through. */
export type Draft = Readonly<Record<string, unknown>>;
export type Protocol = "ssh" | "rdp" | "vnc" | "serial" | "local";

export const DEFAULT_PORTS: Readonly<Record<Protocol, number>> = { ssh: 22, rdp: 3389, vnc: 5900, serial: 0, local: 0 };
export const AI_NOTES_MAX = 2048;
export const MAX_TAGS = 20;
export const MAX_TAG_LENGTH = 32;

/** Terminal overrides that only SSH sessions use. */
export const SSH_ONLY_TERMINAL_KEYS = [
  "termType", "keepaliveSec", "keepaliveCountMax", "connectTimeoutSec", "env", "startDir", "splash", "splashOs", "splashHostKey",
  "splashRecording", "splashLogo", "splashProbe", "autoReconnectSec", "autoReconnectMax",
] as const;

export function protocolOf(draft: Draft): Protocol {
  const p = draft.protocol;
  return p === "rdp" || p === "vnc" || p === "serial" || p === "local" ? p : "ssh";
}

export function newServerDraft(groupId: string | null = null): Draft {
  return { id: "", name: "", host: "", port: 22, groupId, order: 0, authMethod: "password" };
}

export function newLocalDraft(groupId: string | null = null): Draft {
  return { id: "", name: "", host: "", port: 0, groupId, order: 0, protocol: "local", local: {} };
}

/** A new SSH server made from the jump row's small dialog. */
export function newJumpHostDraft(name: string, host: string, port: number | string, username: string): Draft {
  return { id: "", name, host, port, username, authMethod: "password", groupId: null, order: 0 };
}

export function isNew(draft: Draft): boolean {
  return typeof draft.id !== "string" || draft.id === "";
}

/** A copy with one member set; undefined removes it. */
export const withField: (draft: Draft, key: string, value: unknown) => Draft = withMember;

/** A copy with one member of a section object set (the section is created when missing). */
export function withSectionField(draft: Draft, sectionName: string, key: string, value: unknown): Draft {
  const section = draft[sectionName];
  return withField(draft, sectionName, withMember(isRecord(section) ? section : {}, key, value));
}

/** The port as typed: a number, or "" when the field is empty, or the text when it is no number. */
export function readPortText(text: string): number | string {
  const t = text.trim();
  return /^[0-9]+$/.test(t) ? Number(t) : t;
}

/** The port in force: the draft's number, or the protocol's default when it is empty or zero. */
export function effectivePort(draft: Draft): number {
  const p = draft.port;
  return typeof p === "number" && p !== 0 ? p : DEFAULT_PORTS[protocolOf(draft)];
}

/** Switches the protocol; a port that is empty, zero or the old protocol's default follows the new one. */
export function changeProtocol(draft: Draft, protocol: Exclude<Protocol, "local">): Draft {
  const before = protocolOf(draft);
  let next = withField(draft, "protocol", protocol === "ssh" ? undefined : protocol);
  const port = draft.port;
  if (port === "" || port === 0 || port === undefined || port === DEFAULT_PORTS[before]) {
    next = withField(next, "port", DEFAULT_PORTS[protocol]);
  }
  if (protocol === "serial" && !isRecord(next.serial)) next = withField(next, "serial", { port: "" });
  return next;
}

/** One typed tag cleaned: trimmed, inner white space runs made one space. */
export function cleanTag(piece: string): string {
  return piece.trim().split(/\s+/).filter((p) => p !== "").join(" ");
}

/** The list after adding the tags of a typed text (split at commas and line breaks). */
export function addTags(list: readonly string[], text: string): string[] {
  const out = [...list];
  for (const piece of text.split(/[,\r\n]/)) {
    const tag = cleanTag(piece);
    if (tag === "" || tag.length > MAX_TAG_LENGTH || out.length >= MAX_TAGS) continue;
    if (out.some((t) => t.toLowerCase() === tag.toLowerCase())) continue;
    out.push(tag);
  }
  return out;
}

export function tagsOf(draft: Draft): string[] {
  return Array.isArray(draft.tags) ? draft.tags.filter((t): t is string => typeof t === "string") : [];
}

export const blank = (v: unknown) => v === undefined || v === null || (typeof v === "string" && v.trim() === "");

export function aiNotesBytes(notes: unknown): number {
  return typeof notes === "string" ? utf8Length(notes.trim()) : 0;
}

function withoutKeys(record: Record<string, unknown>, keys: readonly string[]): void {
  for (const k of keys) delete record[k];
}

/** Tags, notes and AI notes as every protocol sends them. */
function cleanCommon(record: Record<string, unknown>): void {
  const tags = addTags([], tagsOf(record).join(","));
  if (tags.length > 0) record.tags = tags;
  else delete record.tags;
  if (blank(record.notes)) delete record.notes;
  if (typeof record.aiNotes === "string" && record.aiNotes.trim() !== "") record.aiNotes = record.aiNotes.trim();
  else delete record.aiNotes;
  if (typeof record.username === "string" && record.username.trim() !== "") record.username = record.username.trim();
  else delete record.username;
}

/** `via`: kept when it names a server, null to clear a stored one, absent otherwise. */
function cleanVia(record: Record<string, unknown>, original: Draft | null): void {
  if (viaId(record) !== null) return;
  if (original && viaId(original) !== null) record.via = null;
  else delete record.via;
}

function compactMonitor(section: unknown): Record<string, unknown> | undefined {
  if (!isRecord(section)) return undefined;
  const out: Record<string, unknown> = {};
  if (typeof section.enabled === "boolean") out.enabled = section.enabled;
  if (typeof section.diskPath === "string" && section.diskPath.trim() !== "") out.diskPath = section.diskPath.trim();
  // The field takes any number while typing; what is sent lies in the store's range.
  if (typeof section.intervalSec === "number" && Number.isFinite(section.intervalSec)) {
    out.intervalSec = Math.min(60, Math.max(2, Math.round(section.intervalSec)));
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function setOrDelete(record: Record<string, unknown>, key: string, value: unknown): void {
  if (value === undefined) delete record[key];
  else record[key] = value;
}

/** The record sent to "servers:saveServer" for the draft; `original` is the record the editor started from. */
export function buildRecord(draft: Draft, original: Draft | null): Record<string, unknown> {
  const protocol = protocolOf(draft);
  const record: Record<string, unknown> = { ...draft };
  cleanCommon(record);
  if (isRecord(record.terminal) && Object.keys(record.terminal).length === 0) delete record.terminal;
  delete record.credentialId;

  if (protocol === "serial") {
    record.host = "";
    record.port = 0;
    record.protocol = "serial";
    withoutKeys(record, ["username", "authMethod", "authSteps", "agentSource", "agentForward", "savePassword", "monitor", "vnc", "rdp", "via"]);
    if (isRecord(record.terminal)) {
      const terminal = { ...record.terminal };
      withoutKeys(terminal, SSH_ONLY_TERMINAL_KEYS);
      setOrDelete(record, "terminal", Object.keys(terminal).length > 0 ? terminal : undefined);
    }
    record.serial = cleanSerial(record.serial);
    return record;
  }

  record.host = typeof draft.host === "string" ? draft.host.trim() : "";
  record.port = effectivePort(draft);
  cleanVia(record, original);

  if (protocol === "rdp" || protocol === "vnc") {
    record.protocol = protocol;
    withoutKeys(record, ["authMethod", "authSteps", "agentSource", "agentForward", "terminal", "monitor"]);
    const other = protocol === "rdp" ? "vnc" : "rdp";
    delete record[other];
    setOrDelete(record, protocol, protocol === "rdp" ? compactRdp(record.rdp) : compactVnc(record.vnc));
    return record;
  }

  // SSH
  withoutKeys(record, ["protocol", "vnc", "rdp"]);
  if (typeof record.authMethod !== "string" || record.authMethod === "") record.authMethod = "password";
  setOrDelete(record, "monitor", compactMonitor(record.monitor));
  const proxy = record.proxyCommand;
  const command = isRecord(proxy) && typeof proxy.command === "string" ? proxy.command.trim() : "";
  if (viaId(record) === null && command !== "") {
    record.proxyCommand = { ...(proxy as Record<string, unknown>), command };
  } else if (original && isRecord(original.proxyCommand)) {
    record.proxyCommand = null;
  } else {
    delete record.proxyCommand;
  }
  const rules = readRules(record.forwards);
  if (rules.length > 0) record.forwards = rules.map(writeRule);
  else if (original && Array.isArray(original.forwards) && original.forwards.length > 0) record.forwards = [];
  else delete record.forwards;
  return record;
}

/** The draft in the form that decides whether it has changed. */
function comparable(draft: Draft): string {
  const r: Record<string, unknown> = { ...draft };
  const tags = tagsOf(r);
  if (tags.length > 0) r.tags = tags;
  else delete r.tags;
  if (blank(r.notes)) delete r.notes;
  if (typeof r.aiNotes === "string" && r.aiNotes.trim() !== "") r.aiNotes = r.aiNotes.trim();
  else delete r.aiNotes;
  if (typeof r.username === "string" && r.username.trim() !== "") r.username = r.username.trim();
  else delete r.username;
  r.port = r.port === "" || r.port === undefined || r.port === null ? 22 : r.port;
  return canonical(r);
}

/** Whether the dialog holds changes: the draft differs, or a tag or a password is still typed. */
export function hasChanges(draft: Draft, original: Draft, pending: { tagText?: string; password?: string } = {}): boolean {
  if ((pending.tagText ?? "").trim() !== "" || (pending.password ?? "") !== "") return true;
  return comparable(draft) !== comparable(original);
}

/** Servers with the same host (ignoring case), port, user name and jump host as the draft. */
export function sameServer(draft: Draft, servers: readonly Readonly<Record<string, unknown>>[]): Readonly<Record<string, unknown>> | undefined {
  if (protocolOf(draft) === "serial") return undefined;
  const host = typeof draft.host === "string" ? draft.host.trim().toLowerCase() : "";
  if (host === "") return undefined;
  const portOf = (r: Readonly<Record<string, unknown>>) => (r.port === "" || r.port === 0 || r.port === undefined || r.port === null ? 22 : r.port);
  const userOf = (r: Readonly<Record<string, unknown>>) => (typeof r.username === "string" ? r.username.trim() : "");
  return servers.find((s) =>
    s.id !== draft.id &&
    typeof s.host === "string" && s.host.trim().toLowerCase() === host &&
    portOf(s) === portOf(draft) && userOf(s) === userOf(draft) && viaId(s) === viaId(draft));
}

/** The address line: "user@host:port", the host bracketed when it holds a colon. */
export function addressLine(draft: Draft): string {
  const host = typeof draft.host === "string" ? draft.host.trim() : "";
  const user = typeof draft.username === "string" ? draft.username.trim() : "";
  const shown = host.includes(":") ? `[${host}]` : host;
  const port = draft.port === "" || draft.port === undefined ? 22 : draft.port;
  return `${user !== "" ? `${user}@` : ""}${shown}:${String(port)}`;
}

/** What the header's copy button copies. */
export function copyText(draft: Draft): string {
  const protocol = protocolOf(draft);
  const host = typeof draft.host === "string" ? draft.host.trim() : "";
  if (protocol === "serial") return isRecord(draft.serial) && typeof draft.serial.port === "string" ? draft.serial.port.trim() : "";
  if (protocol === "rdp" || protocol === "vnc") {
    return `${protocol}://${host.includes(":") ? `[${host}]` : host}:${effectivePort(draft)}`;
  }
  const user = typeof draft.username === "string" ? draft.username.trim() : "";
  const port = effectivePort(draft);
  return ["ssh", ...(port !== 22 ? ["-p", String(port)] : []), `${user !== "" ? `${user}@` : ""}${host}`].join(" ");
}
