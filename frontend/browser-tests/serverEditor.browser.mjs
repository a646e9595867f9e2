// The server editor in a real browser: a new server from the palette or a
// group's menu, its validation, and the record the back end writes to
// servers.json.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };

const SERVERS = {
  version: 1,
  groups: [{ id: "g-ops", name: "Operations", parentId: null, order: 0 }],
  servers: [],
};

function savedServers(harness) {
  return (harness.dataFile("servers.json")?.servers ?? []).map((s) => ({
    name: s.name, host: s.host, port: s.port, username: s.username, groupId: s.groupId ?? null,
  }));
}

describe("server editor", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ files: { "servers.json": SERVERS } });
  });
  after(() => harness.stop());

  test("a new server from the palette is refused without an address and saved to servers.json with one", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    await runFromPalette(page, "new server", "File: new server");
    const editor = page.locator(".server-editor");
    await editor.getByLabel("Name", { exact: true }).fill("web one");
    await editor.getByLabel("Username").fill("deploy");
    await editor.getByRole("button", { name: "Save", exact: true }).click();

    const address = editor.getByLabel("Address");
    await editor.getByRole("alert").filter({ hasText: "Enter an address." }).waitFor();
    assert.equal(await address.getAttribute("aria-invalid"), "true");
    await settled();
    assert.deepEqual(savedServers(harness), [], "nothing reached servers.json");
    assert.equal(await editor.count(), 1, "the editor stays open");

    await address.fill("web1.test");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    await expectSoon(() => savedServers(harness), [
      { name: "web one", host: "web1.test", port: 22, username: "deploy", groupId: null },
    ]);
    await page.locator(".catalogue-row[data-kind=server]", { hasText: "web one" }).waitFor();
    assert.deepEqual(errors, []);
  });

  test("a group's menu opens the editor for a server inside that group", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const before = savedServers(harness);
    await page.locator(".catalogue-row[data-kind=group][data-id=g-ops]").click({ button: "right" });
    await page.getByRole("menuitem", { name: "New server" }).click();
    const editor = page.locator(".server-editor");
    await editor.getByLabel("Address").fill("db7.test");
    await editor.getByLabel("Port").fill("2200");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    // A server saved without a name is named by its address.
    await expectSoon(() => savedServers(harness).slice(before.length), [
      { name: "db7.test", host: "db7.test", port: 2200, username: undefined, groupId: "g-ops" },
    ]);
    assert.deepEqual(errors, []);
  });
  test("an address that names no machine is refused beside a port that stays put; a bracketed IPv6 address is split", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    const before = savedServers(harness);
    await runFromPalette(page, "new server", "File: new server");
    const editor = page.locator(".server-editor");
    await editor.getByLabel("Name", { exact: true }).fill("six");
    const address = editor.getByLabel("Address");
    const port = editor.getByLabel("Port");
    await address.fill("../etc");
    await port.focus();
    assert.equal(await address.inputValue(), "../etc", "the text stays as typed");
    const portTop = (await port.boundingBox()).y;
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.getByRole("alert").filter({ hasText: "Enter a host name, an IPv4 address or an IPv6 address." }).waitFor();
    assert.ok(Math.abs((await port.boundingBox()).y - portTop) < 1, "the problem under the address leaves the port where it was");
    await settled();
    assert.deepEqual(savedServers(harness), before, "nothing reached servers.json");

    await address.fill("[2001:db8::1]:2200");
    await port.focus();
    assert.equal(await address.inputValue(), "2001:db8::1");
    assert.equal(await port.inputValue(), "2200");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    await expectSoon(() => savedServers(harness).filter((s) => s.name === "six"), [
      { name: "six", host: "2001:db8::1", port: 2200, username: undefined, groupId: null },
    ]);
    const row = page.locator(".catalogue-row[data-kind=server]", { hasText: "six" });
    await row.locator(".catalogue-subtitle", { hasText: "[2001:db8::1]:2200" }).waitFor();

    // A top-level server after the open, empty group starts where the group does.
    const twisty = await page.locator(".catalogue-row[data-kind=group][data-id=g-ops] .catalogue-twisty").boundingBox();
    const dot = await row.locator(".catalogue-dot").boundingBox();
    const middle = (box) => box.x + box.width / 2;
    assert.ok(Math.abs(middle(dot) - middle(twisty)) < 2, `the dot (${middle(dot)}) sits in the twisty's column (${middle(twisty)})`);
    assert.deepEqual(errors, []);
  });

  test("port 0 is refused as it is typed and on Save, like 70000, and never saved as 22", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    const before = savedServers(harness);
    await runFromPalette(page, "new server", "File: new server");
    const editor = page.locator(".server-editor");
    await editor.getByLabel("Name", { exact: true }).fill("zero");
    await editor.getByLabel("Address").fill("zero.test");
    const port = editor.getByLabel("Port");
    const problem = editor.getByRole("alert").filter({ hasText: "The port must be between 1 and 65535." });
    for (const typed of ["0", "70000"]) {
      await port.fill(typed);
      await problem.waitFor();
      assert.equal(await port.getAttribute("aria-invalid"), "true", `${typed} is marked while typing`);
      await editor.getByRole("button", { name: "Save", exact: true }).click();
      await settled();
      assert.equal(await editor.count(), 1, `the editor stays open on ${typed}`);
      assert.deepEqual(savedServers(harness), before, `${typed} reached no servers.json`);
    }
    await port.fill("2201");
    await problem.waitFor({ state: "detached" });
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    await expectSoon(() => savedServers(harness).filter((s) => s.name === "zero"), [
      { name: "zero", host: "zero.test", port: 2201, username: undefined, groupId: null },
    ]);
    assert.deepEqual(errors, []);
  });
});
