/*
 * The export dialog's state and rules: which sections and servers are chosen,
 * the server tree with its tri-state groups, validation, the confirmation
 * that guards a vault export without a master password, and the request.
 */
import { groupName, type CatalogueGroup, type CatalogueServer, type ServerTree } from "../frame/catalogue";
import type { PolicySnapshot } from "../settings/edit";
import { allows, type PortabilityFlag, type Section } from "./sections";

export const DIALOG_ORDER: readonly Section[] = ["settings", "servers", "themes", "bookmarks", "knownHosts", "batchSets", "vault"];
export const MIN_PASSWORD = 12;
/** The success notice of an export, dismissed when the dialog opens again. */
export const EXPORT_DONE_TOAST = "backup-export-done";

export const SETTINGS_PRESET_SECTIONS: readonly Section[] = ["settings", "servers", "themes", "bookmarks", "knownHosts", "batchSets"];

export interface ExportPreset {
  readonly sections: readonly Section[];
  readonly serverIds?: readonly string[];
  readonly vaultAccountIds?: readonly string[];
  readonly titleKey?: string;
}

export const flagOf = (section: Section): PortabilityFlag => (section === "vault" ? "vaultExport" : "settingsExport");

export interface ExportState {
  /** Always in dialog order. */
  readonly sections: readonly Section[];
  readonly selected: ReadonlySet<string>;
  readonly accounts: readonly string[] | null;
  readonly includeDevice: boolean;
  readonly encrypt: boolean;
  readonly password: string;
  readonly confirm: string;
  readonly master: string;
  readonly masterEnabled: boolean;
  readonly armed: boolean;
}

export function openState(preset: ExportPreset, policy: PolicySnapshot | null | undefined, tree: ServerTree, masterEnabled: boolean): ExportState {
  return {
    sections: DIALOG_ORDER.filter((s) => preset.sections.includes(s) && allows(policy, flagOf(s))),
    selected: new Set(preset.serverIds ?? tree.servers.map((s) => s.id)),
    accounts: preset.vaultAccountIds ? [...preset.vaultAccountIds] : null,
    includeDevice: false,
    encrypt: false,
    password: "",
    confirm: "",
    master: "",
    masterEnabled,
    armed: false,
  };
}

export function withSection(state: ExportState, section: Section, on: boolean): ExportState {
  const sections = DIALOG_ORDER.filter((s) => (s === section ? on : state.sections.includes(s)));
  return { ...state, sections, armed: false, ...(section === "vault" && !on ? { master: "" } : {}) };
}

export const withSelected = (state: ExportState, selected: ReadonlySet<string>): ExportState => ({ ...state, selected, armed: false });
export const withAllAccounts = (state: ExportState): ExportState => ({ ...state, accounts: null, armed: false });
export const withPassword = (state: ExportState, password: string): ExportState => ({ ...state, password, armed: false });

const PICKER_SECTIONS: readonly Section[] = ["servers", "bookmarks", "knownHosts", "vault", "batchSets"];

export function pickerShown(state: ExportState): boolean {
  if (!state.sections.some((s) => PICKER_SECTIONS.includes(s))) return false;
  return !(state.sections.length === 1 && state.sections[0] === "vault" && state.accounts !== null);
}

export const encrypting = (state: ExportState): boolean => state.encrypt || state.sections.includes("vault");
const codePoints = (text: string): number => [...text].length;

export interface Problem {
  readonly key: string;
  readonly args?: Readonly<Record<string, number>>;
}

/** The first rule the state breaks, or null. */
export function validation(state: ExportState, tree: ServerTree): Problem | null {
  if (state.sections.length === 0) return { key: "backup.exportModel.pickSection" };
  if (pickerShown(state) && tree.servers.length > 0 && !tree.servers.some((s) => state.selected.has(s.id))) {
    return { key: "backup.exportModel.pickServer" };
  }
  if (encrypting(state) && codePoints(state.password) < MIN_PASSWORD) return { key: "backup.exportModel.passwordMin", args: { min: MIN_PASSWORD } };
  if (encrypting(state) && state.confirm !== state.password) return { key: "backup.exportModel.passwordMismatch" };
  if (state.sections.includes("vault") && state.masterEnabled && state.master === "") return { key: "backup.exportModel.masterRequired" };
  return null;
}

/** Whether pressing Export should only arm the confirmation: secrets would leave unguarded by a master password. */
export const needsArming = (state: ExportState): boolean => state.sections.includes("vault") && !state.masterEnabled && !state.armed;

export interface ExportOptions {
  readonly sections: readonly Section[];
  readonly serverIds: readonly string[] | null;
  readonly vaultAccountIds: readonly string[] | null;
  readonly includeDeviceSettings: boolean;
  readonly encrypt: boolean;
  readonly password: string | null;
  readonly masterPassword: string | null;
}

export function exportRequest(state: ExportState, tree: ServerTree): ExportOptions {
  const all = tree.servers.every((s) => state.selected.has(s.id));
  const vault = state.sections.includes("vault");
  const encrypt = encrypting(state);
  return {
    sections: state.sections,
    serverIds: pickerShown(state) && !all ? tree.servers.filter((s) => state.selected.has(s.id)).map((s) => s.id) : null,
    vaultAccountIds: vault ? state.accounts : null,
    includeDeviceSettings: state.includeDevice && state.sections.includes("settings"),
    encrypt,
    password: encrypt ? state.password : null,
    masterPassword: vault && state.masterEnabled ? state.master : null,
  };
}

export type TreeRow =
  | { readonly type: "group"; readonly id: string; readonly label: string; readonly depth: number; readonly serverIds: readonly string[] }
  | { readonly type: "server"; readonly id: string; readonly label: string; readonly depth: number };

const byOrder = <T extends { readonly order?: number | null }>(list: readonly T[]): T[] =>
  [...list].sort((a, b) => (a.order ?? Number.POSITIVE_INFINITY) - (b.order ?? Number.POSITIVE_INFINITY));

const serverLabel = (s: CatalogueServer): string => s.name || s.host;

/** The picker's rows, depth first: a group, its own servers, then its subgroups; then the servers outside any group. */
export function treeRows(tree: ServerTree): TreeRow[] {
  const groupIds = new Set(tree.groups.map((g) => g.id));
  const parentOf = (g: CatalogueGroup) => (g.parentId && groupIds.has(g.parentId) && g.parentId !== g.id ? g.parentId : null);
  const inGroup = (id: string | null) => byOrder(tree.servers.filter((s) => (s.groupId && groupIds.has(s.groupId) ? s.groupId : null) === id));
  const listed = new Set<string>();
  const rows: TreeRow[] = [];
  const walk = (group: CatalogueGroup, depth: number): string[] => {
    listed.add(group.id);
    const at = rows.length;
    rows.push({ type: "group", id: group.id, label: groupName(group), depth, serverIds: [] });
    const beneath: string[] = [];
    for (const s of inGroup(group.id)) {
      rows.push({ type: "server", id: s.id, label: serverLabel(s), depth: depth + 1 });
      beneath.push(s.id);
    }
    for (const child of byOrder(tree.groups.filter((g) => parentOf(g) === group.id))) {
      if (!listed.has(child.id)) beneath.push(...walk(child, depth + 1));
    }
    rows[at] = { type: "group", id: group.id, label: groupName(group), depth, serverIds: beneath };
    return beneath;
  };
  for (const top of byOrder(tree.groups.filter((g) => parentOf(g) === null))) {
    if (!listed.has(top.id)) walk(top, 0);
  }
  for (const s of inGroup(null)) rows.push({ type: "server", id: s.id, label: serverLabel(s), depth: 0 });
  return rows;
}

export type Tick = "all" | "some" | "none";

export function groupTick(serverIds: readonly string[], selected: ReadonlySet<string>): Tick {
  const count = serverIds.filter((id) => selected.has(id)).length;
  return count === 0 ? "none" : count === serverIds.length ? "all" : "some";
}

/** Ticking a row selects or deselects every server it stands for. */
export function toggleRow(row: TreeRow, selected: ReadonlySet<string>): Set<string> {
  const ids = row.type === "group" ? row.serverIds : [row.id];
  const next = new Set(selected);
  const on = row.type === "group" ? groupTick(ids, selected) !== "all" : !selected.has(row.id);
  for (const id of ids) {
    if (on) next.add(id);
    else next.delete(id);
  }
  return next;
}

/** The folder a written file lies in, for showing it in the file manager. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return path;
  if (cut === 0) return path.slice(0, 1);
  const folder = path.slice(0, cut);
  return /^[A-Za-z]:$/.test(folder) ? `${folder}\\` : folder;
}
