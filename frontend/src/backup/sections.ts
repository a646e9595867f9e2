/*
 * The names the backup views share: sections, source kinds and the
 * administrator policy's portability flags.
 */
import { policyArea, policyText } from "../settingsPanes/model";
import type { PolicySnapshot } from "../settings/edit";
import type { SourceKind } from "./sourceNames";
export { sourceLabel, type SourceKind } from "./sourceNames";

export type Section = "settings" | "servers" | "themes" | "bookmarks" | "knownHosts" | "vault" | "batchSets";

/** The service's order: previews and results come in it. */
const CANONICAL_SECTIONS: readonly Section[] = ["settings", "servers", "themes", "bookmarks", "knownHosts", "vault", "batchSets"];

export const SECTION_LABEL_KEYS: Readonly<Record<Section, string>> = {
  settings: "backup.section.settings",
  servers: "backup.section.servers",
  themes: "backup.section.themes",
  bookmarks: "backup.section.bookmarks",
  knownHosts: "backup.section.knownHosts",
  vault: "backup.section.vault",
  batchSets: "backup.section.batchSets",
};

export const isSection = (value: unknown): value is Section =>
  typeof value === "string" && (CANONICAL_SECTIONS as readonly string[]).includes(value);

export type PortabilityFlag =
  | "settingsExport" | "settingsImport" | "vaultExport" | "vaultImport" | "importFromOtherTools" | "securitySettingsImport";

/** A flag the policy does not set false allows. */
export const allows = (policy: PolicySnapshot | null | undefined, flag: PortabilityFlag): boolean =>
  policyArea(policy, "portability")[flag] !== false;

/** The lock note of a flag: empty when it allows, else the policy's message or the generic refusal. */
export const lockText = (policy: PolicySnapshot | null | undefined, flag: PortabilityFlag): string =>
  allows(policy, flag) ? "" : policyText(policy, "backup.export.lockedByPolicy");

export interface ImportSource {
  readonly kind: SourceKind;
  readonly path: string;
  readonly includePasswords?: boolean;
}

/** What an import tab carries: a new nonce opens the same file afresh. */
export interface ImportRequest {
  readonly source: ImportSource;
  readonly nonce: number;
}

export function readImportRequest(value: unknown): ImportRequest | null {
  if (typeof value !== "object" || value === null) return null;
  const { source, nonce } = value as { source?: unknown; nonce?: unknown };
  if (typeof source !== "object" || source === null || typeof nonce !== "number") return null;
  const { kind, path, includePasswords } = source as { kind?: unknown; path?: unknown; includePasswords?: unknown };
  if (typeof kind !== "string" || typeof path !== "string") return null;
  return {
    source: { kind: kind as SourceKind, path, ...(typeof includePasswords === "boolean" ? { includePasswords } : {}) },
    nonce,
  };
}

/** A local date and time, or the text as given when it does not read as a time. */
export function localTime(text: string, language: string): string {
  const ms = Date.parse(text);
  if (text === "" || Number.isNaN(ms)) return text;
  return new Date(ms).toLocaleString(language === "ko" ? "ko-KR" : "en-US", { dateStyle: "medium", timeStyle: "short" });
}
