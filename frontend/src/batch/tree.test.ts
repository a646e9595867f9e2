import { describe, expect, it } from "vitest";
import type { ServerTree } from "../frame/catalogue";
import { parseFilter } from "./filter";
import { buildTree, groupPath, tickOf, viaText } from "./tree";

const TREE: ServerTree = {
  groups: [
    { id: "g-prod", name: "Prod", parentId: null, order: 1 },
    { id: "g-web", name: "Web", parentId: "g-prod", order: 0 },
    { id: "g-a", name: "A", parentId: null, order: 0 },
    { id: "loop1", name: "L1", parentId: "loop2" },
    { id: "loop2", name: "L2", parentId: "loop1" },
  ],
  servers: [
    { id: "w2", name: "web-b", host: "10.0.0.2", port: 22, groupId: "g-web", tags: ["role=web"] },
    { id: "w1", name: "web-a", host: "10.0.0.1", port: 22, groupId: "g-web", environment: "prod" },
    { id: "p1", name: "db", host: "10.0.1.1", port: 22, groupId: "g-prod", via: { serverId: "j1" } },
    { id: "j1", name: "", host: "jump.example", port: 22, via: { serverId: "j0" } },
    { id: "j0", name: "edge", host: "edge.example", port: 22 },
    { id: "a1", name: "alone", host: "a", port: 22, groupId: "g-a" },
  ],
};

describe("buildTree", () => {
  it("lists groups before servers in order, with each group's shown ids, own servers first", () => {
    const tree = buildTree(TREE, parseFilter(""), "en");
    expect(tree.groups.map((g) => g.group.name)).toEqual(["A", "Prod"]);
    const prod = tree.groups[1]!;
    expect(prod.groups.map((g) => g.group.name)).toEqual(["Web"]);
    expect(prod.ids).toEqual(["p1", "w1", "w2"]);
    expect(tree.servers.map((s) => s.id)).toEqual(["j1", "j0"]);
  });

  it("shows only groups with a shown server, and everything for an invalid filter", () => {
    const tree = buildTree(TREE, parseFilter("group=prod/web AND NOT env=prod"), "en");
    expect(tree.ids).toEqual(["w2"]);
    expect(buildTree(TREE, parseFilter("env=prod )"), "en").ids.length).toBe(6);
  });

  it("stops a group path at a repeated group and names jump hosts first hop first", () => {
    expect(groupPath(TREE.groups, "g-web")).toBe("Prod/Web");
    expect(groupPath(TREE.groups, "loop1")).toBe("L2/L1");
    expect(viaText(TREE.servers, TREE.servers[2]!)).toBe("edge → jump.example");
    expect(viaText(TREE.servers, TREE.servers[0]!)).toBeNull();
  });

  it("ticks a group fully, partly or not", () => {
    expect([tickOf(["a", "b"], new Set(["a", "b"])), tickOf(["a", "b"], new Set(["b"])), tickOf(["a"], new Set())]).toEqual(["all", "some", "none"]);
  });
});
