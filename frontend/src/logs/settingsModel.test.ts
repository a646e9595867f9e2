import { loggingValues, syslogValues, withProtocol } from "./settingsModel";

describe("logging and syslog values shown", () => {
  it("shows the back end's defaults for a missing section", () => {
    expect(loggingValues({})).toEqual({
      enabled: true, level: "basic", retentionDays: 90, dir: "", hashChain: true, chainMode: "hmac", anchorEvery: 100, anchorDir: "",
    });
    expect(syslogValues(null)).toMatchObject({ enabled: false, protocol: "udp", port: 514, facility: 16, tlsVerify: true });
  });

  it.each([
    ["level is case-sensitive", { level: "Detailed" }, { level: "basic" }],
    ["unknown chain mode", { chainMode: "sha512" }, { chainMode: "hmac" }],
    ["anchor count out of range", { anchorEvery: 100001 }, { anchorEvery: 100 }],
    ["retention 0 keeps for ever", { retentionDays: 0 }, { retentionDays: 0 }],
    ["retention out of range", { retentionDays: 3651 }, { retentionDays: 90 }],
  ])("logging: %s", (_name, stored, expected) => {
    expect(loggingValues({ logging: stored })).toMatchObject(expected);
  });

  it.each([
    ["tls without a port", { protocol: "tls" }, { protocol: "tls", port: 6514 }],
    ["protocol is case-sensitive", { protocol: "TLS" }, { protocol: "udp", port: 514 }],
    ["facility out of range", { facility: 24 }, { facility: 16 }],
  ])("syslog: %s", (_name, stored, expected) => {
    expect(syslogValues({ syslog: stored })).toMatchObject(expected);
  });

  it("moves a default port with the protocol and keeps a chosen one", () => {
    expect(withProtocol({ syslog: { host: "h" } }, "tls").syslog).toEqual({ host: "h", protocol: "tls", port: 6514 });
    expect(withProtocol({ syslog: { protocol: "tls", port: 6514 } }, "tcp").syslog).toMatchObject({ port: 514 });
    expect(withProtocol({ syslog: { port: 1514 } }, "tls").syslog).toMatchObject({ port: 1514 });
  });
});
