import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ServerTree } from "../frame/catalogue";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { ToastProvider } from "../ui/toast";
import { TunnelStatusChip } from "./StatusChip";
import { serverChoice, TunnelPanel } from "./TunnelPanel";
import { choose, optionsOf } from "../test/choose";

const RULE = { id: "r1", name: "web", kind: "local", bindPort: 8080, targetHost: "127.0.0.1", targetPort: 80, autoStart: true };
const TREE: ServerTree = {
  groups: [],
  servers: [{ id: "s1", name: "box", host: "box.lan", port: 22, forwards: [RULE] }],
};
const tunnel = (extra: Record<string, unknown> = {}) => ({
  tunnelId: "tn-1", serverId: "s1", ruleId: "r1", rule: RULE, origin: "user", state: "listening", via: [], boundHost: "127.0.0.1", boundPort: 8080, ...extra,
});

let h: Harness;

async function mount(overrides: Record<string, unknown> = {}) {
  h = await startedStore({ "servers:load": TREE, ...overrides });
  render(
    <ToastProvider>
      <FrameProvider value={h.store}>
        <TunnelPanel />
        <footer><TunnelStatusChip /></footer>
      </FrameProvider>
    </ToastProvider>,
  );
  await act(() => settle());
}

const emit = (event: string, payload: unknown) => act(async () => {
  h.backend.emit(event, [payload]);
  await settle();
});
const click = (name: string | RegExp, scope: HTMLElement = document.body) => act(async () => {
  fireEvent.click(within(scope).getByRole("button", { name }));
  await settle();
});
const rowOf = (key: string) => document.querySelector<HTMLElement>(`.tunnel-row[data-key="${key}"]`)!;

beforeEach(() => applyLanguage("en"));
afterEach(() => h?.store.dispose());

describe("tunnel panel", () => {
  it("shows a saved rule as closed, remembers a failed open with a free-port offer and opens a temporary copy on the suggested port", async () => {
    await mount({
      "tunnels:open": () => ({ ok: false, code: "portInUse", message: "Port 8080 is already used by another program.", suggestPort: 8081 }),
      "tunnels:checkPort": { free: false, reason: "inUse", suggestPort: 8083 },
    });
    const row = rowOf("saved:s1:r1");
    expect(row.textContent).toContain("Closed");
    expect(row.textContent).toContain("This PC 127.0.0.1:8080 → 127.0.0.1:80");
    await click("Open", row);
    expect(h.backend.callsOf("tunnels:open")).toEqual([[{ serverId: "s1", ruleId: "r1" }]]);
    expect(rowOf("saved:s1:r1").textContent).toContain("Error");
    expect(rowOf("saved:s1:r1").textContent).toContain("Port 8080 is already used by another program.");

    h.backend.answer("tunnels:open", { ok: true, tunnel: tunnel() });
    await click("Use a free port", rowOf("saved:s1:r1"));
    expect(h.backend.callsOf("tunnels:checkPort")).toEqual([["127.0.0.1", 8080]]);
    const { autoStart: _a, ...rest } = RULE;
    expect(h.backend.callsOf("tunnels:open")[1]).toEqual([{ serverId: "s1", rule: { ...rest, id: "r1-tmp", bindPort: 8083 } }]);
    expect(rowOf("saved:s1:r1").textContent).toContain("Closed");
  });

  it("shows a saved rule's tunnel once, with its traffic, and the saved row again once it stops", async () => {
    await mount();
    await emit("tunnels:state", tunnel({ state: "forwarding" }));
    expect(document.querySelectorAll(".tunnel-row")).toHaveLength(1);
    await emit("tunnels:stats", [{ tunnelId: "tn-1", activeConnections: 2, totalConnections: 7, bytesOut: 2048, bytesIn: 153600 }]);
    expect(rowOf("tn-1").textContent).toContain("2 connections · 7 in total · Sent 2KB, received 150KB");
    expect(screen.getByRole("button", { name: "Open Tunnels 1" }).className).not.toContain("status-warn");

    h.backend.answer("tunnels:close", null);
    await click("Close", rowOf("tn-1"));
    expect(h.backend.callsOf("tunnels:close")).toEqual([["tn-1"]]);
    await emit("tunnels:state", tunnel({ state: "stopped" }));
    expect(rowOf("saved:s1:r1").textContent).toContain("Closed");
    expect(screen.queryByRole("button", { name: /^Open Tunnels/ })).toBeNull();
  });

  it("offers a tunnel whose rule is not saved as temporary and saves it as a new rule of the server", async () => {
    let saved: Record<string, unknown> | null = null;
    await mount({ "servers:saveServer": (record: unknown) => ((saved = record as Record<string, unknown>), TREE) });
    await emit("tunnels:state", tunnel({ tunnelId: "tn-2", ruleId: undefined, origin: "temp", rule: { id: "t", kind: "dynamic", bindPort: 1080 }, boundPort: 1080 }));
    const row = rowOf("tn-2");
    expect(row.textContent).toContain("Temporary");
    await click("Save as rule", row);
    const forwards = (saved as { forwards?: { id: string; kind: string }[] } | null)?.forwards ?? [];
    expect(forwards.map((r) => r.kind)).toEqual(["local", "dynamic"]);
    expect(forwards[1]?.id).not.toBe("t");
    expect(h.toasts.map((t) => t.text)).toContain("Saved as a rule");
  });

  it("warns on the status chip while a tunnel needs attention and opens the panel on a click", async () => {
    await mount();
    act(() => h.store.showSidebar("sessions"));
    await emit("tunnels:state", tunnel({ state: "needsInput", error: { code: "needsInput", message: "" } }));
    const chip = screen.getByRole("button", { name: "Open Tunnels 1" });
    expect(chip.className).toContain("status-warn");
    expect(chip.dataset.tip).toBe("1 open tunnel, 1 needs attention. Click to open the tunnel panel");
    expect(rowOf("tn-1").textContent).toContain("A password or host key confirmation is needed. Select Reconnect.");
    await click("Open Tunnels 1");
    expect(h.store.getState().sidebar).toBe("tunnels");
  });

  it("tells how many tunnels stay open when a server's last terminal tab closes", async () => {
    await mount({ "tunnels:list": [tunnel(), tunnel({ tunnelId: "tn-2", ruleId: undefined, origin: "temp", state: "reconnecting" })] });
    let first = "";
    let second = "";
    act(() => {
      first = h.store.openServer("s1")!;
      second = h.store.openServer("s1")!;
    });
    act(() => h.store.removeTabs([first]));
    expect(h.toasts).toEqual([]);
    act(() => h.store.removeTabs([second]));
    expect(h.toasts.map((t) => [t.tone, t.text])).toEqual([["info", "2 tunnels stay open"]]);
  });

  it("opens a temporary tunnel and shows a failed one in the dialog with the free port", async () => {
    await mount({ "tunnels:open": { ok: false, code: "portInUse", message: "", suggestPort: 5433 } });
    await click("Temporary tunnel");
    const dialog = screen.getByRole("dialog", { name: "Temporary tunnel" });
    await click("Open", dialog);
    expect(within(dialog).getByText("Select a server.")).toBeTruthy();
    choose(within(dialog).getByLabelText("Server"), "s1");
    fireEvent.change(within(dialog).getByLabelText("Target address (as seen from the server)"), { target: { value: "db" } });
    await click("Open", dialog);
    expect(h.backend.callsOf("tunnels:open")).toEqual([[{ serverId: "s1", rule: expect.objectContaining({ kind: "local", bindPort: 5432, targetHost: "db" }) }]]);
    expect(within(dialog).getByRole("alert").textContent).toBe("Another program is using this port (Free port: 5433)");
  });

  it("cuts a long server name in the middle in the temporary tunnel's server list", async () => {
    const long = `production-database-${"x".repeat(150)}-primary-eu-west`;
    await mount({ "servers:load": { groups: [], servers: [{ id: "s2", name: long, host: "db.lan", port: 22 }] } });
    await click("Temporary tunnel");
    const option = optionsOf(within(screen.getByRole("dialog", { name: "Temporary tunnel" })).getByLabelText("Server")).find((o) => /db\.lan/.test(o.textContent ?? ""))!;
    expect(option.textContent).toBe(serverChoice(long, "db.lan"));
    expect(option.textContent!.length).toBeLessThanOrEqual(48 + " (db.lan)".length);
    expect(option.textContent).toBe("production-database-xxxxxxxxxxxx…primary-eu-west (db.lan)");
    expect(serverChoice("box", "box.lan")).toBe("box (box.lan)");
  });

  it("offers no quick connection that never connected as a server", async () => {
    const quick = { id: "q1", name: "localhost:40671", host: "localhost", port: 40671, username: "ann", groupId: "g1" };
    await mount({
      "servers:saveGroup": { groups: [{ id: "g1", name: "Quick connect", parentId: null, builtin: "quickConnect" }], servers: TREE.servers },
      "servers:saveServer": { groups: [{ id: "g1", name: "Quick connect", parentId: null }], servers: [...TREE.servers, quick] },
    });
    await act(async () => {
      await h.store.quickConnect("ann@localhost:40671");
      await settle();
    });
    expect(h.store.getState().tree.servers.map((s) => s.id)).toContain("q1");
    await click("Temporary tunnel");
    const options = optionsOf(within(screen.getByRole("dialog", { name: "Temporary tunnel" })).getByLabelText("Server"));
    expect(options.map((o) => o.dataset.value)).toEqual(["", "s1"]);
  });

  it.each([
    ["en", { allowLocal: false }, "Admin policy does not allow local forward tunnels."],
    ["ko", { allowedBindPorts: ["9000-9100"] }, "관리자 정책으로 이 포트는 쓸 수 없습니다. 허용: 9000-9100"],
  ] as const)("offers no Open for a saved rule the policy forbids, and says why (%s)", async (language, tunnels, reason) => {
    await mount({ "policy:get": { active: true, locked: [], tunnels } });
    await act(async () => {
      applyLanguage(language);
      await settle();
    });
    const row = rowOf("saved:s1:r1");
    const open = within(row).getByRole("button", { name: language === "en" ? "Open" : "열기" }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    expect(open.dataset.tip).toBe(reason);
    expect(row.textContent).toContain(reason);
  });

  it("renders in Korean", async () => {
    await mount();
    await act(async () => {
      applyLanguage("ko");
      await settle();
    });
    expect(screen.getByRole("heading", { name: "터널" })).toBeTruthy();
    expect(rowOf("saved:s1:r1").textContent).toContain("닫힘");
    expect(rowOf("saved:s1:r1").textContent).toContain("내 PC 127.0.0.1:8080 → 127.0.0.1:80");
  });
});
