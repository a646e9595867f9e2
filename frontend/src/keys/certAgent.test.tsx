import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { applyLanguage } from "../i18n";
import { createFacade, type Facade } from "../ipc/facade";
import { setup } from "../serverEditor/editorHarness";
import type { PolicySnapshot } from "../settings/edit";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle, startedStore } from "../test/frameHarness";
import { FrameProvider } from "../frame/FrameContext";
import { AuthNotices } from "./AuthNotices";
import { CertificatePanel } from "./CertificatePanel";
import { SignInExtras, type SignInChange } from "./SignInExtras";
import { choose, optionsOf } from "../test/choose";
import { enter } from "../test/choose";

let backend: FakeBackend;
let api: Facade;

beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  api = createFacade();
});

const NOW = 1_750_000_000;
const button = (name: string | RegExp, scope: HTMLElement = document.body) => within(scope).getByRole("button", { name }) as HTMLButtonElement;
const press = async (element: HTMLElement) => {
  await act(async () => {
    fireEvent.click(element);
    await settle();
  });
};
const typeIn = (label: string, value: string) => enter(screen.getByLabelText(label), value);

describe("certificate panel", () => {
  it("shows the certificate's state and line, and detaches it", async () => {
    const replies = [{ ok: false, code: "locked", message: "The vault is locked." }, { ok: true, account: {} }];
    backend.on("certs:detach", () => replies.shift());
    const onChanged = vi.fn();
    const { rerender } = render(
      <CertificatePanel api={api} accountId="k1" now={NOW} onChanged={onChanged}
        cert={{ keyId: "alice", serial: 7, principals: [], validAfter: NOW - 10, validBefore: NOW + 604_800 }} />,
    );
    expect(screen.getByText("Expires soon")).toBeTruthy();
    expect(screen.getByText("alice · serial 7 · principals all")).toBeTruthy();
    expect(screen.getByText(/^\d{4}-\d\d-\d\d \d\d:\d\d ~ \d{4}-\d\d-\d\d \d\d:\d\d$/)).toBeTruthy();

    await press(button("Detach"));
    expect(backend.callsOf("certs:detach")).toEqual([["k1"]]);
    expect(screen.getByRole("alert").textContent).toBe("The vault is locked.");
    expect(onChanged).not.toHaveBeenCalled();
    await press(button("Detach"));
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alert")).toBeNull();

    rerender(<CertificatePanel api={api} accountId="k1" now={NOW} onChanged={onChanged}
      cert={{ keyId: "bob", serial: 1, principals: ["root", "ops"], validAfter: NOW - 10, validBefore: null }} />);
    expect(screen.getByText("Valid")).toBeTruthy();
    expect(screen.getByText(/ ~ No expiry$/)).toBeTruthy();
    expect(screen.getByText("bob · serial 1 · principals root, ops")).toBeTruthy();
  });

  it("checks the path before pasted text, lists warnings, holds Attach on a mismatch and attaches the current inputs", async () => {
    const checks = [
      { ok: true, cert: { keyId: "alice", serial: 3, principals: ["root"] }, warnings: ["This certificate does not match the key of this account.", "Expires in 2 days"], matchesKey: false },
      { ok: true, cert: { keyId: "alice", serial: 4, principals: ["root"] }, warnings: [] },
    ];
    backend.on("certs:inspect", () => checks.shift());
    const attaches = [{ ok: false, code: "invalid", message: "This is not a certificate file." }, { ok: true, account: {} }];
    backend.on("certs:attach", () => attaches.shift());
    const onChanged = vi.fn();
    render(<CertificatePanel api={api} accountId="k1" now={NOW} onChanged={onChanged} />);
    expect(screen.getByText("No certificate")).toBeTruthy();
    await press(button("Attach certificate"));

    await press(button("OK"));
    expect(screen.getByRole("alert").textContent).toBe("Enter the path or contents of the certificate file.");
    expect(backend.callsOf("certs:inspect")).toEqual([]);

    typeIn("Certificate file path", " ~/.ssh/id_ed25519-cert.pub ");
    typeIn("Or paste the contents", "ssh-ed25519-cert-v01@openssh.com AAAA");
    await press(button("OK"));
    expect(backend.callsOf("certs:inspect")[0]).toEqual([{ source: { path: "~/.ssh/id_ed25519-cert.pub" }, accountId: "k1" }]);
    const check = screen.getByTestId("cert-check");
    expect([...check.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "alice · serial 3 · principals root",
      "This certificate does not belong to this key.",
      "This certificate does not match the key of this account.",
      "Expires in 2 days",
    ]);
    expect(button("Attach").disabled).toBe(true);

    await press(button("OK"));
    expect(button("Attach").disabled).toBe(false);
    typeIn("Certificate file path", "");
    await press(button("Attach"));
    expect(backend.callsOf("certs:attach")[0]).toEqual([{ accountId: "k1", source: { text: "ssh-ed25519-cert-v01@openssh.com AAAA" } }]);
    expect(screen.getByRole("alert").textContent).toBe("This is not a certificate file.");
    await press(button("Attach"));
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(screen.queryByLabelText("Certificate file path")).toBeNull();
    expect(screen.getByText("No certificate")).toBeTruthy();
  });
});

/** The sign-in extras over a record that takes every change, as the server editor does. */
function Extras(props: { initial: Record<string, unknown>; globalSource?: unknown; policy?: PolicySnapshot | null; seen?: SignInChange[] }) {
  const [record, setRecord] = useState(props.initial);
  return (
    <SignInExtras
      api={api}
      authMethod={String(record.authMethod ?? "password")}
      authSteps={record.authSteps}
      agentSource={record.agentSource}
      agentForward={record.agentForward}
      globalSource={props.globalSource}
      policy={props.policy ?? null}
      windows={false}
      onChange={(change) => {
        props.seen?.push(change);
        setRecord((r) => {
          const next: Record<string, unknown> = { ...r, ...change };
          for (const [k, v] of Object.entries(change)) if (v === undefined) delete next[k];
          return next;
        });
      }}
    />
  );
}

describe("sign-in extras", () => {
  const steps = () => [...document.querySelectorAll(".keys-steps li span")].map((s) => s.textContent);
  const item = (label: string) => screen.getAllByRole("listitem").find((li) => li.querySelector("span")?.textContent === label)!;

  it("edits the multi-step sign-in of a key server", () => {
    const seen: SignInChange[] = [];
    render(<Extras initial={{ authMethod: "key", authSteps: ["publickey"] }} seen={seen} />);
    const multi = screen.getByLabelText("Multi-step sign-in") as HTMLInputElement;
    expect(multi.checked).toBe(false);
    fireEvent.click(multi);
    expect(steps()).toEqual(["Key", "Password"]);
    expect(screen.getByTestId("step-summary").textContent).toBe("Key → Password");
    expect(screen.getAllByRole("button", { name: "Remove" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.queryByLabelText("Agent location")).toBeNull();

    typeIn("Add step", "agent");
    expect(steps()).toEqual(["Key", "Password", "SSH agent"]);
    expect(screen.getByLabelText("Agent location")).toBeTruthy();
    fireEvent.click(button("Move up", item("SSH agent")));
    expect(steps()).toEqual(["Key", "SSH agent", "Password"]);
    expect(button("Move up", item("Key")).disabled).toBe(true);
    expect(button("Move down", item("Password")).disabled).toBe(true);
    typeIn("Add step", "keyboard-interactive");
    expect(screen.queryByLabelText("Add step")).toBeNull();
    fireEvent.click(button("Remove", item("Key")));
    expect(steps()).toEqual(["SSH agent", "Password", "Additional authentication (OTP, etc.)"]);
    fireEvent.click(multi);
    expect(seen.map((c) => c.authSteps)).toEqual([
      ["publickey", "password"],
      ["publickey", "password", "agent"],
      ["publickey", "agent", "password"],
      ["publickey", "agent", "password", "keyboard-interactive"],
      ["agent", "password", "keyboard-interactive"],
      undefined,
    ]);
  });

  it("shows the agent location once forwarding is on and checks the global source, then a custom path", async () => {
    const answers: unknown[] = [
      { ok: true, resolved: "SSH_AUTH_SOCK", identities: [] },
      { ok: true, resolved: "/run/a.sock", identities: [{ type: "ssh-rsa", bits: 4096, fingerprint: "SHA256:xyz", comment: "me@pc" }] },
      { ok: false, code: "refused", message: "The agent refused the connection." },
    ];
    backend.on("agent:listIdentities", () => {
      const next = answers.shift();
      if (next === undefined) throw { code: "failed", message: "Request failed." };
      return next;
    });
    const seen: SignInChange[] = [];
    render(<Extras initial={{ authMethod: "password" }} globalSource="env" seen={seen} />);
    expect(screen.queryByLabelText("Agent location")).toBeNull();
    expect(screen.getByText("Forwarded in terminal tabs only.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Agent forwarding"));
    expect(screen.getByText(/^When this is on, administrators of this server can use the keys of your agent/)).toBeTruthy();
    const location = screen.getByLabelText("Agent location") as HTMLSelectElement;
    expect(location.value).toBe("inherit");
    expect(optionsOf(location).map((o) => o.textContent)).toEqual([
      "Global setting (Environment variable (SSH_AUTH_SOCK))", "Automatic", "Environment variable (SSH_AUTH_SOCK)", "Custom",
    ]);

    await press(button("Check agent"));
    expect(backend.callsOf("agent:listIdentities")[0]).toEqual(["env"]);
    expect(screen.getByRole("status").textContent).toBe("SSH_AUTH_SOCK: 0 keys");

    choose(location, "custom");
    expect(screen.queryByRole("status")).toBeNull();
    typeIn("Socket or pipe path", "/run/a.sock");
    await press(button("Check agent"));
    expect(backend.callsOf("agent:listIdentities")[1]).toEqual([{ path: "/run/a.sock" }]);
    expect(screen.getByRole("status").textContent).toBe("/run/a.sock: 1 key");
    expect(within(screen.getByRole("list", { name: "Keys in the agent" })).getByText(/RSA 4096 · me@pc/)).toBeTruthy();
    await press(button("Check agent"));
    expect(screen.getByRole("alert").textContent).toBe("The agent refused the connection.");
    await press(button("Check agent"));
    expect(screen.getByRole("alert").textContent).toBe("Request failed.");

    choose(screen.getByLabelText("Agent location"), "inherit");
    expect(seen.map((c) => ("agentSource" in c ? c.agentSource : "-"))).toEqual(["-", { path: "" }, { path: "/run/a.sock" }, undefined]);
  });

  it("follows the admin policy for custom paths and forwarding", () => {
    const policy = { message: "Ask IT", auth: { allowCustomAgentPath: false, allowAgentForwarding: false } };
    const { unmount } = render(<Extras initial={{ authMethod: "agent", agentForward: true }} policy={policy} />);
    const location = screen.getByLabelText("Agent location") as HTMLSelectElement;
    expect(optionsOf(location).map((o) => o.dataset.value)).toEqual(["inherit", "auto", "env"]);
    expect(screen.getByText("Admin policy does not allow setting this directly.")).toBeTruthy();
    const forward = screen.getByLabelText("Agent forwarding") as HTMLInputElement;
    expect([forward.checked, forward.disabled]).toEqual([false, true]);
    expect(screen.getByText("Ask IT")).toBeTruthy();
    expect(screen.queryByText(/^When this is on/)).toBeNull();
    unmount();

    render(<Extras initial={{ authMethod: "agent", agentSource: { path: "/x.sock" } }} policy={{ auth: { allowCustomAgentPath: false, allowAgentForwarding: false } }} />);
    expect((screen.getByLabelText("Agent location") as HTMLSelectElement).value).toBe("custom");
    expect((screen.getByLabelText("Socket or pipe path") as HTMLInputElement).value).toBe("/x.sock");
    expect(screen.getByText("Turned off by your admin policy")).toBeTruthy();
  });
});

describe("sign-in card", () => {
  const keyAccount = (patch: Record<string, unknown> = {}) => ({
    id: "k1", serverId: "s1", username: "root", kind: "key", hasPrivateKey: true, hasSecret: false,
    key: { type: "ssh-ed25519", fingerprint: "SHA256:abc", cert: { keyId: "alice", serial: 9, principals: ["root"], validAfter: 0, validBefore: null } },
    ...patch,
  });
  const draft = { id: "s1", name: "web", host: "web.example", port: 22, username: "root", authMethod: "key", groupId: null, order: 0 };

  it("shows the certificate of the typed user's key account while the vault is open", async () => {
    setup(draft, { answers: { "vault:forServer": [keyAccount({ username: "other", id: "k0" }), keyAccount()] } });
    expect(await screen.findByText("alice · serial 9 · principals root")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Username"), { target: { value: "nobody" } });
    expect(screen.queryByText("alice · serial 9 · principals root")).toBeNull();
  });

  it.each([
    ["a locked vault", {}, { masterPasswordEnabled: true, unlocked: false }],
    ["a key account without a stored key", { hasPrivateKey: false }, { masterPasswordEnabled: true, unlocked: true }],
  ])("hides it for %s", async (_, patch, vault) => {
    const s = setup(draft, { answers: { "vault:forServer": [keyAccount(patch)] }, vault });
    await waitFor(() => expect(s.backend.callsOf("vault:forServer")).toHaveLength(2));
    await act(async () => settle());
    expect(screen.queryByRole("group", { name: "Certificate" })).toBeNull();
  });
});

describe("sign-in notices", () => {
  it("shows each notice the window knows as an information toast", async () => {
    const h = await startedStore();
    render(<FrameProvider value={h.store}><AuthNotices /></FrameProvider>);
    await act(async () => settle());
    for (const notice of [
      { sessionId: "c1", code: "agentForwardRefused" },
      { sessionId: "c1", code: "agentForwardBlocked" },
      { sessionId: "c1", code: "agentForwardUnavailable" },
      { sessionId: "c1", code: "certExpiresSoon", detail: "2026-12-24 10:00" },
      { sessionId: "c1", code: "certExpiresSoon" },
      { sessionId: "c1", code: "secondFactorNeeded" },
      { sessionId: "c1", code: "somethingNew" },
    ]) h.backend.emit("auth:notice", [notice]);
    expect(h.toasts.map((t) => [t.tone, t.text])).toEqual([
      ["info", "The server refused agent forwarding. The connection continues."],
      ["info", "Your admin policy blocked agent forwarding. The connection continues."],
      ["info", "No agent to forward was found on this computer. The connection continues."],
      ["info", "The certificate expires soon (2026-12-24 10:00)."],
      ["info", "The certificate expires soon."],
      ["info", "The server asked for additional authentication. Add it to the sign-in steps in the server settings to continue automatically."],
    ]);
  });
});
