import { translate } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import { serverEndpoint } from "../format";
import { isObject } from "../settings/edit";
import type { TabRecord } from "../tabs/tab";
import type { AccountSummary, VaultStatus } from "../vault/model";

/** The secret-free description of a key that the vault keeps with a key account. */
export interface KeyMeta {
  readonly type?: string;
  readonly bits?: number;
  readonly fingerprint?: string;
  readonly comment?: string;
  readonly encrypted?: boolean;
  readonly passphraseStored?: boolean;
  readonly cert?: unknown;
}

/** An open SSH terminal session of a server. */
export interface OpenSession {
  readonly serverId: string;
  readonly sessionId: string;
}

/** The fixed account of an import or generation started from the account editor. */
export interface KeyTarget {
  readonly serverId: string;
  readonly username: string;
  readonly accountId?: string;
}

/** The ordinary answer of the keys and certificate channels. */
export type Reply = ({ readonly ok: true } & Readonly<Record<string, unknown>>) | Failure;
export interface Failure {
  readonly ok: false;
  readonly code: string;
  readonly message: string;
  readonly detail?: string;
}

/** An answer read as a reply; anything that is not one counts as a failure without text. */
export function readReply(value: unknown): Reply {
  if (isObject(value) && value.ok === true) return value as Reply;
  if (isObject(value) && value.ok === false) {
    return {
      ok: false,
      code: typeof value.code === "string" ? value.code : "",
      message: typeof value.message === "string" ? value.message : "",
      ...(typeof value.detail === "string" ? { detail: value.detail } : {}),
    };
  }
  return { ok: false, code: "", message: "" };
}

export const keyMetaOf = (account: AccountSummary): KeyMeta | null => (isObject(account.key) ? (account.key as KeyMeta) : null);

/** Whether the vault can store a passphrase: only under a master password. */
export const canStorePassphrase = (status: VaultStatus | null | undefined): boolean => status?.masterPasswordEnabled === true;

// ---- labels ----

export const nameOrHost = (server: CatalogueServer): string => (server.name !== "" ? server.name : server.host);

/** "web (10.0.0.5:2222)". */
export const serverLabel = (server: CatalogueServer): string => `${nameOrHost(server)} (${serverEndpoint(server)})`;

/** The server choices of the import and generate dialogs: a pick prompt first, then the servers by name. */
export function serverChoices(servers: readonly CatalogueServer[]): { value: string; label: string }[] {
  const sorted = [...servers].sort((a, b) => nameOrHost(a).localeCompare(nameOrHost(b)));
  return [{ value: "", label: translate("keys.targetModel.pickServer") }, ...sorted.map((s) => ({ value: s.id, label: serverLabel(s) }))];
}

const TYPE_LABELS: Readonly<Record<string, string>> = {
  "ssh-ed25519": "Ed25519",
  "ssh-rsa": "RSA",
  "ecdsa-sha2-nistp256": "ECDSA P-256",
  "ecdsa-sha2-nistp384": "ECDSA P-384",
  "ecdsa-sha2-nistp521": "ECDSA P-521",
};

export function keyTypeLabel(meta: Pick<KeyMeta, "type" | "bits">): string {
  const type = meta.type ?? "";
  const label = TYPE_LABELS[type] ?? type;
  return type === "ssh-rsa" && typeof meta.bits === "number" ? `${label} ${meta.bits}` : label;
}

const FORMAT_LABELS: Readonly<Record<string, string>> = {
  openssh: "OpenSSH",
  "pem-pkcs1": "PEM (PKCS#1)",
  "pem-sec1": "PEM (SEC1)",
  pkcs8: "PKCS#8",
  ppk2: "PuTTY PPK v2",
  ppk3: "PuTTY PPK v3",
};

export const formatLabel = (format: string): string => FORMAT_LABELS[format] ?? format;

export const ALGORITHMS = ["ed25519", "rsa3072", "rsa4096", "ecdsa256", "ecdsa384", "ecdsa521"] as const;
export type Algorithm = (typeof ALGORITHMS)[number];

export function algorithmLabel(algorithm: Algorithm): string {
  switch (algorithm) {
    case "ed25519": return translate("keys.keysModel.algoEd25519");
    case "rsa3072": return "RSA 3072";
    case "rsa4096": return "RSA 4096";
    case "ecdsa256": return "ECDSA P-256";
    case "ecdsa384": return "ECDSA P-384";
    case "ecdsa521": return "ECDSA P-521";
  }
}

export const isRsa = (algorithm: Algorithm): boolean => algorithm.startsWith("rsa");

const FINGERPRINT_SHOWN = 24;

/** A fingerprint short enough for a table cell; the full value goes in the tool tip. */
export const shortFingerprint = (fingerprint: string): string =>
  fingerprint.length > FINGERPRINT_SHOWN ? `${fingerprint.slice(0, FINGERPRINT_SHOWN - 1)}…` : fingerprint;

// ---- import notes ----

export interface Note {
  readonly tone: "info" | "warning";
  readonly text: string;
}

export interface Inspection {
  readonly format: string;
  readonly encrypted: boolean;
  readonly meta: KeyMeta | null;
  readonly looseMode?: boolean;
  readonly certFound?: boolean;
}

export function readInspection(reply: Readonly<Record<string, unknown>>): Inspection {
  return {
    format: typeof reply.format === "string" ? reply.format : "",
    encrypted: reply.encrypted === true,
    meta: isObject(reply.meta) ? (reply.meta as KeyMeta) : null,
    looseMode: reply.looseMode === true,
    certFound: reply.certFound === true,
  };
}

export type ImportMode = "store" | "reference";

export function importNotes(inspection: Inspection, mode: ImportMode): Note[] {
  const notes: Note[] = [];
  if (inspection.format !== "openssh") {
    const key = mode === "reference" ? "keys.keysModel.noteReference" : "keys.keysModel.noteConvert";
    notes.push({ tone: "info", text: translate(key, { format: formatLabel(inspection.format) }) });
  }
  if (inspection.encrypted) notes.push({ tone: "info", text: translate("keys.keysModel.noteEncrypted") });
  if (inspection.looseMode) notes.push({ tone: "warning", text: translate("keys.keysModel.noteLooseMode") });
  if (inspection.certFound) notes.push({ tone: "info", text: translate("keys.keysModel.noteCertFound") });
  return notes;
}

// ---- the manager's rows ----

export interface KeyRow {
  readonly account: AccountSummary;
  readonly server?: CatalogueServer;
}

export function keyRows(accounts: readonly AccountSummary[], servers: readonly CatalogueServer[]): KeyRow[] {
  const byId = new Map(servers.map((s) => [s.id, s]));
  return accounts.filter((a) => a.kind === "key").map((account) => {
    const server = account.serverId ? byId.get(account.serverId) : undefined;
    return server ? { account, server } : { account };
  });
}

export type SortColumn = "server" | "username" | "type" | "comment";

/** The sort text of a row; rows without a server sort last when ascending. */
function sortText(row: KeyRow, column: SortColumn): string {
  const meta = keyMetaOf(row.account);
  switch (column) {
    case "server": return row.server ? nameOrHost(row.server).toLowerCase() : "\uFFFF";
    case "username": return row.account.username.toLowerCase();
    case "type": return meta ? keyTypeLabel(meta) : "";
    case "comment": return meta?.comment ?? "";
  }
}

export function sortKeyRows(rows: readonly KeyRow[], column: SortColumn, ascending: boolean): KeyRow[] {
  const sign = ascending ? 1 : -1;
  return [...rows].sort((a, b) => {
    const x = sortText(a, column);
    const y = sortText(b, column);
    return x < y ? -sign : x > y ? sign : 0;
  });
}

/** The badge of the passphrase column, or null for a row without a key. */
export function protectionBadge(account: AccountSummary): { tone: "success" | "warning" | "neutral"; key: string } | null {
  const meta = keyMetaOf(account);
  if (!meta) return null;
  if (meta.encrypted !== true) return { tone: "neutral", key: "keys.keyManager.passphraseNone" };
  return meta.passphraseStored === true || account.hasSecret
    ? { tone: "success", key: "keys.keyManager.protectedSaved" }
    : { tone: "warning", key: "keys.keyManager.protectedBadge" };
}

// ---- sessions ----

/** The window's connected SSH terminal sessions in tab order. */
export function openSessions(tabs: readonly TabRecord[]): OpenSession[] {
  return tabs
    .filter((t) => t.kind === "terminal" && t.transport === undefined && t.state === "connected" && typeof t.sessionId === "string" && t.sessionId !== "")
    .map((t) => ({ serverId: t.serverId, sessionId: t.sessionId! }));
}

/** The session that a server's public key can be installed through: the first one of that server. */
export function sessionFor(sessions: readonly OpenSession[], serverId: string | null | undefined): string | null {
  if (!serverId) return null;
  return sessions.find((s) => s.serverId === serverId)?.sessionId ?? null;
}
