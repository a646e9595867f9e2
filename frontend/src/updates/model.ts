/*
 * The update status as the front end reads it, and the pure rules the panel,
 * the banner and the update flow share: phases, sizes, error texts, restart
 * confirmations, banner visibility and the release-notes blocks.
 */

export type Phase =
  | "idle" | "checking" | "upToDate" | "available" | "downloading" | "ready" | "installing" | "error" | "disabled";

export interface ManifestFile {
  readonly name: string;
  readonly size: number;
}

export interface Latest {
  readonly version: string;
  readonly releasedAt: string;
  readonly notes: string;
  readonly prerelease: boolean;
  readonly file: ManifestFile | null;
}

export interface ApplyResult {
  readonly ok: boolean;
  readonly from: string;
  readonly to: string;
  readonly message?: string;
}

export interface UpdateStatus {
  readonly phase: Phase;
  readonly currentVersion: string;
  readonly latest?: Latest;
  readonly received: number;
  readonly total: number;
  readonly downloadedPath?: string;
  readonly message?: string;
  readonly mustUpdate: boolean;
  readonly previewChannel: boolean;
  readonly installMethod: string;
  /** Run from its build folder: no package manager installs its updates. */
  readonly developmentBuild: boolean;
  readonly applyResult?: ApplyResult;
  readonly errorKind?: string;
}

const PHASES: readonly Phase[] = [
  "idle", "checking", "upToDate", "available", "downloading", "ready", "installing", "error", "disabled",
];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function readFile(v: unknown): ManifestFile | null {
  if (!isObject(v) || typeof v.name !== "string") return null;
  return { name: v.name, size: num(v.size) };
}

/** Absent keys read as phase "idle", received 0 and total 0. */
export function readStatus(value: unknown): UpdateStatus {
  const v = isObject(value) ? value : {};
  const phase = PHASES.find((p) => p === v.phase) ?? "idle";
  const latest = isObject(v.latest) && typeof v.latest.version === "string"
    ? {
      version: v.latest.version,
      releasedAt: text(v.latest.releasedAt) ?? "",
      notes: text(v.latest.notes) ?? "",
      prerelease: v.latest.prerelease === true,
      file: readFile(v.latest.file),
    }
    : undefined;
  const apply = isObject(v.applyResult)
    ? {
      ok: v.applyResult.ok === true,
      from: text(v.applyResult.from) ?? "",
      to: text(v.applyResult.to) ?? "",
      ...(typeof v.applyResult.message === "string" ? { message: v.applyResult.message } : {}),
    }
    : undefined;
  return {
    phase,
    currentVersion: text(v.currentVersion) ?? "",
    ...(latest ? { latest } : {}),
    received: num(v.received),
    total: num(v.total),
    ...(typeof v.downloadedPath === "string" ? { downloadedPath: v.downloadedPath } : {}),
    ...(typeof v.message === "string" ? { message: v.message } : {}),
    mustUpdate: v.mustUpdate === true,
    previewChannel: v.previewChannel === true,
    installMethod: text(v.installMethod) ?? "manual",
    developmentBuild: v.developmentBuild === true,
    ...(apply ? { applyResult: apply } : {}),
    ...(typeof v.errorKind === "string" ? { errorKind: v.errorKind } : {}),
  };
}

/** The installer mode applies these and restarts the app itself. */
export const selfApplying = (method: string): boolean =>
  method === "nsis" || method === "portable" || method === "appimage" || method === "macapp";

export const isBusy = (phase: Phase): boolean => phase === "checking" || phase === "downloading" || phase === "installing";

/** "12.3 MB": bytes in megabytes, one decimal. */
export const megabytes = (bytes: number): string => `${(bytes / 1048576).toFixed(1)} MB`;

/** Received over total as a whole percentage, at most 100; 0 without a total. */
export function percent(received: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}

const UNREACHABLE = ["proxy", "connect", "econn", "enotfound", "timed out", "dns"];

export type ErrorText =
  | { readonly kind: "plain"; readonly key?: string; readonly text: string }
  | { readonly kind: "unreachable"; readonly raw: string };

/** How a failure text is shown: the check-failed text when empty, the unreachable text for network failures. */
export function errorText(raw: string | undefined, errorKind?: string): ErrorText {
  const trimmed = (raw ?? "").trim();
  if (trimmed === "") return { kind: "plain", key: "update.updateFlow.checkFailed", text: "" };
  const lower = trimmed.toLowerCase();
  if (errorKind === "network" || UNREACHABLE.some((word) => lower.includes(word))) return { kind: "unreachable", raw: trimmed };
  return { kind: "plain", text: trimmed };
}

export interface RestartCounts {
  readonly sessions: number;
  readonly transfers: number;
}

export function readCounts(value: unknown): RestartCounts {
  const v = isObject(value) ? value : {};
  return { sessions: num(v.sessions), transfers: num(v.transfers) };
}

/** With confirmed counts, only a rise asks again; without, anything open asks. */
export function needsConfirm(counts: RestartCounts, confirmed: RestartCounts | null): boolean {
  if (confirmed) return counts.sessions > confirmed.sessions || counts.transfers > confirmed.transfers;
  return counts.sessions + counts.transfers > 0;
}

export function restartWarningKey(counts: RestartCounts): string {
  if (counts.sessions > 0 && counts.transfers > 0) return "update.updateFlow.restartWarnBoth";
  if (counts.transfers > 0 && counts.sessions === 0) return "update.updateFlow.restartWarnTransfers";
  return "update.updateFlow.restartWarnSessions";
}

export const DISMISSED_KEY = "varnhelm.update.dismissed";
export const DISMISSED_FALLBACK = "quorbel.update.dismissed";

export function readDismissed(storage: Pick<Storage, "getItem">): string | null {
  return storage.getItem(DISMISSED_KEY) ?? storage.getItem(DISMISSED_FALLBACK);
}

export function writeDismissed(storage: Pick<Storage, "setItem" | "removeItem">, version: string): void {
  storage.setItem(DISMISSED_KEY, version);
  storage.removeItem(DISMISSED_FALLBACK);
}

const OFFERED: readonly Phase[] = ["available", "downloading", "ready", "installing"];

/** A dismissed version stays hidden unless work is under way or a confirmation shows. */
export function bannerVisible(status: UpdateStatus, dismissed: string | null, asking: boolean): boolean {
  if (!status.latest || !OFFERED.includes(status.phase)) return false;
  return !(status.latest.version === dismissed && !isBusy(status.phase) && !asking);
}

/** The settings entry's accent dot. */
export const wantsDot = (phase: Phase): boolean => phase === "available" || phase === "downloading" || phase === "ready";

// ---- Release notes ------------------------------------------------------------

export type Inline =
  | { readonly kind: "text"; readonly text: string }
  | { readonly kind: "bold"; readonly text: string }
  | { readonly kind: "code"; readonly text: string };

export type Block =
  | { readonly kind: "code"; readonly text: string }
  | { readonly kind: "heading"; readonly level: 1 | 2 | 3; readonly inline: readonly Inline[] }
  | { readonly kind: "list"; readonly items: readonly (readonly Inline[])[] }
  | { readonly kind: "paragraph"; readonly inline: readonly Inline[] };

export const MAX_BLOCKS = 400;

/** Bold, code and links as plain text ("text (address)"), never markup. */
export function parseInline(line: string): Inline[] {
  const out: Inline[] = [];
  let plain = "";
  const flush = () => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
  };
  let i = 0;
  while (i < line.length) {
    if (line.startsWith("**", i)) {
      const end = line.indexOf("**", i + 2);
      if (end > i + 2) {
        flush();
        out.push({ kind: "bold", text: line.slice(i + 2, end) });
        i = end + 2;
        continue;
      }
    }
    if (line[i] === "`") {
      const end = line.indexOf("`", i + 1);
      if (end > i + 1) {
        flush();
        out.push({ kind: "code", text: line.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    if (line[i] === "[") {
      const link = /^\[([^\]]*)\]\(([^)\s]*)\)/.exec(line.slice(i));
      if (link) {
        plain += `${link[1]} (${link[2]})`;
        i += link[0].length;
        continue;
      }
    }
    plain += line[i];
    i++;
  }
  flush();
  return out;
}

export function parseNotes(notes: string): Block[] {
  const lines = notes.split(/\r\n|\r|\n/);
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let items: Inline[][] = [];
  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: "paragraph", inline: parseInline(paragraph.join(" ")) });
    paragraph = [];
  };
  const endList = () => {
    if (items.length > 0) blocks.push({ kind: "list", items });
    items = [];
  };
  for (let n = 0; n < lines.length && blocks.length < MAX_BLOCKS; n++) {
    const line = lines[n];
    if (line.trimStart().startsWith("```")) {
      endParagraph();
      endList();
      const code: string[] = [];
      n++;
      while (n < lines.length && !lines[n].trimStart().startsWith("```")) code.push(lines[n++]);
      blocks.push({ kind: "code", text: code.join("\n") });
      continue;
    }
    const heading = /^(#{1,6}) (.*)$/.exec(line);
    if (heading) {
      endParagraph();
      endList();
      blocks.push({ kind: "heading", level: Math.min(3, heading[1].length) as 1 | 2 | 3, inline: parseInline(heading[2]) });
      continue;
    }
    const item = /^(?:[-*+]|\d+[.)]) (.*)$/.exec(line);
    if (item) {
      endParagraph();
      items.push(parseInline(item[1]));
      continue;
    }
    if (line.trim() === "") {
      endParagraph();
      endList();
      continue;
    }
    endList();
    paragraph.push(line.trim());
  }
  endParagraph();
  endList();
  return blocks.slice(0, MAX_BLOCKS);
}
