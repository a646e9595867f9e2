import type { ServerTree } from "../frame/catalogue";
import {
  exportRequest, folderOf, groupTick, needsArming, openState, pickerShown, toggleRow, treeRows, validation, withPassword,
  withSection, type ExportState,
} from "./exportModel";

const tree: ServerTree = {
  groups: [
    { id: "g2", name: "Prod", order: 2 },
    { id: "g1", name: "Dev", order: 1 },
    { id: "g1a", name: "Dev web", parentId: "g1", order: 1 },
    { id: "gx", name: "Orphan parent", parentId: "missing", order: 3 },
    { id: "gEmpty", name: "Empty", order: 4 },
  ],
  servers: [
    { id: "s1", name: "db", host: "10.0.0.1", port: 22, groupId: "g2", order: 1 },
    { id: "s2", name: "", host: "dev.local", port: 22, groupId: "g1", order: 2 },
    { id: "s3", name: "web", host: "w", port: 22, groupId: "g1a" },
    { id: "s4", name: "loose", host: "l", port: 22, groupId: "nowhere" },
    { id: "s5", name: "orphan", host: "o", port: 22, groupId: "gx" },
  ],
};

const open = (patch: Partial<ExportState> = {}, sections = ["servers"] as ExportState["sections"]): ExportState =>
  ({ ...openState({ sections }, null, tree, false), ...patch });

describe("export server tree", () => {
  it("lists groups depth first with their own servers before subgroups, then servers outside any group", () => {
    expect(treeRows(tree).map((r) => `${"  ".repeat(r.depth)}${r.type}:${r.label}`)).toEqual([
      "group:Dev", "  server:dev.local", "  group:Dev web", "    server:web", "group:Prod", "  server:db",
      "group:Orphan parent", "  server:orphan", "group:Empty", "server:loose",
    ]);
  });

  it("never lists a group twice, even in a parent cycle", () => {
    const cyclic: ServerTree = { groups: [{ id: "a", name: "A", parentId: "b" }, { id: "b", name: "B", parentId: "a" }, { id: "t", name: "T" }], servers: [] };
    expect(treeRows(cyclic).map((r) => r.id)).toEqual(["t"]);
  });

  it("ticks a group fully, half or not, and a tick selects or clears all its servers", () => {
    const dev = treeRows(tree).find((r) => r.id === "g1")!;
    expect(groupTick(["s2", "s3"], new Set(["s2"]))).toBe("some");
    expect([...toggleRow(dev, new Set(["s2"]))].sort()).toEqual(["s2", "s3"]);
    expect([...toggleRow(dev, new Set(["s2", "s3", "s1"]))]).toEqual(["s1"]);
    expect(groupTick([], new Set())).toBe("none");
  });
});

describe("export dialog rules", () => {
  it("opens without the sections the policy forbids, in dialog order", () => {
    const policy = { portability: { settingsExport: false } };
    expect(openState({ sections: ["vault", "settings", "servers"] }, policy, tree, false).sections).toEqual(["vault"]);
    expect(validation(openState({ sections: ["settings"] }, policy, tree, false), tree)?.key).toBe("backup.exportModel.pickSection");
    expect(withSection(open(), "settings", true).sections).toEqual(["settings", "servers"]);
  });

  it("validates in order: section, server, password length in code points, confirmation, master", () => {
    expect(validation(open({ selected: new Set() }), tree)?.key).toBe("backup.exportModel.pickServer");
    const vault = open({ masterEnabled: true }, ["vault"]);
    expect(validation(withPassword(vault, "가나다라마바사아자차카"), tree)).toEqual({ key: "backup.exportModel.passwordMin", args: { min: 12 } });
    const korean = withPassword(vault, "가나다라마바사아자차카타");
    expect(validation(korean, tree)?.key).toBe("backup.exportModel.passwordMismatch");
    expect(validation({ ...korean, confirm: korean.password }, tree)?.key).toBe("backup.exportModel.masterRequired");
    expect(validation({ ...korean, confirm: korean.password, master: "m" }, tree)).toBeNull();
    expect(validation(open(), tree)).toBeNull();
  });

  it("sends null server ids while every server is chosen, the remaining ids otherwise", () => {
    expect(exportRequest(open(), tree).serverIds).toBeNull();
    const fewer = open({ selected: new Set(["s1", "s3", "gone"]) });
    expect(exportRequest(fewer, tree)).toEqual({
      sections: ["servers"], serverIds: ["s1", "s3"], vaultAccountIds: null, includeDeviceSettings: false, encrypt: false, password: null, masterPassword: null,
    });
  });

  it("forces encryption for the vault and passes the master password only when it is enabled", () => {
    const state = { ...openState({ sections: ["vault", "settings"], vaultAccountIds: ["a1", "a2"] }, null, tree, true), password: "p", master: "m", includeDevice: true };
    expect(exportRequest(state, tree)).toMatchObject({
      sections: ["settings", "vault"], vaultAccountIds: ["a1", "a2"], includeDeviceSettings: true, encrypt: true, password: "p", masterPassword: "m",
    });
    expect(exportRequest({ ...state, masterEnabled: false }, tree).masterPassword).toBeNull();
    expect(exportRequest(withSection(state, "vault", false), tree)).toMatchObject({ vaultAccountIds: null, encrypt: false, password: null });
  });

  it("shows the server picker unless only the vault with a preset account list is ticked", () => {
    const accounts = openState({ sections: ["vault"], vaultAccountIds: ["a"] }, null, tree, false);
    expect(pickerShown(accounts)).toBe(false);
    expect(pickerShown({ ...accounts, accounts: null })).toBe(true);
    expect(pickerShown(open({}, ["settings", "themes"]))).toBe(false);
  });

  it("arms a vault export without a master password, and a change disarms it", () => {
    const state = openState({ sections: ["vault"] }, null, tree, false);
    expect(needsArming(state)).toBe(true);
    const armed = { ...state, armed: true };
    expect(needsArming(armed)).toBe(false);
    expect(withPassword(armed, "x").armed).toBe(false);
    expect(withSection(armed, "servers", true).armed).toBe(false);
    expect(needsArming({ ...state, masterEnabled: true })).toBe(false);
    expect(withSection({ ...state, master: "m" }, "vault", false).master).toBe("");
  });

  it.each([
    ["/home/u/backups/a.orbackup", "/home/u/backups"],
    ["C:\\Users\\u\\a.orbackup", "C:\\Users\\u"],
    ["C:\\a.orbackup", "C:\\"],
    ["/a.orbackup", "/"],
    ["a.orbackup", "a.orbackup"],
  ])("the folder of %s is %s", (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});
