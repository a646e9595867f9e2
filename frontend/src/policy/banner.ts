/**
 * What the administrator policy banner says, worked out from the record of
 * "policy:get": every block is read defensively, a missing one counting as
 * no restriction.
 */
import { isObject, type PolicySnapshot } from "../settings/edit";

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface BannerLine {
  readonly text: string;
  /** Worth a warning: the policy in force is not the file's. */
  readonly bad?: boolean;
}

export interface PolicyBannerModel {
  readonly tone: "error" | "info";
  readonly lines: readonly BannerLine[];
  readonly path: string | null;
}

const PROVIDER_NAMES: Readonly<Record<string, string>> = {
  bitwarden: "Bitwarden · Vaultwarden",
  "1password": "1Password",
};

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const providers = (names: readonly string[]) => names.map((n) => PROVIDER_NAMES[n] ?? n).join(", ");

function sourceLine(policy: PolicySnapshot, t: Translate): BannerLine | null {
  const source = policy.source;
  const key = source === "file" ? "common.policy.sourceFile"
    : source === "lastGood" ? "common.policy.sourceLastGood"
      : source === "preset" ? "common.policy.sourcePreset" : null;
  if (key === null) return null;
  const mode = t(policy.failMode === "closed" ? "common.policy.failClosed" : "common.policy.failOpen");
  return { text: t(key, { mode }), bad: source !== "file" };
}

function passwordManagerLines(policy: PolicySnapshot, t: Translate): BannerLine[] {
  const pm = isObject(policy.externalPm) ? policy.externalPm : {};
  const lines: BannerLine[] = [];
  if (Array.isArray(pm.allowedProviders)) {
    const allowed = texts(pm.allowedProviders);
    lines.push({ text: allowed.length > 0 ? t("common.policy.extpmOnlyProviders", { providers: providers(allowed) }) : t("common.policy.extpmNone") });
  }
  if (pm.requireExternal === true) lines.push({ text: t("common.policy.extpmRequireExternal") });
  if (pm.allowLocalFallback === false) lines.push({ text: t("common.policy.extpmNoLocalFallback") });
  if (pm.allowWrite === false) lines.push({ text: t("common.policy.extpmNoWrite") });
  const locked = texts(pm.cliPathsLocked);
  if (locked.length > 0) lines.push({ text: t("common.policy.extpmCliLocked", { providers: providers(locked) }) });
  return lines;
}

/** The banner, or null when no policy is in force and none failed. */
export function policyBanner(policy: PolicySnapshot | null | undefined, t: Translate): PolicyBannerModel | null {
  if (!policy) return null;
  const error = typeof policy.error === "string" ? policy.error : null;
  const active = policy.active === true;
  if (!active && error === null) return null;
  const lines: BannerLine[] = [];
  if (active) {
    const days = typeof policy.minRetentionDays === "number" ? policy.minRetentionDays : 0;
    const pinned = t("settings.page.policyPinned");
    lines.push({ text: days > 0 ? `${pinned} ${t("settings.page.policyMinRetention", { minDays: days })}` : pinned });
  }
  if (typeof policy.message === "string" && policy.message !== "") lines.push({ text: policy.message });
  const source = sourceLine(policy, t);
  if (source) lines.push(source);
  if (error !== null) lines.push({ text: t("settings.page.policyFileError", { error }) });
  lines.push(...passwordManagerLines(policy, t));
  for (const warning of texts(policy.warnings)) lines.push({ text: t("settings.page.policyWarning", { warning }) });
  return { tone: error !== null ? "error" : "info", lines, path: typeof policy.path === "string" ? policy.path : null };
}
