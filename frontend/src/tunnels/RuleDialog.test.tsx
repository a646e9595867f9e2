import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createFacade } from "../ipc/facade";
import { applyLanguage } from "../i18n";
import type { ForwardRule } from "../serverEditor/forwards";
import type { PolicySnapshot } from "../settings/edit";
import { installFakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { RuleDialog, type RuleDialogProps } from "./RuleDialog";
import { OPEN_POLICY } from "./rules";
import { ServerTunnels } from "./ServerTunnels";

beforeEach(() => applyLanguage("en"));

function dialog(props: Partial<RuleDialogProps> = {}) {
  const submitted: ForwardRule[] = [];
  const checkPort = vi.fn(async () => ({ free: true }));
  render(
    <RuleDialog title="Add tunnel" checkPort={checkPort} onClose={() => undefined}
      onSubmit={async (form) => void submitted.push(form)} {...props} />,
  );
  return { submitted, checkPort, box: screen.getByRole("dialog", { name: "Add tunnel" }) };
}

const press = (name: string | RegExp, scope: HTMLElement = document.body) => act(async () => {
  fireEvent.click(within(scope).getByRole("button", { name }));
  await settle();
});
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("rule dialog", () => {
  it("disables a kind the policy refuses and shows the refusal on a saved rule of that kind at once", async () => {
    const { box, submitted } = dialog({ policy: { ...OPEN_POLICY, allowDynamic: false }, initial: { id: "d", kind: "dynamic", bindPort: 1080 } });
    const dynamic = within(box).getByRole("radio", { name: /Dynamic \(SOCKS\) \(-D\)/ });
    expect((dynamic as HTMLButtonElement).disabled).toBe(true);
    expect(dynamic.dataset.tip).toBe("Admin policy does not allow dynamic (SOCKS) tunnels.");
    expect(within(box).getByRole("alert").textContent).toBe("Admin policy does not allow dynamic (SOCKS) tunnels.");
    await press("Save", box);
    expect(submitted).toEqual([]);
  });

  it.each([
    ["en", "Remote forward", "Server port", "Target port"],
    ["ko", "서버에서 열기", "서버 포트", "대상 포트"],
  ] as const)("starts a new rule as the policy allows and says what it forbids before Save (%s)", async (lang, kind, bindLabel, targetLabel) => {
    applyLanguage(lang);
    const policy = { ...OPEN_POLICY, allowLocal: false, allowedBindPorts: ["8000-8100"], allowedTargetPorts: ["443", "8443"] };
    const { box, submitted } = dialog({ policy });
    expect(within(box).getByRole("radio", { checked: true }).textContent).toContain(kind);
    expect((screen.getByLabelText(bindLabel) as HTMLInputElement).value).toBe("9000");
    expect((screen.getByLabelText(targetLabel) as HTMLInputElement).value).toBe("443");
    expect(within(box).queryAllByRole("alert")).toEqual([]);
    // A port off the policy's list is refused as it is typed, other faults only on Save.
    fireEvent.change(screen.getByLabelText(targetLabel), { target: { value: "80" } });
    expect(within(box).getAllByText(/443, 8443/)).toHaveLength(1);
    fireEvent.change(screen.getByLabelText(targetLabel), { target: { value: "8443" } });
    expect(within(box).queryAllByRole("alert")).toEqual([]);
    await press(lang === "en" ? "Save" : "저장", box);
    expect(submitted).toHaveLength(1);
  });

  it("switches kind keeping name and auto-start, and clears a port check when a field changes", async () => {
    const { box, checkPort, submitted } = dialog();
    type("Name (optional)", "db");
    fireEvent.click(within(box).getByLabelText("Open automatically when connecting to the server"));
    await press("Check port", box);
    expect(checkPort).toHaveBeenCalledWith("127.0.0.1", 5432);
    expect(within(box).getByRole("status").textContent).toBe("Port 5432 is available.");
    type("Local port", "5433");
    expect(within(box).queryByRole("status")).toBeNull();
    fireEvent.click(within(box).getByRole("radio", { name: /Remote forward/ }));
    expect(within(box).queryByRole("button", { name: "Check port" })).toBeNull();
    expect((screen.getByLabelText("Server port") as HTMLInputElement).value).toBe("9000");
    await press("Save", box);
    expect(submitted).toEqual([{ id: expect.any(String), kind: "remote", bindPort: 9000, name: "db", targetHost: "127.0.0.1", targetPort: 8080, autoStart: true }]);
  });

  it("warns on a non-loopback bind and asks before submitting; cancelling returns to the dialog", async () => {
    const { box, submitted } = dialog({ platform: "linux", initial: { id: "a", kind: "local", bindHost: "0.0.0.0", bindPort: 8080, targetHost: "db", targetPort: 80 } });
    expect(within(box).getByRole("note").textContent).toBe("Not a 127.0.0.1 addressOther PCs will be able to connect to this port.");
    await press("Save", box);
    let ask = screen.getByRole("dialog", { name: "Allow other PCs to connect?" });
    expect(ask.textContent).toContain("Opening on 0.0.0.0:8080 lets other PCs on the same network connect through this tunnel.");
    await press("Cancel", ask);
    expect(submitted).toEqual([]);
    await press("Save", box);
    ask = screen.getByRole("dialog", { name: "Allow other PCs to connect?" });
    await press("Open", ask);
    expect(submitted).toEqual([{ id: "a", kind: "local", bindPort: 8080, bindHost: "0.0.0.0", targetHost: "db", targetPort: 80 }]);
  });

  it("shows the validation only after the first submit attempt", async () => {
    const { box } = dialog();
    expect(within(box).queryByRole("alert")).toBeNull();
    await press("Save", box);
    expect(within(box).getByRole("alert").textContent).toBe("Enter the target address as seen from the server.");
    type("Target address (as seen from the server)", "db");
    expect(within(box).queryByRole("alert")).toBeNull();
  });
});

describe("server editor tunnels", () => {
  const RULE: ForwardRule = { id: "r1", kind: "local", bindPort: 8080, targetHost: "db", targetPort: 5432, autoStart: true };
  function tab(rules: readonly ForwardRule[], stored: readonly ForwardRule[] = rules, policy: PolicySnapshot | null = null) {
    const backend = installFakeBackend();
    const changes: (readonly ForwardRule[])[] = [];
    const tree = { groups: [], servers: [{ id: "s1", name: "box", host: "box", port: 22, forwards: stored }, { id: "s2", name: "o", host: "o", port: 22, forwards: [{ ...RULE, id: "x", bindPort: 9000 }] }] };
    render(<ServerTunnels serverId="s1" rules={rules} onRules={(r) => changes.push(r)} api={createFacade()} tree={tree} policy={policy} settings={null} />);
    return { backend, changes };
  }

  it("lists the rules, opens a saved one and shows the outcome with a free port", async () => {
    const { backend } = tab([RULE, { id: "r2", kind: "remote", bindPort: 0, targetPort: 3000 }], [RULE]);
    const table = screen.getByRole("table", { name: "Tunnel rules" });
    const rows = within(table).getAllByRole("row").slice(1).map((r) => [...r.querySelectorAll("td")].slice(0, 5).map((c) => c.textContent));
    expect(rows).toEqual([
      ["8080 → db:5432", "Local forward (-L)", "This PC 127.0.0.1:8080", "Remote db:5432", "Auto"],
      ["0 → 127.0.0.1:3000", "Remote forward (-R)", "Server localhost:0", "This PC 127.0.0.1:3000", ""],
    ]);
    const [first, second] = within(table).getAllByRole("button", { name: "Open" }) as HTMLButtonElement[];
    expect(second!.disabled).toBe(true);
    expect(second!.dataset.tip).toBe("You can open it after saving");
    backend.answer("tunnels:open", { ok: false, code: "portInUse", message: "", suggestPort: 8081 });
    await act(async () => {
      fireEvent.click(first!);
      await settle();
    });
    expect(backend.callsOf("tunnels:open")).toEqual([[{ serverId: "s1", ruleId: "r1" }]]);
    expect(screen.getByRole("alert").textContent).toBe("Another program is using this port (free port: 8081)");
    backend.answer("tunnels:open", { ok: true });
    await act(async () => {
      fireEvent.click(first!);
      await settle();
    });
    expect(screen.getByRole("status").textContent).toBe("Opened: 127.0.0.1:8080");
  });

  it("offers no Open for a saved rule the policy forbids and says why", async () => {
    tab([RULE], [RULE], { active: true, locked: [], tunnels: { allowedTargetPorts: ["80", "443"] } });
    const open = screen.getByRole("button", { name: "Open" }) as HTMLButtonElement;
    const reason = "Admin policy does not allow this target port. Allowed: 80, 443";
    expect(open.disabled).toBe(true);
    expect(open.dataset.tip).toBe(reason);
    expect(screen.getByRole("table", { name: "Tunnel rules" }).textContent).toContain(reason);
  });

  it("edits a rule in the dialog, checking conflicts against the other servers' rules, and deletes one", async () => {
    const { changes } = tab([RULE]);
    await press("Edit 8080 → db:5432");
    const box = screen.getByRole("dialog", { name: "Edit tunnel" });
    type("Local port", "9000");
    await press("Save", box);
    expect(within(box).getByRole("alert").textContent).toBe("Another tunnel uses the same address and port.");
    type("Local port", "9001");
    await press("Save", box);
    expect(changes).toEqual([[{ ...RULE, bindPort: 9001 }]]);
    await press("Delete 8080 → db:5432");
    expect(changes[1]).toEqual([]);
  });

  it("disables the add button at 50 rules", () => {
    tab(Array.from({ length: 50 }, (_, i) => ({ ...RULE, id: `r${i}`, bindPort: 1000 + i })));
    expect((screen.getByRole("button", { name: "+ Tunnel" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
