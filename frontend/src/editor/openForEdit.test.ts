import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiCallError } from "../ipc/request";
import { openForEdit, setProgramPicker, type NeedProgram, type OpenOptions, type PickRequest } from "./openForEdit";
import { enqueueNotice, readNotice } from "./saveQueue";

const need = (extra: Partial<NeedProgram> = {}): NeedProgram => ({
  needProgram: true,
  fileName: "a.txt",
  ext: "txt",
  canRemember: true,
  executable: false,
  missing: null,
  ...extra,
});

const deps = (openLocal = vi.fn(async () => undefined)) => ({ openLocal, t: (key: string) => key });
const editorFailure = (text: string) => new ApiCallError(text, { code: "failed", detail: "editor_program" });

afterEach(() => setProgramPicker(null));

describe("openForEdit", () => {
  it("sends the user's choice with the next request", async () => {
    const sent: OpenOptions[] = [];
    const send = vi.fn(async (o: OpenOptions) => {
      sent.push(o);
      return sent.length === 1 ? need({ serverName: "" }) : { editId: "e", localPath: "/tmp/a.txt", program: "/usr/bin/code" };
    });
    const asked: PickRequest[] = [];
    setProgramPicker(async (r) => {
      asked.push(r);
      return { program: "/usr/bin/code", remember: true };
    });
    const open = deps();
    expect(await openForEdit(send, "Server", open)).toEqual({ ok: true });
    expect(sent).toEqual([{}, { program: "/usr/bin/code", remember: true }]);
    // An empty server name is still the place shown.
    expect(asked[0]).toMatchObject({ where: "", error: null });
    expect(open.openLocal).not.toHaveBeenCalled();
  });

  it("leaves a null program to the system association, whose failure is the open's", async () => {
    const send = async () => ({ localPath: "/x/notes.txt", program: null });
    const open = deps();
    expect(await openForEdit(send, "Local", open)).toEqual({ ok: true });
    expect(open.openLocal).toHaveBeenCalledWith("/x/notes.txt");
    const failing = deps(vi.fn(async () => Promise.reject(new ApiCallError("No handler.", { code: "failed" }))));
    expect(await openForEdit(send, "Local", failing)).toEqual({ ok: false, error: "No handler." });
  });

  it("offers another program after an editor failure, with the failure on top", async () => {
    const sent: OpenOptions[] = [];
    const send = async (o: OpenOptions) => {
      sent.push(o);
      if (sent.length === 1) throw editorFailure("Couldn't find the editor program: ed");
      return need({ missing: "ed" });
    };
    const asked: PickRequest[] = [];
    setProgramPicker(async (r) => {
      asked.push(r);
      return null;
    });
    expect(await openForEdit(send, "Local", deps())).toEqual({ ok: false, error: "Couldn't find the editor program: ed" });
    expect(sent).toEqual([{}, { ask: true }]);
    expect(asked).toEqual([{ need: need({ missing: "ed" }), where: "Local", error: "Couldn't find the editor program: ed" }]);
  });

  it.each<[string, () => Promise<unknown>, boolean]>([
    ["another failure", async () => Promise.reject(new ApiCallError("Not ready.", { code: "failed" })), true],
    ["an editor failure without a picker", async () => Promise.reject(editorFailure("No permission")), false],
  ])("ends at once on %s", async (_name, send, withPicker) => {
    const picker = vi.fn(async () => null);
    if (withPicker) setProgramPicker(picker);
    const answer = await openForEdit(send, "Local", deps());
    expect(answer.ok).toBe(false);
    expect(picker).not.toHaveBeenCalled();
  });

  it("reports a cancelled question, and a question nobody can answer", async () => {
    const send = async () => need();
    setProgramPicker(async () => null);
    expect(await openForEdit(send, "Local", deps())).toEqual({ ok: true, cancelled: true });
    setProgramPicker(null);
    expect(await openForEdit(send, "Local", deps())).toEqual({ ok: false, error: "editor.openForEdit.noPicker" });
  });

  it("gives up after its rounds", async () => {
    const send = vi.fn(async () => need());
    setProgramPicker(async () => ({ program: "/x", remember: false }));
    expect(await openForEdit(send, "Local", deps())).toEqual({ ok: false, error: "editor.openForEdit.startFailed" });
    expect(send).toHaveBeenCalledTimes(50);
  });
});

describe("save notices", () => {
  const payload = (editId: string, size: number) => ({
    editId,
    sftpId: "s",
    serverName: "web",
    remotePath: "/etc/a",
    localPath: "/tmp/a",
    downloaded: { size: 1, mtime: 1000 },
    saved: { size, mtime: 2000 },
    opened: { size: 1, mtime: 1000 },
    serverNow: null,
    serverChanged: false,
  });

  it("replaces a queued notice of the same file in place and appends others", () => {
    let queue = enqueueNotice([], readNotice(payload("a", 2))!);
    queue = enqueueNotice(queue, readNotice(payload("b", 3))!);
    queue = enqueueNotice(queue, readNotice(payload("a", 4))!);
    expect(queue.map((n) => [n.editId, n.saved.size])).toEqual([["a", 4], ["b", 3]]);
  });

  it("refuses payloads without an edit id or file states", () => {
    expect(readNotice({ ...payload("a", 1), editId: "" })).toBeNull();
    expect(readNotice({ ...payload("a", 1), saved: null })).toBeNull();
    expect(readNotice("x")).toBeNull();
  });
});
