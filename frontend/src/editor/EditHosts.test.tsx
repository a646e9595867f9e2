import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import { ApiCallError } from "../ipc/request";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { EditProgramHost } from "./EditProgramHost";
import { EditSaveHost } from "./EditSaveHost";
import { openForEdit, type EditAnswer, type NeedProgram, type OpenOptions } from "./openForEdit";
import { choose, optionsOf } from "../test/choose";

const PROGRAMS = {
  programs: [
    { id: "vscode", name: "Code", path: "/usr/bin/code", kind: "detected", missing: false },
    { id: "custom:/gone/ed", name: "Old", path: "/gone/ed", kind: "custom", missing: true },
  ],
  last: "/gone/ed",
};

let h: Harness;
let view: ReturnType<typeof render> | null = null;

async function mount(overrides: Record<string, unknown> = {}) {
  h = await startedStore({ "edit:programs": PROGRAMS, ...overrides });
  view = render(
    <FrameProvider value={h.store}>
      <EditProgramHost />
      <EditSaveHost />
    </FrameProvider>,
  );
  await act(() => settle());
}

afterEach(() => {
  view?.unmount();
  view = null;
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("program dialog", () => {
  const script: NeedProgram = {
    needProgram: true, fileName: "deploy.sh", ext: "sh", canRemember: true, executable: true, missing: "/gone/ed", serverName: "web",
  };

  it("asks for a script's program and sends the choice", async () => {
    await mount();
    const sent: OpenOptions[] = [];
    let answer: Promise<EditAnswer> | null = null;
    await act(async () => {
      answer = openForEdit(async (o) => {
        sent.push(o);
        return sent.length === 1 ? script : { editId: "e", localPath: "/c/deploy.sh", program: "/usr/bin/code" };
      }, "Server", { openLocal: async () => undefined, t: (k) => k });
      await settle();
    });
    expect(screen.getByText("The saved program was not found: /gone/ed")).toBeTruthy();
    expect(screen.getByText("Scripts and programs are not run. They open only in a text editor.")).toBeTruthy();
    expect(screen.getByText("web")).toBeTruthy();
    const select = screen.getByRole("combobox", { name: "Program" }) as HTMLSelectElement;
    // The last program is missing, so the first usable one is selected.
    expect(select.value).toBe("/usr/bin/code");
    expect(optionsOf(select).map((o) => o.textContent)).toContain("System default text editor");

    choose(select, "/gone/ed");
    expect(button("Edit").disabled).toBe(true);
    choose(select, "@os");
    expect(button("Edit").disabled).toBe(false);
    fireEvent.click(screen.getByRole("checkbox", { name: "Don't ask again for .sh files" }));
    await act(async () => {
      fireEvent.click(button("Edit"));
      await settle();
    });
    expect(await answer).toEqual({ ok: true });
    expect(sent).toEqual([{}, { program: "@os", remember: true }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("save dialog", () => {
  const change = (editId: string, size: number, extra: Record<string, unknown> = {}) => ({
    editId, sftpId: "s1", serverName: "web", remotePath: `/srv/${editId}`, localPath: `/c/${editId}`,
    downloaded: { size: 10, mtime: 1_700_000_000_000 }, saved: { size, mtime: 1_700_000_100_000 },
    opened: { size: 10, mtime: 1_700_000_000_000 }, serverNow: { size: 10, mtime: 1_700_000_000_000 }, serverChanged: false,
    ...extra,
  });
  const emit = (payload: unknown) => act(async () => {
    h.backend.emit("edit:changed", [payload]);
    await settle();
  });

  it("uploads, keeps a failed upload's notice, and ignores on to the next file", async () => {
    let uploads = 0;
    await mount({
      "edit:upload": () => {
        if (++uploads === 1) throw new ApiCallError("Couldn't upload to the server: denied", { code: "failed" });
        return { ok: true, server: { size: 12, mtime: 1 } };
      },
      "edit:ignore": null,
    });
    await emit(change("a", 11));
    await emit(change("b", 20, { serverChanged: true, serverNow: { size: 99, mtime: 1_700_000_200_000 } }));
    await emit(change("a", 12));
    expect(screen.getByText("/c/a", { exact: false })).toBeTruthy();
    expect(screen.getByText("1 more waiting.", { exact: false })).toBeTruthy();

    await act(async () => {
      fireEvent.click(button("Overwrite on server"));
      await settle();
    });
    expect(screen.getByRole("alert").textContent).toContain("Couldn't upload to the server: denied");
    await act(async () => {
      fireEvent.click(button("Overwrite on server"));
      await settle();
    });
    expect(h.backend.callsOf("edit:upload")).toEqual([["a"], ["a"]]);

    // The second file, changed on the server too.
    expect(screen.getByText("/c/b", { exact: false })).toBeTruthy();
    expect(screen.getByText(/The server file also changed/)).toBeTruthy();
    await act(async () => {
      fireEvent.click(button("Ignore"));
      await settle();
    });
    expect(h.backend.callsOf("edit:ignore")).toEqual([["b"]]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
