import { act, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import type { FrameStore } from "../frame/store";
import { registerSettingsSection } from "../settings/SettingsContext";
import type { FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { LOGGING_SECTIONS } from "./LoggingSettings";
import { choose } from "../test/choose";

let backend: FakeBackend;
let store: FrameStore;
let removers: (() => void)[] = [];

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  removers = LOGGING_SECTIONS.map(([groupKey, Component]) => registerSettingsSection({ category: "logging", groupKey, Component }));
});

afterEach(() => {
  removers.forEach((r) => r());
});

const KEY = { exists: true, id: "k-7", created: "2026-01-02T03:04:05Z", pending: null, retired: 1, available: true };

async function openLoggingPage(top: Record<string, unknown> = {}, answers: Record<string, unknown> = {}) {
  const page = await openSettingsPage("logging", {
    "settings:load": { ui: { language: "en" }, ...top },
    "logs:keyInfo": KEY,
    ...answers,
  });
  ({ backend, store } = page);
  return page.dialog;
}

const row = settingRow;
const click = async (element: Element) => {
  fireEvent.click(element);
  await act(() => settle());
};
const saved = (dialog: HTMLElement) => saveSettings<Record<string, Record<string, unknown>>>({ backend, dialog });

describe("audit log settings", () => {
  it("shows the defaults and saves the changed values", async () => {
    const dialog = await openLoggingPage();
    expect((within(row("logging.enabled")).getByRole("switch") as HTMLInputElement).checked).toBe(true);
    expect((within(row("logging.level")).getByRole("combobox") as HTMLSelectElement).value).toBe("basic");
    expect((within(row("logging.retentionDays")).getByRole("spinbutton") as HTMLInputElement).value).toBe("90");

    choose(within(row("logging.level")).getByRole("combobox"), "detailed");
    const days = within(row("logging.retentionDays")).getByRole("spinbutton");
    fireEvent.change(days, { target: { value: "5000" } });
    fireEvent.blur(days);
    choose(within(row("logging.chainMode")).getByRole("combobox"), "sha256");
    const every = within(row("logging.anchors")).getByRole("spinbutton");
    fireEvent.change(every, { target: { value: "250" } });
    fireEvent.keyDown(every, { key: "Enter" });
    await act(() => settle());
    expect((await saved(dialog)).logging).toEqual({ level: "detailed", retentionDays: 3650, chainMode: "sha256", anchorEvery: 250 });
  });

  it("chooses and resets the log and anchor folders", async () => {
    const dialog = await openLoggingPage({ logging: { dir: "/var/audit" } }, {
      "settings:chooseLogs": null,
      "logs:chooseAnchorFolder": "/mnt/share/anchors",
    });
    expect(within(row("logging.dir")).getByText("/var/audit")).toBeTruthy();
    await click(within(row("logging.dir")).getByRole("button", { name: "Change" }));
    expect(within(row("logging.dir")).getByText("/var/audit")).toBeTruthy();
    await click(within(row("logging.dir")).getByRole("button", { name: "Default" }));
    expect(within(row("logging.dir")).getByText("(default: logs in the data folder)")).toBeTruthy();
    await click(within(row("logging.anchors")).getByRole("button", { name: "Change" }));
    expect((await saved(dialog)).logging).toEqual({ dir: "", anchorDir: "/mnt/share/anchors" });
  });

  it("locks a row that the administrator policy pins", async () => {
    await openLoggingPage({}, { "policy:get": { active: true, locked: ["logging.enabled"], message: "Audit is mandatory" } });
    expect(within(row("logging.enabled")).getByText("Admin policy")).toBeTruthy();
    expect((row("logging.enabled").querySelector("fieldset") as HTMLFieldSetElement).disabled).toBe(true);
    expect((row("logging.level").querySelector("fieldset") as HTMLFieldSetElement).disabled).toBe(false);
  });

  it("shows the log key and exports it", async () => {
    await openLoggingPage({}, { "logs:exportKey": { path: "/home/u/varnhelm-log-key-k-7.json" } });
    expect(within(row("logging.key")).getByText(/^Key k-7, created 2026-01-02/)).toBeTruthy();
    expect(within(row("logging.key")).getByText("1 former key kept for verification")).toBeTruthy();
    await click(within(row("logging.key")).getByRole("button", { name: "Export key…" }));
    expect(within(row("logging.key")).getByText("Log key saved: /home/u/varnhelm-log-key-k-7.json")).toBeTruthy();
  });

  it("offers no key export before a key exists", async () => {
    await openLoggingPage({}, { "logs:keyInfo": { exists: false, id: null, created: null, pending: null, retired: 0, available: false } });
    expect(within(row("logging.key")).getByText(/No log key yet/)).toBeTruthy();
    expect(within(row("logging.key")).getByText(/secret store is not available/)).toBeTruthy();
    expect((within(row("logging.key")).getByRole("button", { name: "Export key…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("verifies the whole log from the settings", async () => {
    await openLoggingPage({}, { "logs:verify": { ok: true, lines: 120, broken: 0, unchained: 0, firstBroken: null, days: [] } });
    await click(within(row("logging.chain")).getByRole("button", { name: "Verify now" }));
    expect(backend.callsOf("logs:verify")).toEqual([[{}]]);
    expect(within(row("logging.chain")).getByText("Verified 120 lines. The chain is intact.")).toBeTruthy();
  });

  it("says how many events an intact chain records as lost", async () => {
    await openLoggingPage({}, { "logs:verify": { ok: true, lines: 120, broken: 0, unchained: 0, lost: 21, repaired: 0, firstBroken: null, days: [] } });
    await click(within(row("logging.chain")).getByRole("button", { name: "Verify now" }));
    expect(within(row("logging.chain")).getByText(
      "Verified 120 lines. The chain is intact. 21 audit events could not be written; the log records each gap.")).toBeTruthy();
  });

  it("opens the log viewer and closes the settings", async () => {
    await openLoggingPage({}, { "windows:focusSingleton": null });
    await click(within(row("logging.viewer")).getByRole("button", { name: "Open the log viewer" }));
    expect(store.getState().settingsPage).toBeNull();
    expect(store.getState().layout.tabs.map((t) => t.kind)).toEqual(["logs"]);
  });
});

describe("syslog settings", () => {
  it("edits the server and moves the default port with the protocol", async () => {
    const dialog = await openLoggingPage();
    const r = within(row("syslog.server"));
    const host = r.getByRole("textbox", { name: "Host" });
    fireEvent.change(host, { target: { value: " logs.example.net " } });
    fireEvent.blur(host);
    choose(r.getByRole("combobox", { name: "Protocol" }), "tls");
    await act(() => settle());
    expect((r.getByRole("spinbutton", { name: "Port" }) as HTMLInputElement).value).toBe("6514");
    choose(r.getByRole("combobox", { name: "Facility" }), "20");
    await click(within(row("syslog.enabled")).getByRole("switch"));
    expect((await saved(dialog)).syslog).toEqual({ host: "logs.example.net", protocol: "tls", port: 6514, facility: 20, enabled: true });
  });

  it("keeps the TLS files inert unless the protocol is TLS, and chooses them by kind", async () => {
    const dialog = await openLoggingPage({ syslog: { protocol: "tls", host: "h" } }, {
      "logs:chooseCertFile": (kind: unknown) => `/etc/pki/${String(kind)}.pem`,
    });
    const tls = within(row("syslog.tls"));
    await click(tls.getAllByRole("button", { name: "Change" })[0]!);
    await click(tls.getAllByRole("button", { name: "Change" })[2]!);
    expect(backend.callsOf("logs:chooseCertFile")).toEqual([["ca"], ["key"]]);
    expect((await saved(dialog)).syslog).toMatchObject({ caFile: "/etc/pki/ca.pem", clientKeyFile: "/etc/pki/key.pem" });

    choose(within(row("syslog.server")).getByRole("combobox", { name: "Protocol" }), "udp");
    await act(() => settle());
    expect((row("syslog.tls").querySelector(".logs-settings-fieldset") as HTMLFieldSetElement).disabled).toBe(true);
  });

  it("stores the key passphrase in the back end, clears the field and marks the draft", async () => {
    const dialog = await openLoggingPage({}, { "logs:setSyslogPassphrase": null });
    const r = within(row("syslog.passphrase"));
    expect(r.getByText("No passphrase stored.")).toBeTruthy();
    const field = r.getByLabelText("Passphrase") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "s3cret" } });
    await click(r.getByRole("button", { name: "Store passphrase" }));
    expect(backend.callsOf("logs:setSyslogPassphrase")).toEqual([["s3cret"]]);
    expect(field.value).toBe("");
    expect(r.getByText("A passphrase is stored.")).toBeTruthy();
    expect((await saved(dialog)).syslog).toEqual({ clientKeyHasPassphrase: true });
    // The secret itself never travels in the settings document.
    expect(JSON.stringify(backend.callsOf("settings:save"))).not.toContain("s3cret");
  });

  it("keeps the draft unmarked when storing the passphrase fails", async () => {
    await openLoggingPage({}, {
      "logs:setSyslogPassphrase": () => { throw { code: "failed", message: "The secret store is locked." }; },
    });
    const r = within(row("syslog.passphrase"));
    fireEvent.change(r.getByLabelText("Passphrase"), { target: { value: "x" } });
    await click(r.getByRole("button", { name: "Store passphrase" }));
    expect(r.getByText(/The secret store is locked\./)).toBeTruthy();
    expect(r.getByText("No passphrase stored.")).toBeTruthy();
  });

  it("tests the values shown, saved or not, and reports the outcome", async () => {
    await openLoggingPage({ syslog: { host: "old", protocol: "tcp", port: 1514 } }, {
      "logs:testSyslog": (section: unknown) => ((section as { host?: string }).host === "new"
        ? { ok: false, message: "Connection refused", target: "new:1514", elapsedMs: 3 }
        : { ok: true, message: "", target: "old:1514", elapsedMs: 12 }),
    });
    const test = () => within(row("syslog.test")).getByRole("button", { name: "Send a test message" });
    await click(test());
    expect(within(row("syslog.test")).getByText("Delivered to old:1514 in 12 ms.")).toBeTruthy();
    fireEvent.change(within(row("syslog.server")).getByRole("textbox", { name: "Host" }), { target: { value: "new" } });
    await click(test());
    expect(backend.callsOf("logs:testSyslog").at(-1)?.[0]).toMatchObject({ host: "new", protocol: "tcp", port: 1514 });
    expect(within(row("syslog.test")).getByText("Failed (new:1514): Connection refused")).toBeTruthy();
  });
});
