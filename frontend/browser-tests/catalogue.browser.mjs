// The catalogue sidebar in a real browser: the tree of a servers.json that
// was there before the start, and dragging with the real mouse, checked in
// the servers.json the back end writes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 60_000 };

const SERVERS = {
  version: 1,
  groups: [
    { id: "g-web", name: "Web", parentId: null, order: 0 },
    { id: "g-db", name: "Databases", parentId: null, order: 1 },
  ],
  servers: [
    { id: "s-a", name: "alpha", host: "alpha.test", port: 22, username: "root", groupId: "g-web", order: 0 },
    { id: "s-b", name: "bravo", host: "bravo.test", port: 22, username: "root", groupId: "g-web", order: 1 },
    { id: "s-c", name: "charlie", host: "charlie.test", port: 22, username: "root", groupId: "g-web", order: 2 },
    { id: "s-d", name: "delta", host: "delta.test", port: 2222, username: "admin", groupId: "g-db", order: 0 },
  ],
};

/** The server names of each group in their stored order, as servers.json holds them. */
function membership(file) {
  const byGroup = {};
  const servers = [...(file?.servers ?? [])].sort((a, b) => a.order - b.order);
  for (const s of servers) (byGroup[s.groupId ?? ""] ??= []).push(s.name);
  return byGroup;
}

/** The tree's rows as "kind:id" in the order shown. */
function treeRows(page) {
  return page.locator(".catalogue-row[data-section=tree]").evaluateAll((rows) => rows.map((r) => `${r.dataset.kind}:${r.dataset.id}`));
}

function row(page, kind, id) {
  return page.locator(`.catalogue-row[data-section=tree][data-kind=${kind}][data-id=${id}]`);
}

/** A point inside a row: `fraction` of its height from the top, a little in from its left. */
async function pointIn(locator, fraction = 0.5) {
  const box = await locator.boundingBox();
  assert.ok(box, "the row is laid out");
  return { x: box.x + Math.min(60, box.width / 2), y: box.y + box.height * fraction };
}

/** Presses on `from`, moves in steps to `to` (real pointer events) and leaves the button down. */
async function dragTo(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 2, from.y + 2);
  await page.mouse.move(to.x, to.y, { steps: 6 });
}

describe("catalogue sidebar", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ files: { "servers.json": SERVERS } });
  });
  after(() => harness.stop());

  test("the tree shows the groups and servers of the servers.json found at the start", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await expectSoon(() => treeRows(page), [
      "group:g-web", "server:s-a", "server:s-b", "server:s-c", "group:g-db", "server:s-d",
    ]);
    assert.equal((await row(page, "group", "g-web").locator(".catalogue-count").textContent()).trim(), "3");
    assert.equal((await row(page, "server", "s-d").locator(".catalogue-name").textContent()).trim(), "delta");
    assert.deepEqual(errors, []);
  });

  test("a press moved under four pixels starts no drag, and Escape during a drag cancels it", TEST, async (t) => {
    const { context, page, errors, settled } = await openFrame(harness);
    t.after(() => context.close());
    const card = page.locator(".catalogue-card");
    const alpha = await pointIn(row(page, "server", "s-a"));
    await page.mouse.move(alpha.x, alpha.y);
    await page.mouse.down();
    await page.mouse.move(alpha.x + 3, alpha.y + 3);
    await settled();
    assert.equal(await card.count(), 0, "three pixels are still a click");
    await page.mouse.up();

    await dragTo(page, alpha, await pointIn(row(page, "group", "g-db")));
    await card.waitFor();
    await row(page, "group", "g-db").and(page.locator(".catalogue-drop-into")).waitFor();
    await page.keyboard.press("Escape");
    await card.waitFor({ state: "detached" });
    assert.equal(await page.locator(".catalogue-drop-into").count(), 0, "the guide goes with the drag");
    await page.mouse.up();
    // Nothing was asked of the back end: the file is the one written before the start.
    await settled();
    assert.deepEqual(harness.dataFile("servers.json"), SERVERS);
    assert.deepEqual(await treeRows(page), ["group:g-web", "server:s-a", "server:s-b", "server:s-c", "group:g-db", "server:s-d"]);
    assert.deepEqual(errors, []);
  });

  test("dropping a server on another group moves it there, and dropping on a row's top half reorders", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());

    await dragTo(page, await pointIn(row(page, "server", "s-b")), await pointIn(row(page, "group", "g-db")));
    await page.mouse.up();
    await expectSoon(() => membership(harness.dataFile("servers.json")), {
      "g-web": ["alpha", "charlie"],
      "g-db": ["bravo", "delta"],
    }, "servers.json has bravo at the top of Databases");
    await expectSoon(() => treeRows(page), [
      "group:g-web", "server:s-a", "server:s-c", "group:g-db", "server:s-b", "server:s-d",
    ]);

    await dragTo(page, await pointIn(row(page, "server", "s-c")), await pointIn(row(page, "server", "s-a"), 0.2));
    await row(page, "server", "s-a").and(page.locator(".catalogue-drop-before")).waitFor();
    await page.mouse.up();
    await expectSoon(() => membership(harness.dataFile("servers.json")), {
      "g-web": ["charlie", "alpha"],
      "g-db": ["bravo", "delta"],
    }, "servers.json has charlie before alpha");
    await expectSoon(() => treeRows(page), [
      "group:g-web", "server:s-c", "server:s-a", "group:g-db", "server:s-b", "server:s-d",
    ]);

    // The lower half of a row puts the server after it.
    await dragTo(page, await pointIn(row(page, "server", "s-b")), await pointIn(row(page, "server", "s-d"), 0.8));
    await page.mouse.up();
    await expectSoon(() => membership(harness.dataFile("servers.json")), {
      "g-web": ["charlie", "alpha"],
      "g-db": ["delta", "bravo"],
    });
    await expectSoon(() => treeRows(page), [
      "group:g-web", "server:s-c", "server:s-a", "group:g-db", "server:s-d", "server:s-b",
    ]);
    const moved = harness.dataFile("servers.json").servers.find((s) => s.id === "s-d");
    assert.equal(moved.port, 2222, "a move keeps the rest of the record");
    assert.equal(moved.username, "admin");
    assert.deepEqual(errors, []);
  });
});

describe("catalogue sidebar, groups and favourites", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ files: { "servers.json": SERVERS } });
  });
  after(() => harness.stop());

  test("a group dropped on the middle of another nests inside it, and a server dropped on Favorites becomes one", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());

    await dragTo(page, await pointIn(row(page, "group", "g-db")), await pointIn(row(page, "group", "g-web"), 0.5));
    await row(page, "group", "g-web").and(page.locator(".catalogue-drop-into")).waitFor();
    await page.mouse.up();
    await expectSoon(() => harness.dataFile("servers.json")?.groups.find((g) => g.id === "g-db")?.parentId, "g-web");
    await expectSoon(async () => row(page, "group", "g-db").getAttribute("aria-level"), "2");

    const favorites = page.locator(".catalogue-section[data-drop=favorites]");
    await dragTo(page, await pointIn(row(page, "server", "s-c")), await pointIn(favorites));
    await page.locator(".catalogue-section.catalogue-drop-into[data-drop=favorites]").waitFor();
    await page.mouse.up();
    await expectSoon(() => harness.dataFile("servers.json")?.servers.filter((s) => s.favorite === true).map((s) => s.id), ["s-c"]);
    await page.locator(".catalogue-row[data-section=favorites][data-id=s-c]").waitFor();
    assert.equal(harness.dataFile("servers.json").servers.find((s) => s.id === "s-c").groupId, "g-web", "a favourite stays in its group");
    assert.deepEqual(errors, []);
  });
});
