import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import type { CatalogueServer } from "../frame/catalogue";
import { actionHandler, registerAction } from "../frame/registrations";
import { ApiCallError } from "../ipc/request";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { ExternalViewerHost, externalNotes, viewerLabel } from "./external";

const t = (key: string, args?: Record<string, string | number>) => (args ? `${key} ${JSON.stringify(args)}` : key);

describe("external viewer notes", () => {
  const vnc: CatalogueServer = { id: "v", name: "Desk", host: "h", port: 5900, protocol: "vnc" };
  const rdpVia: CatalogueServer = { id: "r", name: "Win", host: "h", port: 3389, protocol: "rdp", via: { serverId: "s1" } };
  const cases: [string, CatalogueServer, unknown, Record<string, unknown>, string | null, boolean, string][] = [
    ["nothing set", vnc, null, {}, null, false, "remote.external.passwordAsk"],
    ["viewers forbidden", rdpVia, { remoteDesktop: { externalViewer: false, allowRdp: false } }, {}, "remote.external.policyBlocked", false, "remote.external.passwordAsk"],
    ["protocol forbidden", rdpVia, { remoteDesktop: { allowRdp: false } }, {}, 'remote.external.protocolBlocked {"protocol":"RDP"}', false, "remote.external.passwordAsk"],
    ["temporary ports off", rdpVia, null, { externalTunnel: false }, "remote.external.needsTempPort", false, "remote.external.passwordAsk"],
    ["through ssh", rdpVia, null, { externalPassword: "auto" }, null, true, "remote.external.passwordPassMstsc"],
    ["vnc password", vnc, null, { externalPassword: "auto" }, null, false, "remote.external.passwordPass"],
    ["blank via is direct", { ...vnc, via: { serverId: "" } }, null, { externalTunnel: false }, null, false, "remote.external.passwordAsk"],
  ];
  it.each(cases)("%s", (_, server, policy, remote, blocked, tempPort, password) => {
    expect(externalNotes(server, policy, { remote }, t)).toEqual({ blocked, tempPort, password });
  });

  it("labels viewers by the front end's name, the service's in brackets when it differs", () => {
    expect(viewerLabel({ id: "tigervnc", name: "TigerVNC", path: "" }, t)).toBe("TigerVNC");
    expect(viewerLabel({ id: "mstsc", name: "Remote Desktop Connection", path: "" }, t)).toBe(
      "remote.remoteModel.viewerMstsc (Remote Desktop Connection)",
    );
    expect(viewerLabel({ id: "other", name: "Other", path: "" }, t)).toBe("Other");
  });
});

describe("external viewer dialog", () => {
  let h: Harness;
  let view: ReturnType<typeof render> | null = null;
  afterEach(() => {
    view?.unmount();
    view = null;
  });

  async function mount(overrides: Record<string, unknown>) {
    h = await startedStore({
      "servers:load": { groups: [], servers: [{ id: "r1", name: "Win", host: "rdp.test", port: 3389, protocol: "rdp" }] },
      "remote:externalViewers": [{ id: "freerdp", name: "FreeRDP", path: "/usr/bin/xfreerdp", protocols: ["rdp"] }],
      ...overrides,
    });
    view = render(<FrameProvider value={h.store}><ExternalViewerHost /></FrameProvider>);
    await act(() => settle());
    await act(async () => {
      actionHandler("remote.openExternal")?.("r1");
      await settle();
    });
  }
  const openButton = () => screen.getByRole("button", { name: "Open" }) as HTMLButtonElement;

  it("lists the viewers, opens the chosen one and closes with a toast", async () => {
    await mount({ "remote:openExternal": { ok: true } });
    expect(screen.getByText("/usr/bin/xfreerdp")).toBeTruthy();
    await act(async () => {
      fireEvent.click(openButton());
      await settle();
    });
    expect(h.backend.callsOf("remote:openExternal")).toEqual([["r1", "freerdp"]]);
    expect(h.toasts.map((x) => x.text)).toContain("Opened with FreeRDP.");
    expect(screen.queryByText("/usr/bin/xfreerdp")).toBeNull();
  });

  it("keeps a refusal in the dialog", async () => {
    await mount({ "remote:openExternal": { ok: false, message: "Admin policy blocks RDP connections." } });
    await act(async () => {
      fireEvent.click(openButton());
      await settle();
    });
    expect(screen.getByRole("alert").textContent).toBe("Admin policy blocks RDP connections.");
  });

  it("unlocks a locked vault and tries once more", async () => {
    let calls = 0;
    await mount({
      "remote:openExternal": () => {
        calls++;
        if (calls === 1) throw new ApiCallError("The vault is locked.", { code: "failed", detail: "vault_locked" });
        return { ok: true };
      },
    });
    let asked = 0;
    const off = registerAction("vault.requestUnlock", async () => { asked++; return true; });
    await act(async () => {
      fireEvent.click(openButton());
      await settle();
    });
    off();
    expect(asked).toBe(1);
    expect(calls).toBe(2);
    expect(h.toasts.map((x) => x.text)).toContain("Opened with FreeRDP.");
  });

  it("warns when no viewer is installed", async () => {
    await mount({ "remote:externalViewers": [] });
    expect(screen.getByRole("alert").textContent).toBe("No RDP viewer was found. Install FreeRDP (xfreerdp).");
    expect(openButton().disabled).toBe(true);
  });
});
