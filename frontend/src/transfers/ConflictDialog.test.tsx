import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { ConflictDialog } from "./ConflictDialog";
import { ConflictHost } from "./ConflictHost";
import type { ConflictAnswer, ConflictQuestion } from "./conflictModel";
import { compareSources } from "./contentCompare";

const question = (extra: Partial<ConflictQuestion> = {}): ConflictQuestion => ({
  requestId: "r1", path: "/srv/app/index.html", existing: { size: 10, mtime: 5_000 }, source: { size: 20, mtime: 5_900 },
  suggestedName: "index (1).html", direction: "upload", localPath: "/home/me/index.html", remotePath: "/srv/app/index.html",
  serverName: "web", sftpId: "c1", backupName: "index.html.bak", ...extra,
});

let backend: FakeBackend;
beforeEach(() => {
  applyLanguage("en");
  backend = installFakeBackend();
  backend.answer("transfers:conflictAnswer", null);
});

function ask(q: ConflictQuestion, remaining = 0) {
  const answers: ConflictAnswer[] = [];
  render(<ConflictDialog api={createFacade()} question={q} remaining={remaining} onAnswer={(a) => answers.push(a)} />);
  return answers;
}

const confirm = () => screen.getByRole("button", { name: "OK" });

describe("conflict dialog", () => {
  it("shows the progress, six choices and the rest of a batch, and answers for the rest", () => {
    const answers = ask(question({ total: 5, index: 2 }));
    expect(screen.getByRole("dialog", { name: "5 files already exist · web" })).toBeTruthy();
    expect(screen.getByText("2 / 5")).toBeTruthy();
    const group = screen.getByRole("radiogroup", { name: "How to handle the file with the same name" });
    expect(within(group).getAllByRole("radio")).toHaveLength(6);
    expect(within(group).getByRole("radio", { name: "Skip" })).toHaveProperty("checked", true);
    fireEvent.click(within(group).getByRole("radio", { name: "Overwrite" }));
    expect(screen.getByRole("checkbox", { name: "Apply the same choice to the other 3 items" })).toHaveProperty("checked", true);
    fireEvent.click(confirm());
    fireEvent.click(confirm());
    expect(answers).toEqual([{ choice: "overwrite", applyToRest: true }]);
  });

  it("offers four choices for one question, whose answer never applies to the rest", () => {
    const answers = ask(question());
    expect(screen.getAllByRole("radio")).toHaveLength(4);
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.queryByText(/ \/ /)).toBeNull();
    fireEvent.keyDown(screen.getByRole("radio", { name: "Skip" }), { key: "Enter" });
    expect(answers).toEqual([{ choice: "skip", applyToRest: false }]);
  });

  it("marks the larger file but not a newer one within the same second", () => {
    ask(question());
    expect(within(screen.getByRole("region", { name: "New file (being uploaded)" })).getByText("Larger")).toBeTruthy();
    expect(screen.queryByText("Newer")).toBeNull();
  });

  it("cannot back up without a backup name", () => {
    ask(question({ backupName: null }));
    expect(screen.getByRole("radio", { name: "Rename the existing file to keep it, then upload" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Check the backup name rule in Settings > Transfer.")).toBeTruthy();
  });

  it("checks the new name by the target's rules and selects the stem", async () => {
    const answers = ask(question({ direction: "download", path: "C:\\Users\\me\\index.html", localPath: "C:\\Users\\me\\index.html" }));
    fireEvent.click(screen.getByRole("radio", { name: "Save with a new name" }));
    const field = screen.getByRole("textbox", { name: "New file name" }) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 9]);
    fireEvent.change(field, { target: { value: "a:b" } });
    expect(screen.getByRole("alert").textContent).toBe("The name contains characters that can't be used.");
    expect(confirm()).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "index.html" } });
    expect(confirm()).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "new.html" } });
    fireEvent.click(confirm());
    expect(answers).toEqual([{ choice: "rename", applyToRest: false, newName: "new.html" }]);
  });

  it("lets an upload's new name hold a colon, and cancels on close", () => {
    const answers = ask(question());
    fireEvent.click(screen.getByRole("radio", { name: "Save with a new name" }));
    fireEvent.change(screen.getByRole("textbox", { name: "New file name" }), { target: { value: "a:b" } });
    expect(confirm()).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(answers).toEqual([{ choice: "cancel", applyToRest: false }]);
  });

  it("words a folder move without overwrite and in Korean", () => {
    act(() => applyLanguage("ko"));
    ask(question({ op: "move", sourcePath: "/srv/old/index.html", noOverwrite: true }));
    expect(screen.getByRole("dialog", { name: "같은 이름의 항목이 있습니다 · web" })).toBeTruthy();
    expect(screen.getByRole("radio", { name: "덮어쓰기" })).toHaveProperty("disabled", true);
    expect(screen.getByText("폴더는 덮어쓰지 않고 건너뜁니다.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "이동 취소" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "내용 비교" })).toBeNull();
    act(() => applyLanguage("en"));
  });
});

describe("the window's conflict queue", () => {
  it("asks two questions one after the other and sends each answer", async () => {
    render(<ConflictHost api={createFacade()} />);
    act(() => {
      backend.emit("transfers:conflict", [question({ requestId: "q1", serverName: "one" })], "main");
      backend.emit("transfers:conflict", [question({ requestId: "q2", serverName: "two" })], "main");
      backend.emit("transfers:conflict", [question({ requestId: "other" })], "another-window");
    });
    expect(screen.getByRole("dialog", { name: /· one$/ })).toBeTruthy();
    expect(screen.getByText("1 more question from other transfers is waiting.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel transfer" }));
    expect(screen.getByRole("dialog", { name: /· two$/ })).toBeTruthy();
    expect(screen.queryByText(/more question/)).toBeNull();
    fireEvent.click(confirm());
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(backend.callsOf("transfers:conflictAnswer")).toEqual([
      ["q1", { choice: "cancel", applyToRest: false }],
      ["q2", { choice: "skip", applyToRest: false }],
    ]));
  });
});

describe("content comparison", () => {
  const source = (text: string | undefined, extra: object = {}) => ({ label: "x", size: 3, sha256: text ?? "bin", ...(text === undefined ? {} : { text }), ...extra });

  it("compares lines, and only hashes when a side has no text", () => {
    const lines = compareSources(source("a\nb\nc\n"), source("a\nB\nc\nd"));
    expect(lines).toMatchObject({ kind: "lines", same: false, removed: 1, added: 2, more: false });
    const hashed = compareSources(source(undefined, { reason: "binary" }), source(undefined, { reason: "binary", sha256: "bin" }));
    expect(hashed).toEqual({ kind: "hashOnly", same: true, reasonKeys: ["sftp.diffLabels.reasonBinary"] });
    const many = Array.from({ length: 2500 }, (_, i) => `line ${i}`).join("\n");
    expect(compareSources(source(many), source(many.replace(/line/g, "row")))).toEqual({ kind: "tooMany", same: false });
  });

  it("opens from the dialog with the server file on the left and shows too many differences", async () => {
    const many = (word: string) => ({ label: word, size: 9, sha256: word, text: Array.from({ length: 1600 }, (_, i) => `${word} ${i}`).join("\n") });
    backend.on("diff:read", (spec) => many((spec as { kind: string }).kind === "remote" ? "server" : "local"));
    ask(question());
    fireEvent.click(screen.getByRole("button", { name: "Compare contents" }));
    await act(() => settle());
    const dialog = screen.getByRole("dialog", { name: "Compare contents" });
    await waitFor(() => expect(within(dialog).getByText("Contents differ")).toBeTruthy());
    expect(within(dialog).getByText("Too many differences, so the line-by-line comparison was skipped.")).toBeTruthy();
    expect(backend.callsOf("diff:read")).toEqual([
      [{ kind: "remote", sftpId: "c1", path: "/srv/app/index.html" }],
      [{ kind: "local", path: "/home/me/index.html" }],
    ]);
    expect(within(dialog).getByText(/^Server: \/srv\/app\/index.html/)).toBeTruthy();
  });

  it("shows a read failure and the table of a small comparison", async () => {
    backend.on("diff:read", (spec) => {
      if ((spec as { kind: string }).kind === "local") throw { code: "failed", message: "ENOENT: stat /home/me/index.html" };
      return source("a");
    });
    ask(question());
    fireEvent.click(screen.getByRole("button", { name: "Compare contents" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toMatch(/ENOENT: stat \/home\/me\/index.html/));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Compare contents" })).getAllByRole("button", { name: "Close" }).at(-1)!);
    backend.on("diff:read", (spec) => source((spec as { kind: string }).kind === "local" ? "a\nx" : "a\ny"));
    fireEvent.click(screen.getByRole("button", { name: "Compare contents" }));
    const table = await screen.findByRole("table", { name: "Line-by-line comparison" });
    expect([...table.querySelectorAll("tr")].map((tr) => tr.dataset.kind)).toEqual(["same", "change"]);
    expect(screen.getByText(/-1 \+1 lines/)).toBeTruthy();
  });
});
