import { describe, expect, it, vi } from "vitest";
import type { Facade } from "../ipc/facade";
import type { CatalogueServer } from "../frame/catalogue";
import { saveServerCopy } from "./copyServer";

const original = { id: "s-1", name: "web", host: "h", port: 22, username: "u", lastConnectedAt: 5 } as unknown as CatalogueServer;

function fakeApi(accounts: unknown[], { lockedOnce = false } = {}) {
  let locked = lockedOnce;
  const saved: unknown[] = [];
  const api = {
    servers: {
      load: async () => ({ groups: [], servers: [original] }),
      saveServer: vi.fn(async (s: Record<string, unknown>) => ({ groups: [], servers: [original, { ...s, id: "s-2" }] })),
    },
    vault: {
      forServer: async (id: string) => (id === "s-1" ? accounts : []),
      save: async (input: unknown) => {
        if (locked) throw Object.assign(new Error("locked"), { detail: "vault_locked" });
        saved.push(input);
        return input;
      },
    },
  } as unknown as Facade;
  return { api, saved, unlock: vi.fn(async () => ((locked = false), true)) };
}

describe("a copy of a catalogue server", () => {
  it("is saved under a new id without its last connection, and gets only the original's key-file accounts", async () => {
    const { api, saved, unlock } = fakeApi([
      { id: "a1", kind: "key", username: "u", keyPath: "/keys/id", note: "deploy" },
      { id: "a2", kind: "password", username: "u", hasSecret: true },
      { id: "a3", kind: "key", username: "u", hasPrivateKey: true },
      { id: "a4", kind: "key", username: "u", keyPath: "/keys/x", external: { itemName: "x" } },
    ]);
    const tree = await saveServerCopy(api, original, "web (copy)", unlock);
    expect(api.servers.saveServer).toHaveBeenCalledWith({ id: "", name: "web (copy)", host: "h", port: 22, username: "u" });
    expect((tree as { servers: unknown[] }).servers).toHaveLength(2);
    expect(saved).toEqual([{ serverId: "s-2", username: "u", kind: "key", keyPath: "/keys/id", note: "deploy" }]);
    expect(unlock).not.toHaveBeenCalled();
  });

  it("asks to unlock a locked vault once and copies the key file then", async () => {
    const { api, saved, unlock } = fakeApi([{ id: "a1", kind: "key", username: "u", keyPath: "/keys/id" }], { lockedOnce: true });
    await saveServerCopy(api, original, "web (copy)", unlock);
    expect(unlock).toHaveBeenCalledTimes(1);
    expect(saved).toEqual([{ serverId: "s-2", username: "u", kind: "key", keyPath: "/keys/id" }]);
  });

  it("fails, after the save, when the vault stays locked", async () => {
    const { api, saved } = fakeApi([{ id: "a1", kind: "key", username: "u", keyPath: "/keys/id" }], { lockedOnce: true });
    await expect(saveServerCopy(api, original, "web (copy)", async () => false)).rejects.toThrow("locked");
    expect(api.servers.saveServer).toHaveBeenCalledTimes(1);
    expect(saved).toEqual([]);
  });
});
