import { translate } from "../i18n";
import { serverProtocol, type CatalogueServer } from "../frame/catalogue";
import type { MenuEntry } from "../ui/ContextMenu";

/* The entries of the sidebar's context menus; the sidebar supplies what each entry does. */

export interface ServerMenuActions {
  open(): void;
  openExternal(): void;
  openSftp(): void;
  batch(fresh: boolean): void;
  compare(): void;
  edit(): void;
  duplicate(): void;
  copy(what: "address" | "ssh"): void;
  moveTo(): void;
  favorites(on: boolean): void;
  remove(): void;
  newServer(): void;
  newGroup(): void;
}

export interface MenuPermissions {
  readonly batch: boolean;
  readonly exportSettings: boolean;
}

/** The menu for one or several servers. */
export function serverMenu(servers: readonly CatalogueServer[], allowed: MenuPermissions, run: ServerMenuActions): MenuEntry[] {
  const t = translate;
  const protocols = servers.map(serverProtocol);
  const several = servers.length > 1;
  const terminalKinds = protocols.every((p) => p !== "rdp" && p !== "vnc");
  const allSsh = protocols.every((p) => p === "ssh");
  const allSerial = protocols.every((p) => p === "serial");
  const anyLocal = protocols.includes("local");
  const allFavorite = servers.every((s) => s.favorite === true);
  const entries: MenuEntry[] = [
    { label: t(terminalKinds ? "shell.tree.menuOpenTerminal" : "shell.tree.menuOpenRemote"), run: run.open },
  ];
  if (servers.length === 1 && (protocols[0] === "rdp" || protocols[0] === "vnc")) {
    entries.push({ label: t("shell.tree.menuOpenExternal"), run: run.openExternal });
  }
  if (allSsh) entries.push({ label: t("shell.tree.menuOpenSftp"), run: run.openSftp });
  entries.push(
    // Batch runs go over SSH only.
    { label: t(several ? "shell.tree.menuBatchMany" : "shell.tree.menuBatchOne"), disabled: !allowed.batch || !allSsh, run: () => run.batch(false), separatorBefore: true },
    { label: t("shell.tree.menuBatchNewTab"), disabled: !allowed.batch || !allSsh, run: () => run.batch(true) },
  );
  if (allSsh) entries.push({ label: t("shell.tree.menuCompare"), disabled: several, run: run.compare });
  const copyItems: MenuEntry[] = [
    { label: t(allSerial ? "shell.tree.menuCopyPort" : "shell.tree.menuCopyAddressItem"), run: () => run.copy("address") },
    ...(allSsh ? [{ label: t("shell.tree.menuCopySsh"), run: () => run.copy("ssh") }] : []),
  ];
  entries.push(
    { label: t("shell.tree.menuEdit"), disabled: several, run: run.edit, separatorBefore: true },
    { label: t("shell.tree.menuDuplicate"), run: run.duplicate },
    { label: t("shell.tree.menuCopyAddress"), disabled: several || anyLocal, submenu: several || anyLocal ? [] : copyItems },
    { label: t("shell.tree.menuMoveTo"), run: run.moveTo },
    { label: t(allFavorite ? "shell.tree.favRemove" : "shell.tree.favAdd"), run: () => run.favorites(!allFavorite) },
    { label: several ? t("shell.tree.menuDeleteMany", { count: servers.length }) : t("shell.tree.menuDelete"), run: run.remove },
    { label: t("shell.tree.menuNewServer"), run: run.newServer, separatorBefore: true },
    { label: t("shell.tree.menuNewGroup"), run: run.newGroup },
  );
  return entries;
}

export interface GroupMenuActions {
  newServer(): void;
  newGroup(): void;
  batch(fresh: boolean): void;
  moveTo(): void;
  exportGroup(): void;
  rename(): void;
  aiNotes(): void;
  remove(): void;
}

export function groupMenu(allowed: MenuPermissions, run: GroupMenuActions): MenuEntry[] {
  const t = translate;
  return [
    { label: t("shell.tree.menuNewServer"), run: run.newServer },
    { label: t("shell.tree.menuNewGroup"), run: run.newGroup },
    { label: t("shell.tree.menuBatchGroup"), disabled: !allowed.batch, run: () => run.batch(false), separatorBefore: true },
    { label: t("shell.tree.menuBatchGroupNewTab"), disabled: !allowed.batch, run: () => run.batch(true) },
    { label: t("shell.tree.menuMoveTo"), run: run.moveTo, separatorBefore: true },
    { label: t("shell.tree.menuExportGroup"), disabled: !allowed.exportSettings, run: run.exportGroup },
    { label: t("shell.tree.menuRenameGroup"), run: run.rename },
    { label: t("shell.tree.menuAiNotes"), run: run.aiNotes },
    { label: t("shell.tree.menuDeleteGroup"), run: run.remove, separatorBefore: true },
  ];
}

export function emptySpaceMenu(run: { newServer(): void; newGroup(): void }): MenuEntry[] {
  return [
    { label: translate("shell.tree.menuNewServer"), run: run.newServer },
    { label: translate("shell.tree.menuNewGroup"), run: run.newGroup },
  ];
}
