// The file browser in a real browser against a real OpenSSH server: a tab
// beside a connected terminal lists the remote home sorted, shows hostile
// names as text, uploads by dragging a local file onto the remote pane and
// by a desktop drop, asks about existing files, renames and deletes, and its
// transfer panel pauses and resumes a large upload. The Korean texts render.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, openBoxInKorean, startSshd, stopInOrder } from "./sshTools.mjs";

const TEST = { timeout: 240_000 };
const BIG_BYTES = 512 * 1024 * 1024;

const remotePane = (page) => page.locator('.sftp-view .file-pane[data-side="remote"]');
const localPane = (page) => page.locator('.sftp-view .file-pane[data-side="local"]');
const rowNames = (pane) => pane.locator("[data-row]").evaluateAll((rows) => rows.map((r) => r.dataset.row));
const row = (pane, name) => pane.locator(`[data-row="${name.replace(/"/g, '\\"')}"]`);

/** Presses on a row's name and moves to the target's centre before releasing, as a person drags. */
async function dragRow(page, from, to) {
  const start = await from.locator(".fp-name").boundingBox();
  const end = await to.boundingBox();
  await page.mouse.move(start.x + 4, start.y + start.height / 2);
  await page.mouse.down();
  await page.mouse.move(start.x + 20, start.y + 20, { steps: 4 });
  await page.mouse.move(end.x + end.width / 2, end.y + end.height / 2, { steps: 8 });
  await page.mouse.up();
}

describe("file browser", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  let home;
  before(async () => {
    // An account of its own: this file empties its home and counts the names
    // in it, and other files' shells on the default account write there (bash
    // its history on exit) while it runs.
    sshd = await startSshd({ sftp: true, user: "vhsftp", password: "sftp pass 1" });
    home = `/home/${sshd.user}`;
    for (const name of readdirSync(home)) rmSync(join(home, name), { recursive: true, force: true });
    const remoteFile = (name, text) => {
      writeFileSync(join(home, name), text);
      chownSync(join(home, name), uidOf(sshd.user), gidOf(sshd.user));
    };
    remoteFile("b10.txt", "remote ten");
    remoteFile("b2.txt", "remote two");
    remoteFile("<b>bold<\\b><img src=x onerror=alert(1)>", "markup");
    remoteFile("ctl\u0007bell", "control");
    writeFileSync(Buffer.concat([Buffer.from(`${home}/bad-`), Buffer.from([0xff, 0xfe]), Buffer.from(".txt")]), "invalid");
    mkdirSync(join(home, "adir"));
    chownSync(join(home, "adir"), uidOf(sshd.user), gidOf(sshd.user));
    harness = await startHarness({
      testStreams: true,
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en", sftpAutoOpen: false }, terminal: { renderer: "dom" } },
    });
    writeFileSync(join(harness.dataDir, "up1.txt"), "dragged up");
    writeFileSync(join(harness.dataDir, "drop1.txt"), "dropped");
    writeFileSync(join(harness.dataDir, "b2.txt"), "local two");
    writeFileSync(join(harness.dataDir, "b10.txt"), "local ten");
    writeFileSync(join(harness.dataDir, "big.bin"), "");
    truncateSync(join(harness.dataDir, "big.bin"), BIG_BYTES);
  });
  after(() => stopInOrder(harness, sshd));

  test("lists, uploads by drag and drop, asks on conflicts, renames, deletes and pauses a transfer", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    const remoteNames = () => readdirSync(home).sort();

    await openBox(page, sshd);
    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Open file browser", exact: true }).click();

    // Folders first, then names in natural order; a size sort keeps folders first.
    const remote = remotePane(page);
    await expectSoon(async () => (await rowNames(remote)).slice(0, 2), ["..", "adir"], "the remote home, folders first");
    const names = await rowNames(remote);
    assert.ok(names.indexOf("b2.txt") > 0 && names.indexOf("b2.txt") < names.indexOf("b10.txt"), names.join(" "));
    await remote.getByRole("columnheader", { name: /Size/ }).click();
    await remote.getByRole("columnheader", { name: /Size/ }).click();
    assert.equal((await rowNames(remote))[1], "adir");

    // Hostile names are text: no markup is made, control bytes and bad UTF-8 show escaped.
    assert.equal(await remote.locator(".fp-list b, .fp-list img").count(), 0);
    const text = await remote.locator(".fp-list").textContent();
    assert.ok(text.includes("<b>bold<\\b><img src=x onerror=alert(1)>"));
    assert.ok(text.includes("ctl\\x07bell"));
    assert.ok(text.includes("\\ufffd"));

    // Dragging a local file onto the remote pane uploads it.
    const local = localPane(page);
    await row(local, "up1.txt").waitFor();
    await dragRow(page, row(local, "up1.txt"), remote.locator(".fp-list"));
    await expectSoon(() => remoteNames().includes("up1.txt"), true, "the dragged file is uploaded");
    await expectSoon(async () => (await rowNames(remote)).includes("up1.txt"), true, "the remote pane reloads");
    assert.equal(readFileSync(join(home, "up1.txt"), "utf8"), "dragged up");

    // A desktop drop on a folder row uploads into that folder.
    const target = await row(remote, "adir").boundingBox();
    await page.evaluate(([paths, x, y]) => window.__varnhelm_harness.invoke("harness_drop", { paths, x, y }),
      [[join(harness.dataDir, "drop1.txt")], target.x + 10, target.y + target.height / 2]);
    await expectSoon(() => readdirSync(join(home, "adir")), ["drop1.txt"], "the dropped file lands in the folder row");

    // Two existing files: one question, overwrite for both.
    await row(local, "b10.txt").click();
    await row(local, "b2.txt").click({ modifiers: ["Control"] });
    await page.getByRole("toolbar").getByRole("button", { name: "Upload", exact: true }).click();
    let question = page.getByRole("dialog", { name: /2 files already exist/ });
    await question.getByRole("radio", { name: "Overwrite", exact: true }).check();
    await question.locator("[data-button=confirm]").click();
    await question.waitFor({ state: "detached" });
    await expectSoon(() => readFileSync(join(home, "b2.txt"), "utf8"), "local two", "overwritten");
    await expectSoon(() => readFileSync(join(home, "b10.txt"), "utf8"), "local ten", "overwritten with the same answer");

    // Again, saved under new names this time (counting only these files: a
    // login's shell may leave files of its own in the home meanwhile).
    const copies = () => remoteNames().filter((n) => n.startsWith("b2") || n.startsWith("b10")).length;
    const before = copies();
    await page.getByRole("toolbar").getByRole("button", { name: "Upload", exact: true }).click();
    question = page.getByRole("dialog", { name: /2 files already exist/ });
    await question.getByRole("radio", { name: "Save with a new name", exact: true }).check();
    await question.locator("[data-button=confirm]").click();
    await expectSoon(copies, before + 2, "both saved under new names");
    assert.equal(readFileSync(join(home, "b2.txt"), "utf8"), "local two");

    // Rename and delete through the pane's keys and its menu.
    await row(remote, "up1.txt").click();
    await page.keyboard.press("F2");
    const prompt = page.getByRole("dialog", { name: "Rename" });
    await prompt.locator("input").fill("renamed.txt");
    await prompt.locator("input").press("Enter");
    await expectSoon(() => remoteNames().includes("renamed.txt"), true, "renamed");
    // From the row's menu the name field takes the keyboard, so typing renames.
    await row(remote, "renamed.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename…" }).click();
    await expectSoon(() => prompt.locator("input").evaluate((el) => el === document.activeElement), true, "the name field has the focus");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("typed.txt");
    await page.keyboard.press("Enter");
    await expectSoon(() => remoteNames().includes("typed.txt"), true, "renamed from the menu");
    await row(remote, "typed.txt").click();
    await page.keyboard.press("Delete");
    await page.getByRole("dialog").locator("[data-button=delete]").click();
    await expectSoon(() => remoteNames().includes("typed.txt"), false, "deleted");

    // A large upload shows in the transfer panel, pauses and resumes.
    await row(local, "big.bin").click();
    await page.getByRole("toolbar").getByRole("button", { name: "Upload", exact: true }).click();
    const drawer = page.getByRole("region", { name: /Transfers|transfer/i });
    const expand = drawer.getByRole("button", { name: /Expand|Show/i });
    if (await expand.count()) await expand.first().click();
    await drawer.getByRole("button", { name: "Pause big.bin" }).click();
    await drawer.getByRole("button", { name: "Resume big.bin" }).waitFor();
    const pausedAt = statSync(join(home, "big.bin.varnhelm-part"), { throwIfNoEntry: false })?.size ?? 0;
    assert.ok(pausedAt < BIG_BYTES);
    await drawer.getByRole("button", { name: "Resume big.bin" }).click();
    await expectSoon(() => (remoteNames().includes("big.bin") ? (readFileSync(join(home, "big.bin")).length) : 0), BIG_BYTES, "the upload completes", 180_000);
    rmSync(join(home, "big.bin"), { force: true });
    assert.deepEqual(errors, []);
  });

  test("the file browser reads in Korean", TEST, async (t) => {
    const korean = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "ko", sftpAutoOpen: false }, terminal: { renderer: "dom" } },
    });
    t.after(() => korean.stop());
    const { context, page, errors } = await openFrame(korean, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openBoxInKorean(page, sshd);
    await page.locator("[role=tab][aria-selected=true]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "파일 브라우저 열기", exact: true }).click();
    await remotePane(page).locator("[data-row=adir]").waitFor();
    const toolbar = await page.locator(".sftp-toolbar").textContent();
    for (const word of ["업로드", "다운로드", "새 폴더", "폴더 비교", "동기화 탐색", "차이 표시"]) assert.ok(toolbar.includes(word), word);
    assert.match(await remotePane(page).locator(".fp-status").textContent(), /항목 \d+개/);
    assert.deepEqual(errors, []);
  });
});

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());
const uidOf = (user) => idOf("-u", user);
const gidOf = (user) => idOf("-g", user);
