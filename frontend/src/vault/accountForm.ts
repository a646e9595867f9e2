import { translate } from "../i18n";
import { isLinked, type AccountSummary } from "./model";

/** What the account editor holds while the user types. */
export interface AccountForm {
  readonly serverId: string | null;
  readonly username: string;
  readonly kind: "password" | "key";
  readonly secret: string;
  readonly privateKey: string;
  readonly keyPath: string;
  readonly loginPassword: string;
  readonly note: string;
}

export function formFrom(account: AccountSummary | null): AccountForm {
  return {
    serverId: account?.serverId ?? null,
    username: account?.username ?? "",
    kind: account?.kind ?? "password",
    secret: "",
    privateKey: "",
    keyPath: account?.keyPath ?? "",
    loginPassword: "",
    note: account?.note ?? "",
  };
}

/** The password field is replaced by the policy note. */
export const passwordBlocked = (form: AccountForm, externalOnly: boolean): boolean => externalOnly && form.kind === "password";

/** The form would store a secret (a password the policy keeps out does not count). */
export function entersSecret(form: AccountForm, externalOnly: boolean): boolean {
  if (form.secret !== "" && !passwordBlocked(form, externalOnly)) return true;
  return form.kind === "key" && (form.privateKey !== "" || form.loginPassword !== "");
}

/** The error that stops a save, or null. */
export function formProblem(form: AccountForm): string | null {
  return form.username.trim() === "" ? translate("vault.vaultDialog.usernameRequired") : null;
}

/** The "vault:save" input of the form. */
export function saveInput(form: AccountForm, editing: AccountSummary | null, externalOnly: boolean): Record<string, unknown> {
  const linked = editing !== null && isLinked(editing);
  const input: Record<string, unknown> = {
    ...(editing ? { id: editing.id } : {}),
    serverId: form.serverId,
    username: form.username.trim(),
    kind: form.kind,
    note: form.note.trim(),
  };
  if (form.secret !== "" && !linked && !passwordBlocked(form, externalOnly)) input.secret = form.secret;
  if (form.kind === "key") {
    if (form.privateKey !== "") input.privateKey = form.privateKey;
    input.keyPath = form.keyPath.trim();
    if (form.loginPassword !== "") input.loginPassword = form.loginPassword;
  }
  return input;
}
