import { act, fireEvent, render, screen } from "@testing-library/react";
import { createFacade } from "../ipc/facade";
import type { ServerTree } from "../frame/catalogue";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { protocolOf, type Draft } from "./draft";
import { saveRecord, type EditorEnv } from "./env";
import { LocalShellEditor } from "./LocalShellEditor";
import { ServerEditor } from "./ServerEditor";
import { choose as chooseOption } from "../test/choose";

/* The editor (the local-shell dialog for a local entry) over a fake back end whose save answers the catalogue with the record in it. */

export interface Setup {
  readonly backend: FakeBackend;
  readonly env: EditorEnv;
  readonly closed: () => number;
  readonly connected: { record: Draft; password?: string }[];
  readonly notices: string[];
}

export const JUMP = { id: "j1", name: "Bastion", host: "bastion.example", port: 22, groupId: null, order: 0 };

export function setup(draft: Draft, options: { settings?: Record<string, unknown>; answers?: Record<string, unknown>; tree?: ServerTree; policy?: Record<string, unknown>; vault?: unknown; master?: boolean; saved?: (record: Record<string, unknown>) => unknown } = {}): Setup {
  const backend = installFakeBackend();
  const tree: ServerTree = options.tree ?? { groups: [{ id: "g1", name: "Web" }], servers: [JUMP] };
  let nextId = 0;
  backend.on("servers:saveServer", (record: unknown) => {
    const r = { ...(record as Record<string, unknown>) };
    if (options.saved) return options.saved(r);
    if (r.id === "") r.id = `new-${++nextId}`;
    return { groups: tree.groups, servers: [...tree.servers.filter((s) => s.id !== r.id), r] };
  });
  backend.answer("serial:listPorts", [{ name: "/dev/ttyUSB0", path: "/dev/ttyUSB0", kind: "usb", byId: ["/dev/serial/by-id/usb-FTDI"], label: "FTDI cable", vid: 1027, pid: 24577, serialNumber: "A1" }]);
  backend.answer("knownHosts:list", []);
  backend.answer("vault:forServer", []);
  backend.answer("vault:list", []);
  backend.on("vault:save", (account: unknown) => account);
  for (const [channel, value] of Object.entries(options.answers ?? {})) backend.answer(channel, value);
  let closed = 0;
  const connected: Setup["connected"] = [];
  const notices: string[] = [];
  const api = createFacade();
  const env: EditorEnv = {
    api, tree, settings: options.settings ?? { serial: {} }, policy: (options.policy ?? null) as EditorEnv["policy"],
    vault: options.vault ?? { masterPasswordEnabled: true, unlocked: true },
    save: async (record) => (await saveRecord(api, tree, record)).saved,
    connect: (record, password) => connected.push({ record, ...(password !== undefined ? { password } : {}) }),
    openRecord: () => undefined,
    unlockVault: async () => true,
    setupMasterPassword: async () => options.master ?? false,
    openVaultKeys: (target) => notices.push(`open vault keys for ${target.username}@${target.serverId}`),
    notice: (_tone, text) => notices.push(text),
    close: () => {
      closed++;
    },
  };
  render(protocolOf(draft) === "local" ? <LocalShellEditor draft={draft} env={env} /> : <ServerEditor draft={draft} env={env} />);
  return { backend, env, closed: () => closed, connected, notices };
}

export const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
export const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
export const choose = (label: string, value: string) => chooseOption(field(label), value);
export const typePassword = (value: string) =>
  fireEvent.change(screen.getByLabelText("Password", { selector: "input[type=password]" }), { target: { value } });
export const button = (name: string) => screen.getByRole("button", { name });
export const openTab = (name: string) => fireEvent.click(screen.getByRole("tab", { name: new RegExp(`^${name}`) }));
export const sent = (s: Setup) => s.backend.callsOf("servers:saveServer").map((args) => args[0] as Record<string, unknown>);

export async function clickAndSettle(name: string) {
  fireEvent.click(button(name));
  await act(() => settle());
}

