import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import { hooksOf } from "../frame/registrations";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { DiffView } from "./DiffView";

const LOCAL = { spec: { kind: "local", path: "/home/ann/app.conf" }, label: "/home/ann/app.conf" };
const REMOTE = { spec: { kind: "remote", sftpId: "sf1", path: "/etc/app.conf" }, label: "web:/etc/app.conf" };
const tab = (): TabRecord => ({ id: "d1", kind: "diff", serverId: "", title: "app.conf", state: "connected", diff: { left: LOCAL, right: REMOTE } });

let h: Harness;
let files: Record<string, { text?: string; sha256: string; size: number; reason?: string }>;

beforeEach(async () => {
  h = await startedStore();
  files = {
    "/home/ann/app.conf": { text: "port = 1\nhost = a\n", sha256: "L1", size: 18 },
    "/etc/app.conf": { text: "port = 2\r\nhost = a\r\n", sha256: "R1", size: 20 },
  };
  h.backend
    .on("diff:read", (spec) => ({ bom: false, ...files[(spec as { path: string }).path]! }))
    .answer("diff:backups", []);
});

afterEach(() => h.store.dispose());

const view = () => render(<FrameProvider value={h.store}><DiffView tab={tab()} active /></FrameProvider>);
const loaded = async () => {
  const r = view();
  await act(() => settle(40));
  return r;
};
const modal = () => h.store.getState().modal as { title: string; body?: string; resolve: (id: string | null) => void } | null;
const answer = async (id: string) => {
  await act(async () => {
    modal()!.resolve(id);
    await settle(40);
  });
};

describe("reading", () => {
  it("shows sizes and hashes only, with a shared reason once", async () => {
    files["/home/ann/app.conf"] = { sha256: "L1", size: 9e6, reason: "large" };
    files["/etc/app.conf"] = { sha256: "R1", size: 8e6, reason: "large" };
    await loaded();
    expect(screen.getByRole("note").textContent).toBe("A file over 5 MB isn't shown as text. Only sizes and SHA-256 are compared.");
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
  });
});

describe("editing and saving", () => {
  it("copies a block into the CRLF side, asks before overwriting the server, and retries a changed file on request", async () => {
    await loaded();
    expect(screen.getByText(/Different −1 \+1/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy this block to the right" }));
    expect(hooksOf("d1")?.unsaved?.()).toBe(true);
    expect(document.querySelector(".diff-summary")?.textContent).toBe("Same apart from whitespace");

    let writes = 0;
    h.backend.on("diff:write", () => (++writes === 1 ? { changed: true } : { written: true, size: 20, sha256: "R2", backupId: "bk1" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(modal()!.body).toBe("web: /etc/app.conf will be replaced with the edited text.");
    await answer("ok");
    expect(modal()!.title).toBe("The file has changed");
    await answer("ok");
    expect(h.backend.callsOf("diff:write")).toEqual([
      [REMOTE.spec, "port = 1\r\nhost = a\r\n", { expectSha256: "R1", bom: false, backup: true }],
      [REMOTE.spec, "port = 1\r\nhost = a\r\n", { expectSha256: "R1", bom: false, backup: true, force: true }],
    ]);
    expect(screen.getByRole("status").textContent).toContain("Saved: web: /etc/app.conf");
    expect(screen.getByRole("button", { name: "Undo save" })).toBeTruthy();
    expect(hooksOf("d1")?.unsaved?.()).toBe(false);
  });

  it("writes nothing when the overwrite question is declined, and stays modified when a changed file is not forced", async () => {
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Copy this block to the right" }));
    h.backend.answer("diff:write", { changed: true });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(() => settle());
    await answer("cancel");
    expect(h.backend.callsOf("diff:write")).toEqual([]);
    expect(screen.queryByRole("status")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(() => settle());
    await answer("ok");
    await answer("cancel");
    expect(h.backend.callsOf("diff:write")).toHaveLength(1);
    expect(hooksOf("d1")?.unsaved?.()).toBe(true);
  });

  it("undoes a burst of typing in one step", async () => {
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Full edit" }));
    const [left] = screen.getAllByRole("textbox") as HTMLTextAreaElement[];
    let text = left!.value;
    for (const ch of "abcde") {
      text += ch;
      fireEvent.change(left!, { target: { value: text } });
    }
    expect(left!.value).toBe("port = 1\nhost = a\nabcde");
    fireEvent.keyDown(left!, { key: "z", ctrlKey: true });
    expect(left!.value).toBe("port = 1\nhost = a\n");
    fireEvent.keyDown(left!, { key: "y", ctrlKey: true });
    expect(left!.value).toBe("port = 1\nhost = a\nabcde");
  });
});

describe("kept copies", () => {
  it("mentions that Undo keeps unsaved edits when restoring over them, then reads the side again", async () => {
    h.backend.on("diff:backups", (spec) => ((spec as { kind: string }).kind === "local" ? [{ id: "k1", at: 1_700_000_000_000, size: 12 }] : []));
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Copy this block to the left" }));
    fireEvent.click(screen.getByRole("button", { name: /Previous versions/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Left (1)" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /· 12 B/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Restore this version" }));
    await act(() => settle());
    expect(modal()!.body).toMatch(/^Restore the copy kept at .+\. Unsaved edits can be brought back with Undo\. This computer: \/home\/ann\/app\.conf$/);

    h.backend.answer("diff:restore", { written: true });
    files["/home/ann/app.conf"] = { text: "old\n", sha256: "L0", size: 4 };
    await answer("ok");
    expect(h.backend.callsOf("diff:restore")).toEqual([[LOCAL.spec, "k1", { expectSha256: "L1" }]]);
    expect(screen.getByRole("status").textContent).toContain("Version restored: This computer: /home/ann/app.conf");
    fireEvent.keyDown(document.body, { key: "z", ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Full edit" }));
    expect((screen.getAllByRole("textbox")[0] as HTMLTextAreaElement).value).toBe("port = 2\nhost = a\n");
  });
});
