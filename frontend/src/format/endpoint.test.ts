import { accountEndpoint, endpoint, serverEndpoint } from "./endpoint";

describe("endpoints", () => {
  it.each([
    ["web", 22, 22, "web"],
    ["web", 2222, 22, "web:2222"],
    ["web", undefined, 22, "web"],
    ["::1", 2222, 22, "[::1]:2222"],
    ["::1", 22, 22, "::1"],
    ["[::1]", 2222, 22, "[::1]:2222"],
    ["10.0.0.5", 3389, 3389, "10.0.0.5"],
    ["10.0.0.5", 22, 3389, "10.0.0.5:22"],
  ])("%s port %s (standard %s) reads %s", (host, port, standard, text) => {
    expect(endpoint(host, port, standard)).toBe(text);
  });

  it("takes the standard port from the protocol, and names the account", () => {
    expect(serverEndpoint({ host: "h", port: 5900, protocol: "vnc" })).toBe("h");
    expect(serverEndpoint({ host: "h", port: 22, protocol: "rdp" })).toBe("h:22");
    expect(serverEndpoint({ host: "h", port: 22471, protocol: "" })).toBe("h:22471");
    expect(accountEndpoint("u", "127.0.0.1", 22471)).toBe("u@127.0.0.1:22471");
    expect(accountEndpoint("", "h", 22)).toBe("h");
  });
});
