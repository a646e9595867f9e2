// Folder compare and the file diff view in a real browser against a real
// OpenSSH server: a local folder beside an SFTP folder compares by size and
// content, filters by category, shows hostile names as text, copies the
// selected differences through the transfer queue and cancels a long
// verification; the diff view copies a block, saves over a file that changed
// on the server only when told to, and undoes the save from its kept copy.
// Two local folders compare in Korean, where copying is refused.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chownSync, existsSync, mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { answerPassword, boxServers, canRunSshd, freePort, startSshd, stopInOrder, trustNewHost } from "./sshTools.mjs";

const TEST = { timeout: 240_000 };
const HOSTILE = "<b>bold<\\b><img src=x onerror=alert(1)>.txt";
const BIG = 3 * 1024 * 1024 * 1024;

const rows = (page) => page.locator(".fc-body [role=row]");
const statuses = (page) =>
  rows(page).evaluateAll((list) => Object.fromEntries(list.map((r) => [r.dataset.path, r.dataset.status])));

const openFromMenu = async (page, menuItem) => {
  await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").click({ button: "right" });
  await page.getByRole("menuitem", { name: menuItem, exact: true }).click();
};

/** Opens the compare tab from the server's menu and signs in for its remote side. */
async function openCompare(page, sshd, { newHost }) {
  await openFromMenu(page, "Compare folders…");
  if (newHost) await trustNewHost(page, sshd.fingerprint);
  await answerPassword(page, sshd.password);
  await page.locator(".fc-link").filter({ hasText: "Connected" }).waitFor();
}

async function setPaths(page, left, right) {
  const paths = page.locator(".fc-path");
  await expectSoon(async () => (await paths.nth(1).inputValue()) !== "", true, "the remote home fills the empty path");
  await paths.nth(0).fill(left);
  await paths.nth(1).fill(right);
}

const confirmDialog = async (page, title, button) => {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("button", { name: button, exact: true }).click();
  await dialog.waitFor({ state: "detached" });
};

describe("folder compare", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  let remote;
  let local;
  const own = (path) => chownSync(path, idOf("-u", sshd.user), idOf("-g", sshd.user));
  const remoteFile = (name, text) => {
    writeFileSync(join(remote, name), text);
    own(join(remote, name));
  };

  before(async () => {
    // An account of its own: the file-browser test empties its account's home.
    sshd = await startSshd({ sftp: true, user: "vhcompare", password: "compare pass 1" });
    remote = `/home/${sshd.user}/site`;
    rmSync(remote, { recursive: true, force: true });
    mkdirSync(remote);
    own(remote);
    remoteFile("same.txt", "same\n");
    remoteFile("conf.ini", "port = 2\nhost = a\n");
    remoteFile(HOSTILE, "markup");
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en", sftpAutoOpen: false }, terminal: { renderer: "dom" }, compareHashMaxBytes: 8 * 1024 ** 3 },
    });
    local = join(harness.dataDir, "site");
    mkdirSync(join(local, "sub"), { recursive: true });
    writeFileSync(join(local, "same.txt"), "same\n");
    writeFileSync(join(local, "conf.ini"), "port = 1\nhost = a\n");
    writeFileSync(join(local, "only-left.txt"), "left only");
    writeFileSync(join(local, "sub", "deep.txt"), "deep");
  });
  after(async () => {
    await stopInOrder(harness, sshd);
    if (remote) rmSync(remote, { recursive: true, force: true });
  });

  test("compares, filters, copies through the queue and edits a file pair", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openCompare(page, sshd, { newHost: true });
    await setPaths(page, local, remote);
    await page.getByRole("button", { name: "Compare", exact: true }).click();

    // Same-size files whose bytes differ are found by their digests; same rows start hidden.
    await expectSoon(() => statuses(page), {
      "conf.ini": "contentDiffers", "only-left.txt": "leftOnly", sub: "leftOnly", "sub/deep.txt": "leftOnly", [HOSTILE]: "rightOnly",
    }, "the differences");
    assert.equal(await page.locator(".fc-body b, .fc-body img").count(), 0);
    assert.ok((await page.locator(".fc-body").textContent()).includes(HOSTILE));

    await page.getByRole("button", { name: /^Only on left/ }).click();
    assert.deepEqual(Object.keys(await statuses(page)).sort(), ["conf.ini", HOSTILE].sort());
    await page.getByRole("button", { name: /^Only on left/ }).click();
    await page.getByLabel("Only differences").uncheck();
    assert.equal((await statuses(page))["same.txt"], "same");

    // A left-only folder copies the files under it; the result stays until compared again.
    await page.getByLabel("Select only-left.txt").check();
    await page.getByLabel("Select sub", { exact: true }).check();
    await page.getByRole("button", { name: "Copy selected to the right" }).click();
    const sync = page.getByRole("dialog", { name: "Copy differences" });
    assert.match(await sync.textContent(), /2 files, /);
    await sync.getByRole("button", { name: "Start copying" }).click();
    // The queue may write either file first.
    const copied = join(remote, "only-left.txt");
    await expectSoon(() => existsSync(join(remote, "sub", "deep.txt")) && existsSync(copied) && readFileSync(copied, "utf8"), "left only", "copied");
    await page.getByText(/Copy finished: 2 done/).waitFor();
    await page.getByRole("button", { name: "Compare again" }).click();
    await expectSoon(async () => (await statuses(page))["only-left.txt"], "same", "compared again");

    // The diff view: copy the block to the server's side and save over a file changed meanwhile.
    await page.locator('.fc-body [role=row][data-path="conf.ini"]').dblclick();
    const diff = page.locator(".diff-view");
    await diff.locator(".diff-summary").filter({ hasText: "Different −1 +1" }).waitFor();
    // At this size and in narrower windows the toolbar keeps its summary whole and each check box beside its label.
    for (const width of [1400, 900, 760]) {
      await page.setViewportSize({ width, height: 900 });
      await expectSoon(() => diff.locator(".diff-summary").evaluate((el) => el.scrollWidth <= el.clientWidth + 1), true, `the whole summary at ${width} px`);
      const beside = await diff.locator(".diff-toolbar label.check").evaluateAll((labels) => labels.map((label) => {
        const [box, text] = [label.querySelector("input"), label.querySelector(".diff-label")].map((el) => el?.getBoundingClientRect());
        return !text || text.width === 0 || (box.right <= text.left && box.bottom > text.top && box.top < text.bottom);
      }));
      // None at all when the narrowest toolbar has moved them into its menu.
      assert.ok(beside.every(Boolean), `check boxes beside their labels at ${width} px`);
    }
    await diff.getByRole("button", { name: "Copy this block to the right" }).click();
    remoteFile("conf.ini", "port = 3\nhost = a\n");
    await diff.getByRole("button", { name: "Save", exact: true }).click();
    await confirmDialog(page, "Overwrite the file on the server?", "Overwrite");
    await confirmDialog(page, "The file has changed", "Overwrite anyway");
    await diff.getByRole("status").filter({ hasText: `Saved: box: ${remote}/conf.ini` }).waitFor();
    assert.equal(readFileSync(join(remote, "conf.ini"), "utf8"), "port = 1\nhost = a\n");

    // Undoing the save puts back what the server held just before it.
    await diff.getByRole("button", { name: "Undo save", exact: true }).click();
    await confirmDialog(page, "Undo save", "Undo");
    await diff.getByRole("status").filter({ hasText: "Save undone" }).waitFor();
    assert.equal(readFileSync(join(remote, "conf.ini"), "utf8"), "port = 3\nhost = a\n");
    assert.deepEqual(errors, []);
  });

  test("cancels a long content verification", TEST, async (t) => {
    const big = join(local, "big");
    const remoteBig = join(remote, "big");
    mkdirSync(big);
    mkdirSync(remoteBig);
    own(remoteBig);
    t.after(() => {
      rmSync(big, { recursive: true, force: true });
      rmSync(remoteBig, { recursive: true, force: true });
    });
    for (const name of ["a.bin", "b.bin", "c.bin"]) {
      writeFileSync(join(big, name), "");
      truncateSync(join(big, name), BIG);
      remoteFile(join("big", name), "");
      truncateSync(join(remoteBig, name), BIG);
    }
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openCompare(page, sshd, { newHost: false });
    await setPaths(page, big, remoteBig);
    await page.getByRole("button", { name: "Compare", exact: true }).click();
    const progress = page.locator(".fc-progress");
    await progress.filter({ hasText: /Verifying contents \d+\/3/ }).waitFor();
    await progress.getByRole("button", { name: "Cancel" }).click();
    // A digest the server is already computing is not interrupted: the run
    // ends once those finish, which on a busy machine takes a while.
    await page.getByRole("alert").filter({ hasText: "The comparison was canceled." }).waitFor({ timeout: 180_000 });
    assert.equal(await rows(page).count(), 0);
    assert.deepEqual(errors, []);
  });

  test("two local folders compare in Korean, with copying refused", TEST, async (t) => {
    // The server only opens the tab: nothing listens on its port.
    const korean = await startHarness({
      files: { "servers.json": boxServers(sshd, { port: await freePort() }) },
      settings: { ui: { language: "ko", sftpAutoOpen: false }, terminal: { renderer: "dom" } },
    });
    t.after(() => korean.stop());
    const a = join(korean.dataDir, "a");
    const b = join(korean.dataDir, "b");
    mkdirSync(a);
    mkdirSync(b);
    writeFileSync(join(a, "x.txt"), "one\n");
    writeFileSync(join(b, "x.txt"), "two two\n");
    writeFileSync(join(a, "only.txt"), "a");
    const { context, page, errors } = await openFrame(korean, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openFromMenu(page, "폴더 비교…");
    await page.locator(".fc-link").filter({ hasText: "다시 연결" }).waitFor();
    await choose(page.getByRole("group", { name: "오른쪽 폴더" }).getByRole("combobox", { name: "오른쪽" }), "local");
    await page.locator(".fc-path").nth(0).fill(a);
    await page.locator(".fc-path").nth(1).fill(b);
    await page.getByRole("button", { name: "비교", exact: true }).click();
    await expectSoon(() => statuses(page), { "only.txt": "leftOnly", "x.txt": "different" }, "the differences");
    const text = await page.locator(".fc-view").textContent();
    for (const word of ["왼쪽에만", "크기 다름", "로컬 폴더끼리의 복사는 지원하지 않습니다."]) assert.ok(text.includes(word), word);
    await page.getByLabel("보이는 차이 모두 선택").check();
    assert.equal(await page.getByRole("button", { name: "선택 항목을 오른쪽으로 복사" }).isDisabled(), true);
    await page.locator('.fc-body [role=row][data-path="x.txt"]').dblclick();
    await page.locator(".diff-summary").filter({ hasText: "다름 −1 +1" }).waitFor();
    assert.deepEqual(errors, []);
  });
});

const idOf = (flag, user) => Number(spawnSync("id", [flag, user], { encoding: "utf8" }).stdout.trim());
