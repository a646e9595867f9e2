// Remote files in a desktop editor, in a real browser against a real OpenSSH
// server, with a fake editor on PATH that records how it was started and
// saves at once: the program choice is asked and remembered, the saved copy
// is offered for upload and lands on the server; a server file changed in
// the meantime is flagged and can be left alone; a remembered editor that
// has gone is asked about again. The dialogs read in Korean too.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { choose as chooseOption, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 240_000 };

const remotePane = (page) => page.locator('.sftp-view .file-pane[data-side="remote"]');

/**
 * A folder holding "mousepad", one of the editors looked for on PATH. Each
 * start appends "argc|first argument" to `calls`; it then appends a line to
 * the file unless `hold` exists (the test saves for it then).
 */
function fakeEditor() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-editor-"));
  const program = join(dir, "mousepad");
  const calls = join(dir, "calls");
  const hold = join(dir, "hold");
  const script = [
    "#!/bin/sh",
    `printf '%s|%s\\n' "$#" "$1" >> '${calls}'`,
    `[ -e '${hold}' ] || printf 'saved by the editor\\n' >> "$1"`,
    "",
  ].join("\n");
  const install = () => {
    writeFileSync(program, script);
    chmodSync(program, 0o755);
  };
  install();
  const read = () => (existsSync(calls) ? readFileSync(calls, "utf8").split("\n").filter(Boolean) : []);
  return { dir, program, hold, install, calls: read, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

async function openFileBrowser(page, sshd, menuItem) {
  await openBox(page, sshd);
  await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
  await page.getByRole("menuitem", { name: menuItem, exact: true }).click();
}

async function editRow(page, name, menuItem) {
  await remotePane(page).locator(`[data-row="${name}"]`).click({ button: "right" });
  await page.getByRole("menuitem", { name: menuItem, exact: true }).click();
}

describe("remote editing", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let editor;
  let home;
  const own = (path) => chownSync(path, idOf("-u", sshd.user), idOf("-g", sshd.user));
  const remoteFile = (name, text) => {
    writeFileSync(join(home, name), text);
    own(join(home, name));
  };
  const harnessFor = (language) =>
    startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language, sftpAutoOpen: false }, terminal: { renderer: "dom" } },
      env: { PATH: `${editor.dir}:${process.env.PATH}` },
    });

  before(async () => {
    // An account of its own: the file-browser test empties its account's home.
    sshd = await startSshd({ sftp: true, user: "vhedit", password: "edit pass 1" });
    home = `/home/${sshd.user}`;
    editor = fakeEditor();
  });
  after(async () => {
    await stopInOrder(sshd);
    editor?.remove();
  });

  test("chooses and remembers the editor, uploads a save, flags a server change, asks again for a lost editor", TEST, async (t) => {
    remoteFile("notes.txt", "first\n");
    const harness = await harnessFor("en");
    t.after(() => harness.stop());
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openFileBrowser(page, sshd, "Open file browser");
    await editRow(page, "notes.txt", "Edit");

    const choose = page.getByRole("dialog", { name: "Choose editor" });
    assert.match(await choose.textContent(), /notes\.txt/);
    assert.match(await choose.textContent(), /box/);
    await chooseOption(choose.getByRole("combobox", { name: "Program" }), { label: "Mousepad" });
    await choose.getByLabel("Don't ask again for .txt files").check();
    await choose.getByRole("button", { name: "Edit", exact: true }).click();
    await choose.waitFor({ state: "detached" });

    // Started with the private copy as its one argument, never the server path.
    await expectSoon(() => editor.calls().length, 1, "the editor is started");
    const [argc, copy] = editor.calls()[0].split("|");
    assert.equal(argc, "1");
    assert.ok(copy.startsWith(harness.dataDir) && copy.endsWith("/notes.txt"), copy);

    const save = page.getByRole("dialog", { name: "Upload the saved changes to the server?" });
    await save.waitFor();
    const saveText = await save.textContent();
    assert.ok(saveText.includes(`Editing: ${copy}`), saveText);
    assert.ok(saveText.includes(`Server file: box:${home}/notes.txt`), saveText);
    assert.equal(await save.getByRole("status").count(), 0, "no server change to warn about");
    await save.getByRole("button", { name: "Overwrite on server" }).click();
    await save.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(home, "notes.txt"), "utf8"), "first\nsaved by the editor\n");
    assert.equal(harness.settings().transferEditorByExt.txt, editor.program);

    // Remembered: no question. The server file changes before the save.
    writeFileSync(editor.hold, "");
    await editRow(page, "notes.txt", "Edit");
    await expectSoon(() => editor.calls().length, 2, "the remembered editor is started");
    const second = editor.calls()[1].split("|")[1];
    remoteFile("notes.txt", "changed on the server meanwhile\n");
    appendFileSync(second, "second save\n");
    await save.waitFor();
    await save.getByRole("status").filter({ hasText: "The server file also changed in the meantime." }).waitFor();
    await save.getByRole("button", { name: "Ignore", exact: true }).click();
    await save.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(home, "notes.txt"), "utf8"), "changed on the server meanwhile\n");
    assert.equal(await page.getByRole("dialog").count(), 0);

    // The remembered editor has gone: the question comes back and says so.
    rmSync(editor.program);
    t.after(() => editor.install());
    await editRow(page, "notes.txt", "Edit");
    await choose.getByRole("status").filter({ hasText: `The saved program was not found: ${editor.program}` }).waitFor();
    await choose.getByRole("button", { name: "Cancel", exact: true }).click();
    await choose.waitFor({ state: "detached" });
    assert.equal(editor.calls().length, 2);
    assert.equal(await page.getByRole("alert").count(), 0, "a cancelled choice is no failure");
    assert.deepEqual(errors, []);
  });

  test("the edit dialogs read in Korean", TEST, async (t) => {
    rmSync(editor.hold, { force: true });
    remoteFile("memo.txt", "memo\n");
    const harness = await harnessFor("ko");
    t.after(() => harness.stop());
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    const known = editor.calls().length;
    await openBoxInKorean(page, sshd);
    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "파일 브라우저 열기", exact: true }).click();
    await editRow(page, "memo.txt", "편집");

    const choose = page.getByRole("dialog", { name: "편집기 선택" });
    const chooseText = await choose.textContent();
    for (const word of ["파일", "위치", "프로그램", ".txt 파일은 다시 묻지 않기"]) assert.ok(chooseText.includes(word), word);
    await chooseOption(choose.getByRole("combobox", { name: "프로그램" }), { label: "Mousepad" });
    await choose.getByRole("button", { name: "편집", exact: true }).click();

    await expectSoon(() => editor.calls().length, known + 1, "the editor is started");
    const save = page.getByRole("dialog", { name: "저장한 변경 내용을 서버에 업로드할까요?" });
    const saveText = await save.textContent();
    for (const word of ["편집 중인 파일:", "서버 파일: box:", "열 때 다운로드한 파일", "방금 저장한 파일", "새 내용"]) {
      assert.ok(saveText.includes(word), word);
    }
    await save.getByRole("button", { name: "서버에 덮어쓰기" }).click();
    await save.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(home, "memo.txt"), "utf8"), "memo\nsaved by the editor\n");
    assert.deepEqual(errors, []);
  });
});

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());
