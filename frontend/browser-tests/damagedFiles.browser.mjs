// A start over a data folder whose catalogue file is damaged: the window
// opens, says what happened to the file and where its copy is, and the
// damaged file stays as it was.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };

describe("damaged data files", () => {
  let harness;
  before(async () => {
    // A JSON text, not the catalogue's object.
    harness = await startHarness({ files: { "servers.json": "not a catalogue" } });
  });
  after(() => harness.stop());

  test("the start goes on and the frame names the damaged file and its copy", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());

    const notice = page.locator(".damaged-file", { hasText: "servers.json could not be read whole" });
    await notice.waitFor();
    await notice.getByText("Nothing in it could be loaded.").waitFor();
    const data = join(harness.dataDir, "data");
    const copies = readdirSync(data).filter((name) => name.startsWith("servers.damaged-"));
    assert.equal(copies.length, 1);
    await notice.getByText(join(data, copies[0]), { exact: false }).waitFor();
    assert.equal(readFileSync(join(data, copies[0]), "utf8"), JSON.stringify("not a catalogue"));
    assert.equal(readFileSync(join(data, "servers.json"), "utf8"), JSON.stringify("not a catalogue"));
    // The window is usable: the welcome page is there.
    await page.locator(".welcome h1", { hasText: "Varnhelm" }).waitFor();

    await notice.getByRole("button", { name: "Close" }).click();
    assert.equal(await page.locator(".damaged-file").count(), 0);
    assert.deepEqual(errors, []);
  });
});
