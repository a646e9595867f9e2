// The audit log on a disk of its own that fills up, in a real window against
// the real back end: while audit events are being lost a standing notice says
// so (also in a window reloaded meanwhile) and can't be dismissed; once the log
// writes again it goes, and the chain verifies with the gap named.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, rmSync, unlinkSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 120_000 };

/** Takes every free byte of the disk with a filler file; its path. */
function fill(dir) {
  const path = join(dir, ".filler");
  const fd = openSync(path, "w");
  const chunk = Buffer.alloc(4096, 1);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (error) {
    if (error.code !== "ENOSPC") throw error;
  } finally {
    closeSync(fd);
  }
  return path;
}

describe("audit log on a full disk", () => {
  let disk;
  let harness;
  before(async () => {
    disk = mkdtempSync(join(tmpdir(), "varnhelm-audit-disk-"));
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", disk]);
    harness = await startHarness({ settings: { ui: { language: "en" }, logging: { dir: join(disk, "logs") } } });
  });
  after(async () => {
    await harness?.stop();
    if (disk) {
      execFileSync("umount", [disk]);
      rmSync(disk, { recursive: true, force: true });
    }
  });

  test("a standing notice while events are lost, gone once the log writes again", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".welcome").waitFor();
    const standing = page.locator(".write-error-banner.write-error-standing[data-source=audit]");

    const filler = fill(disk);
    for (let i = 0; i < 20; i++) await page.evaluate(() => window.varnhelm.vault.lock());
    await standing.waitFor();
    assert.match(await standing.textContent(), /The audit log can't be written: audit events have been lost since .*Not enough disk space \(ENOSPC\)/);
    assert.equal(await standing.getByRole("button", { name: "Close" }).count(), 0);
    await page.locator(".rail-dot-warning").waitFor();

    // A window reloaded while events are being lost shows it from the start.
    await page.reload();
    await page.locator(".app-frame").waitFor();
    await standing.waitFor();

    unlinkSync(filler);
    await page.evaluate(() => window.varnhelm.vault.lock());
    await standing.waitFor({ state: "detached" });
    assert.equal(await page.locator(".write-error-banner[data-source=audit]").count(), 0);

    const verified = await page.evaluate(() => window.varnhelm.logs.verify({}));
    assert.equal(verified.ok, true);
    assert.ok(verified.lost > 0, "the lost events are counted");
    assert.equal(verified.days.flatMap((d) => d.gaps).length, 1);
    assert.deepEqual(errors, []);
  });
});
