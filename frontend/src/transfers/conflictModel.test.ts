import { describe, expect, it } from "vitest";
import { translateIn } from "../i18n";
import {
  answerOf, choiceLabelKey, choicesOf, compareFiles, compareSides, confirmAllowed, newNameProblem, pathRows, policyLabel, progressText,
  readQuestion, restCount, stemLength, titleOf, type ConflictQuestion,
} from "./conflictModel";

const t = (key: string, args?: Readonly<Record<string, unknown>>) => translateIn("en", key, args);

const question = (extra: Partial<ConflictQuestion> = {}): ConflictQuestion => ({
  requestId: "r1", path: "/srv/app/index.html", existing: { size: 10, mtime: 5_000 }, source: { size: 20, mtime: 5_999 },
  suggestedName: "index (1).html", direction: "upload", localPath: "/home/me/index.html", remotePath: "/srv/app/index.html",
  serverName: "web", sftpId: "c1", backupName: "index.html.bak", ...extra,
});

describe("conflict model", () => {
  it("offers six choices, the progress and the rest for a question among several", () => {
    const q = question({ total: 5, index: 2 });
    expect(progressText(q)).toBe("2 / 5");
    expect(restCount(q)).toBe(3);
    expect(choicesOf(q)).toEqual(["overwrite", "backup", "newer", "different", "skip", "rename"]);
    expect(titleOf(q, t)).toBe("5 files already exist · web");
  });

  it("offers four choices and no rest for a single question, whose answer never applies to the rest", () => {
    const q = question({ serverName: "" });
    expect([progressText(q), restCount(q)]).toEqual(["", 0]);
    expect(choicesOf(q)).toEqual(["overwrite", "backup", "skip", "rename"]);
    expect(answerOf("skip", true, "", q)).toEqual({ choice: "skip", applyToRest: false });
    expect(answerOf("rename", true, "x.html", question({ total: 2 }))).toEqual({ choice: "rename", applyToRest: true, newName: "x.html" });
    expect(titleOf(q, t)).toBe("A file with the same name exists");
    expect(restCount(question({ total: 3 }))).toBe(2);
  });

  it("words a move with its own choices, labels and paths", () => {
    const q = question({ op: "move", sourcePath: "/srv/old/index.html", total: 3, noOverwrite: true });
    expect(choicesOf(q)).toEqual(["overwrite", "backup", "skip"]);
    expect(choiceLabelKey("backup", q)).toBe("transfer.conflictModel.backupMove");
    expect(pathRows(q).map((r) => [t(r.labelKey), r.value])).toEqual([["Item to move", "/srv/old/index.html"], ["Same name", q.path]]);
    expect(confirmAllowed("overwrite", "", q)).toBe(false);
    expect(compareSides(q, t)).toBeNull();
    expect(titleOf(q, t)).toBe("3 items already exist · web");
  });

  it.each<[string, string, string]>([
    ["download", "transfer.conflictModel.backupDownload", "transfer.conflictModel.newerDownload"],
    ["relay", "transfer.conflictModel.backupCopy", "transfer.conflictModel.newerCopy"],
    ["upload", "transfer.conflictModel.backupUpload", "transfer.conflictModel.newerUpload"],
  ])("labels backup and newer for a %s", (direction, backup, newer) => {
    const q = question({ direction });
    expect([choiceLabelKey("backup", q), choiceLabelKey("newer", q), choiceLabelKey("skip", q)]).toEqual([backup, newer, "transfer.conflictModel.skip"]);
  });

  it("shows the paths by direction", () => {
    const rows = (q: ConflictQuestion) => pathRows(q).map((r) => [t(r.labelKey), r.value]);
    expect(rows(question({ direction: "download", localPath: undefined }))).toEqual([["Server source", "/srv/app/index.html"], ["Local target", "/srv/app/index.html"]]);
    expect(rows(question({ direction: "relay", sourcePath: undefined }))).toEqual([["Server source", ""], ["Server target", "/srv/app/index.html"]]);
    expect(rows(question({ direction: "other" }))).toEqual([["Target", "/srv/app/index.html"]]);
  });

  it("compares times in whole seconds and sizes exactly", () => {
    expect(compareFiles(question())).toEqual({ newer: null, bigger: "source" });
    expect(compareFiles(question({ existing: { size: 20, mtime: 7_000 } }))).toEqual({ newer: "existing", bigger: null });
  });

  it.each<[string, Partial<ConflictQuestion>, string | null]>([
    ["  ", {}, "transfer.conflictModel.nameEmpty"],
    ["..", {}, "transfer.conflictModel.nameReserved"],
    ["a/b", {}, "transfer.conflictModel.nameSlash"],
    ["a\0b", {}, "transfer.conflictModel.nameSlash"],
    ["a:b", { direction: "download", path: "C:\\Users\\me\\index.html" }, "transfer.conflictModel.nameBadChars"],
    ["a:b", {}, null],
    ["가".repeat(86), {}, "transfer.conflictModel.nameTooLong"],
    ["가".repeat(85), {}, null],
    ["index.html", {}, "transfer.conflictModel.nameSame"],
    ["index.html", { path: "C:\\site\\index.html" }, "transfer.conflictModel.nameSame"],
  ])("checks the new name %j", (name, extra, problem) => {
    expect(newNameProblem(name, question(extra))).toBe(problem);
  });

  it("blocks confirming a backup without a backup name and a bad new name", () => {
    expect(confirmAllowed("backup", "", question({ backupName: null }))).toBe(false);
    expect(confirmAllowed("backup", "", question())).toBe(true);
    expect(confirmAllowed("rename", "index.html", question())).toBe(false);
    expect(confirmAllowed("rename", "other.html", question())).toBe(true);
  });

  it("selects the stem of the suggested name", () => {
    expect([stemLength("index (1).html"), stemLength(".bashrc"), stemLength("README"), stemLength("a.tar.gz")]).toEqual([9, 7, 6, 5]);
  });

  it("compares the existing file on the left", () => {
    const up = compareSides(question(), t)!;
    expect([up.left.label, up.left.spec, up.right.spec]).toEqual([
      "Server: /srv/app/index.html", { kind: "remote", sftpId: "c1", path: "/srv/app/index.html" }, { kind: "local", path: "/home/me/index.html" },
    ]);
    expect(compareSides(question({ direction: "download" }), t)!.left.spec.kind).toBe("local");
    expect(compareSides(question({ direction: "relay" }), t)).toBeNull();
    expect(compareSides(question({ sftpId: undefined }), t)).toBeNull();
  });

  it("labels policies and reads a question event", () => {
    expect([policyLabel("ask", t), policyLabel("custom", t)]).toEqual(["Ask each time", "custom"]);
    expect(readQuestion({ requestId: "r", path: "/a", existing: { size: "x" } })).toMatchObject({ existing: { size: 0, mtime: 0 }, suggestedName: "" });
    expect(readQuestion({ path: "/a" })).toBeNull();
    expect(readQuestion(null)).toBeNull();
  });
});
