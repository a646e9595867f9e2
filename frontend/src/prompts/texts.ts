import { accountEndpoint, endpoint } from "../format";
import { translate } from "../i18n";
import type { HostKeyQuestion, Hop, PasswordQuestion, SaveQuestion } from "./model";

/** A fingerprint split for reading: an algorithm prefix and groups of four characters. */
export function groupFingerprint(fingerprint: string): { readonly prefix: string | null; readonly groups: readonly string[] } {
  const trimmed = fingerprint.trim();
  const start = /^([A-Za-z][A-Za-z0-9]{1,9}):/.exec(trimmed);
  const prefix = start && !/^[0-9A-Fa-f]{2}$/.test(start[1]!) ? start[1]! : null;
  const rest = (prefix === null ? trimmed : trimmed.slice(prefix.length + 1)).replaceAll(":", "");
  const groups: string[] = [];
  for (let i = 0; i < rest.length; i += 4) groups.push(rest.slice(i, i + 4));
  return { prefix, groups };
}

/** "Via bastion · step 1/2" for a hop of a chain of two or more; null otherwise. */
export function chainLine(hop: Hop | undefined, via: string | undefined): string | null {
  if (!hop || hop.total < 2) return null;
  return via !== undefined
    ? translate("server.jump.stepVia", { via, index: hop.index, total: hop.total })
    : translate("server.jump.step", { index: hop.index, total: hop.total });
}

export type HostKeyVariant = { readonly tls: boolean; readonly rdp: boolean; readonly changed: boolean };

export const hostKeyVariant = (q: HostKeyQuestion): HostKeyVariant => ({
  tls: q.kind === "tls",
  rdp: q.kind === "tls" && q.protocol === "rdp",
  changed: q.previousFingerprint !== undefined,
});

export function hostKeyTitle(v: HostKeyVariant): string {
  if (v.tls) return translate(v.changed ? "common.prompts.tlsChangedTitle" : "common.prompts.tlsNewTitle");
  return translate(v.changed ? "common.prompts.hostKeyChangedTitle" : "common.prompts.hostKeyNewTitle");
}

export function firstTimeLead(v: HostKeyVariant): string {
  if (v.rdp) return translate("common.prompts.firstTimeRdp");
  return translate(v.tls ? "common.prompts.firstTimeRemote" : "common.prompts.firstTimeSsh");
}

const named = (q: { readonly serverName?: string }): string => (q.serverName ?? "").trim();

export interface PasswordTexts {
  readonly title: string;
  readonly note: string | null;
  readonly lead: string;
  readonly target: string | null;
  readonly account: string | null;
}

/** Title, note, lead paragraph, target and account line of the password dialog. */
export function passwordTexts(q: PasswordQuestion): PasswordTexts {
  const name = named(q);
  const port = q.port !== undefined ? `:${q.port}` : "";
  if (q.kind === "vnc" || q.kind === "rdp") {
    const vnc = q.kind === "vnc";
    const base = translate(vnc ? "common.prompts.vncPassword" : "common.prompts.rdpPassword");
    return {
      title: name ? `${name} ${base}` : base,
      note: vnc ? translate("common.prompts.vncPasswordNote") : q.reason === "rejected" ? translate("common.prompts.rdpRejected") : null,
      lead: name ? translate("common.prompts.remotePasswordLead", { name }) : q.prompt ?? "",
      target: q.host ? `${q.host}${port}` : null,
      account: !vnc && q.username ? q.username : null,
    };
  }
  const manual = q.reason === "externalFailed" || q.reason === "externalRejected";
  const title = manual
    ? name ? translate("vault.extpmModel.manualNamed", { name }) : translate("vault.extpmModel.manualPlain")
    : name ? translate("vault.extpmModel.passwordNamed", { name }) : translate("vault.extpmModel.passwordPlain");
  const note = q.reason === "externalFailed" ? translate("vault.extpmModel.noteLookupFailed")
    : q.reason === "externalRejected" ? translate("vault.extpmModel.noteRejected")
    : null;
  const target = name && q.host ? `${q.username ? `${q.username}@` : ""}${q.host}${port}` : null;
  return { title, note, lead: q.prompt ?? "", target, account: null };
}

/** The save strip's account: "alice@web-01:2222", the port shown as everywhere a server is named. */
export const saveAccount = (q: SaveQuestion): string => accountEndpoint(q.username, q.host ?? "", q.port);

/** The master-password dialog's header: "alice@web-01:2222 (Web)", the name left out when it only repeats the address. */
export function saveHeader(q: SaveQuestion): string {
  const account = saveAccount(q);
  const name = (q.serverName ?? "").trim();
  const repeats = name === "" || name === q.host || name === endpoint(q.host ?? "", q.port) || name === endpoint(q.host ?? "", q.port, 0);
  return repeats ? account : `${account} (${name})`;
}
