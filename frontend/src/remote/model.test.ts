import {
  bannerOf, clipboardDecision, clipboardRule, failurePanel, nextLastStep, progressSteps, RDP_CLIPBOARD_MAX_BYTES, readState,
  tabStateOf, vncOptions, type RemoteState,
} from "./model";

const rec = (state: RemoteState["state"], more: Partial<RemoteState> = {}): RemoteState => ({ sessionId: "s", state, ...more });

describe("session states", () => {
  it.each([
    ["connected", "connected"], ["closed", "closed"], ["failed", "error"], ["tunnel", "connecting"], ["reconnecting", "connecting"],
    [undefined, "connecting"],
  ] as const)("%s reads as the tab state %s", (state, tab) => {
    expect(tabStateOf(state)).toBe(tab);
  });

  it("reads a record and refuses what is not one", () => {
    expect(readState({ sessionId: "a", state: "connected", code: 5, desktop: { width: 10, height: 20 }, encrypted: false })).toEqual({
      sessionId: "a", state: "connected", desktop: { width: 10, height: 20 }, encrypted: false,
    });
    expect(readState({ sessionId: "a", state: "sleeping" })).toBeNull();
    expect(readState(null)).toBeNull();
  });
});

describe("progress steps", () => {
  const marks = (r: RemoteState | null, last: Parameters<typeof progressSteps>[1], tunnel = false) =>
    progressSteps(r, last, tunnel).map((s) => `${s.step}:${s.mark}`).join(" ");

  it.each([
    ["no state yet", null, null, false, "connecting:active security:todo authenticating:todo connected:todo"],
    ["security running", rec("security"), "security", false, "connecting:done security:active authenticating:todo connected:todo"],
    ["connected", rec("connected"), "authenticating", false, "connecting:done security:done authenticating:done connected:done"],
    ["reconnecting", rec("reconnecting"), "authenticating", false, "connecting:active security:todo authenticating:todo connected:todo"],
    ["sign-in failed", rec("failed", { code: "authFailed" }), "authenticating", false,
      "connecting:done security:done authenticating:failed connected:todo"],
    ["tunnel shown", rec("tunnel"), "tunnel", true, "connecting:done tunnel:active security:todo authenticating:todo connected:todo"],
  ] as const)("%s", (_name, r, last, tunnel, want) => {
    expect(marks(r, last, tunnel)).toBe(want);
  });

  it.each([
    ["tunnelFailed", true, "tunnel"], ["tunnelFailed", false, "connecting"], ["tls", false, "security"],
    ["nlaRequired", false, "security"], ["passwordExpired", false, "authenticating"], ["refused", false, "connecting"],
  ])("a failure %s (tunnel shown: %s) marks the step %s", (code, tunnel, step) => {
    expect(nextLastStep("security", rec("failed", { code }), tunnel)).toBe(step);
  });

  it("keeps the furthest step through connected and reconnecting records", () => {
    expect(nextLastStep("authenticating", rec("connected"), false)).toBe("authenticating");
    expect(nextLastStep("authenticating", rec("reconnecting"), false)).toBe("authenticating");
    expect(nextLastStep(null, rec("security"), false)).toBe("security");
  });
});

describe("failure panel", () => {
  it.each([
    ["VNC authFailed offers the password again", rec("failed", { code: "authFailed", message: "bad" }), false,
      { title: "remote.remoteModel.failWrongPassword", detail: "common.prompts.vncPasswordNote", detailKey: true, actions: ["password", "retry"] }],
    ["RDP authFailed uses its own row and message", rec("failed", { code: "authFailed", message: " denied " }), true,
      { title: "remote.remoteModel.failRdpAuthFailed", detail: "denied", actions: ["password", "retry"] }],
    ["RDP authFailed without a message gives the domain hint", rec("failed", { code: "authFailed" }), true,
      { title: "remote.remoteModel.failRdpAuthFailed", detail: "remote.remoteModel.failRdpDomainHint", detailKey: true, actions: ["password", "retry"] }],
    ["RDP io falls back to the common row and offers an external viewer", rec("failed", { code: "io" }), true,
      { title: "remote.remoteModel.failIoClosed", actions: ["retry", "external"] }],
    ["VNC io offers no external viewer", rec("failed", { code: "io" }), false, { title: "remote.remoteModel.failIoClosed", actions: ["retry"] }],
    ["policy has no action", rec("failed", { code: "policy", message: "No." }), false,
      { title: "remote.remoteModel.failPolicyBlocked", detail: "No.", actions: [] }],
    ["vault locked", rec("failed", { code: "vaultLocked" }), false,
      { title: "remote.remoteModel.failVaultLocked", detail: "remote.remoteModel.failVaultLockedDetail", detailKey: true, actions: ["unlock", "retry"] }],
    ["an unknown code when closed", rec("closed", { code: "weird" }), false, { title: "remote.remoteModel.failClosed", actions: ["retry"] }],
    ["an unknown code when failed", rec("failed", { code: "weird" }), false, { title: "remote.remoteModel.failFailed", actions: ["retry"] }],
    ["RDP closed without code", rec("closed"), true, { title: "remote.remoteModel.failClosed", actions: ["retry"] }],
  ])("%s", (_name, r, rdp, want) => {
    expect(failurePanel(r, null, rdp)).toEqual(want);
  });

  it("offers the server's user name, not a password, when an RDP login has none", () => {
    const missing = rec("failed", { code: "needsPassword", message: "No user." });
    expect(failurePanel(missing, null, true, true)).toEqual({ title: "remote.remoteModel.failNeedsUser", detail: "No user.", actions: ["editUser"] });
    expect(failurePanel(missing, null, true, false)?.actions).toEqual(["password", "retry"]);
    expect(failurePanel(missing, null, false, true)?.actions).toEqual(["password", "retry"]);
  });

  it("shows an error text of the view with a retry, and nothing while the session is fine", () => {
    expect(failurePanel(null, "Server not found.", false)).toEqual({ title: "Server not found.", titleText: true, actions: ["retry"] });
    expect(failurePanel(rec("connecting"), null, false)).toBeNull();
  });
});

describe("clipboard", () => {
  it.each([
    ["off", "text", { mode: "off", lock: "policy" }],
    [undefined, "off", { mode: "off", lock: "server" }],
    [undefined, "inherit", { mode: "text", lock: null }],
  ])("policy %s and server %s", (policy, serverValue, want) => {
    expect(clipboardRule(policy, serverValue)).toEqual(want);
  });

  it.each([
    ["exactly 1,000,000 characters", "a".repeat(1_000_000), { forced: false, lastSent: null }, "send"],
    ["one character more", "a".repeat(1_000_001), { forced: true, lastSent: null }, "skip"],
    ["empty", "", { forced: true, lastSent: null }, "skip"],
    ["the text sent last", "x", { forced: false, lastSent: "x" }, "skip"],
    ["the text sent last, forced", "x", { forced: true, lastSent: "x" }, "send"],
    ["1,048,576 UTF-8 bytes", "한".repeat(349_525) + "a", { forced: true, lastSent: null, maxBytes: RDP_CLIPBOARD_MAX_BYTES }, "send"],
    ["one UTF-8 byte more", "한".repeat(349_525) + "ab", { forced: true, lastSent: null, maxBytes: RDP_CLIPBOARD_MAX_BYTES }, "tooLarge"],
  ])("%s", (_name, text, options, want) => {
    expect(clipboardDecision(text, options)).toBe(want);
  });
});

describe("banners", () => {
  it.each([
    ["an unencrypted VNC link", rec("connected", { encrypted: false }), false, "10.0.0.5", false, "unencrypted"],
    ["a plain hop behind SSH", rec("connected", { viaName: "jump" }), false, "10.0.0.5", true, "tunnelPlain"],
    ["a hop to the jump host's own loopback", rec("connected"), false, " LOCALHOST ", true, null],
    ["a hop to 127.0.0.2", rec("connected"), false, "127.0.0.2", true, null],
    ["an end-to-end encrypted hop", rec("connected", { security: "vencrypt" }), false, "10.0.0.5", true, null],
    ["an RDP monitor notice", rec("connected", { notice: "monitors-policy" }), true, "h", false, "monitors-policy"],
    ["a session not yet connected", rec("security", { encrypted: false }), false, "h", false, null],
  ])("%s", (_name, r, rdp, host, viaSsh, want) => {
    expect(bannerOf(r, rdp, host, viaSsh)?.id ?? null).toBe(want);
  });
});

it("reads VNC options with their defaults and limits", () => {
  expect(vncOptions({ quality: 12.4, compression: -1, viewOnly: "yes", clipboard: "x", shared: false, resize: "dynamic" })).toEqual({
    quality: 9, compression: 0, viewOnly: false, clipboard: "inherit", shared: false, resize: "dynamic",
  });
  expect(vncOptions(undefined)).toMatchObject({ quality: 6, compression: 2, shared: true, resize: "fit" });
});
