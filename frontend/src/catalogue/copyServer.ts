/*
 * A copy of a catalogue server that signs in as the original does: the
 * record under a new id and name, then the original's key-file accounts of
 * the password manager for the copy (accounts are kept per server).
 */
import type { Facade } from "../ipc/facade";
import { hasDetail } from "../ipc/request";
import { readTree, type CatalogueServer } from "../frame/catalogue";

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** Saves the copy and answers the catalogue tree; a key file that could not be copied fails after the save. */
export async function saveServerCopy(api: Facade, server: CatalogueServer, name: string, unlockVault: () => Promise<boolean>): Promise<unknown> {
  const { lastConnectedAt: _l, ...rest } = server;
  void _l;
  const before = new Set(readTree(await api.servers.load()).servers.map((s) => s.id));
  const tree = await api.servers.saveServer({ ...rest, id: "", name });
  const copy = readTree(tree).servers.find((s) => !before.has(s.id));
  if (!copy) return tree;
  const accounts = await api.vault.forServer(server.id);
  for (const a of Array.isArray(accounts) ? accounts : []) {
    // A key file is named, not sealed: its account copies without the master password.
    if (!isRecord(a) || a.kind !== "key" || isRecord(a.external) || typeof a.keyPath !== "string" || a.keyPath === "") continue;
    const input = {
      serverId: copy.id, username: typeof a.username === "string" ? a.username : "", kind: "key", keyPath: a.keyPath,
      ...(typeof a.note === "string" ? { note: a.note } : {}),
    };
    try {
      await api.vault.save(input);
    } catch (error) {
      if (!hasDetail(error, "vault_locked") || !(await unlockVault())) throw error;
      await api.vault.save(input);
    }
  }
  return tree;
}
