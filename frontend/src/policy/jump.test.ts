import { globMatch, jumpChainRefused } from "./jump";

describe("the policy's jump hosts", () => {
  it.each([
    ["bastion-*", "BASTION-01", true],
    ["bastion-?", "bastion-12", false],
    ["10.0.[0-1].*", "10.0.1.5", true],
    ["10.0.[0-1].*", "10.0.2.5", false],
    ["a[]", "a[]", true],
    ["a[b", "a[b", true],
    ["jump.example", "jumpXexample", false],
  ])("%s matches %s: %s", (pattern, text, matches) => {
    expect(globMatch(pattern, text)).toBe(matches);
  });

  it.each([
    ["no chain", { allowJump: false }, [], false],
    ["no policy", undefined, ["j1"], false],
    ["jumps off", { allowJump: false }, ["j1"], true],
    ["deeper than the policy", { maxJumpDepth: 1 }, ["j1", "j2"], true],
    ["deeper than four", { maxJumpDepth: 8 }, ["j1", "j2", "j3", "j4", "j5"], true],
    ["a host outside the list", { allowedJumpServers: ["bastion-*"] }, ["bastion-1", "other"], true],
    ["every host in the list", { allowedJumpServers: ["bastion-*", "gw"] }, ["Bastion-1", "GW"], false],
    ["an empty list", { allowedJumpServers: [] }, ["any"], false],
  ] as const)("%s", (_name, jump, hosts, refused) => {
    expect(jumpChainRefused(jump === undefined ? null : { active: true, jump }, hosts)).toBe(refused);
  });
});
