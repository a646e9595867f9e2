// A VNC server opened from the catalogue against the real remote service:
// the tab registers one session owned by this window, attaches its byte
// stream and its input over the harness's binary messages, and closing the
// tab ends the session. Nothing listens on the server's port, so the test
// does not depend on how far the connection gets.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 120_000 };
const SERVERS = {
  version: 1,
  groups: [],
  servers: [{ id: "s-vnc", name: "lab-vnc", host: "127.0.0.1", port: 1, protocol: "vnc" }],
};

const liveSessions = (page) =>
  page.evaluate(() => window.__varnhelm_harness.invoke("ipc", { channel: "remote:listLive", args: [] }));

describe("remote desktop tab", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ files: { "servers.json": SERVERS }, settings: { ui: { language: "en" } } });
  });
  after(async () => {
    await harness?.stop();
  });

  test("opening a VNC server registers one session of this window and closing the tab ends it", TEST, async (t) => {
    const { context, page, errors, commands, settled } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-vnc]").dblclick();
    await page.locator(".remote-view .remote-steps").waitFor();
    await settled();
    const toolbar = await page.locator(".remote-toolbar").innerText();
    assert.match(toolbar, /lab-vnc/);
    assert.match(toolbar, /127\.0\.0\.1:1/);

    const live = await liveSessions(page);
    assert.equal(live.length, 1);
    assert.deepEqual([live[0].serverId, live[0].protocol, live[0].owner], ["s-vnc", "vnc", "main"]);
    const connects = commands.filter((c) => c.command === "ipc" && c.payload.channel === "remote:connect");
    assert.deepEqual(connects.map((c) => c.payload.args), [[{ serverId: "s-vnc" }]]);
    const attaches = commands.filter((c) => c.command === "remote_attach");
    assert.deepEqual(attaches.map((c) => c.payload), [{ sessionId: live[0].sessionId }]);

    // Input of the session crosses the harness as a binary message and reaches the service.
    const sent = await page.evaluate(
      (id) =>
        window.__varnhelm_harness
          .invokeBytes("remote_send", Uint8Array.of(1, 2, 3), { "x-remote-session": id })
          .then(() => "sent", (e) => e.message),
      `${live[0].sessionId}x`,
    );
    assert.equal(sent, "Session not found.");

    await page.locator("[role=tab]", { hasText: "lab-vnc" }).locator(".tab-close").click();
    await expectSoon(() => liveSessions(page), [], "closing the tab ended the session");
    assert.deepEqual(errors, []);
  });
});

// A server that takes the connection and never speaks keeps the session
// connecting, so it is still there to restore after a reload.
for (const [language, locale, notice] of [
  ["en", "en_US.UTF-8", "Reloaded the view and reconnected 1 session"],
  ["ko", "ko_KR.UTF-8", "화면을 다시 불러와 세션 1개를 다시 연결했습니다"],
]) {
  describe(`a restored remote desktop tab (${language})`, () => {
    let silent;
    const sockets = new Set();
    let harness;
    before(async () => {
      silent = createServer((socket) => {
        sockets.add(socket);
        socket.on("close", () => sockets.delete(socket));
      });
      await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
      const servers = { ...SERVERS, servers: [{ ...SERVERS.servers[0], port: silent.address().port }] };
      harness = await startHarness({ locale, files: { "servers.json": servers }, settings: { ui: { language } } });
    });
    after(async () => {
      await harness?.stop();
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => silent.close(resolve));
    });

    test("keeps the name its server had after the server was deleted", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness);
      t.after(() => context.close());
      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-vnc]").dblclick();
      await expectSoon(() => sockets.size, 1, "the session reached the server");
      await page.evaluate(() => window.__varnhelm_harness.invoke("ipc", { channel: "servers:deleteServer", args: ["s-vnc"] }));

      await page.reload();
      await page.locator(".catalogue-row[data-section=tree]").first().waitFor({ state: "detached" });
      await page.locator(".toast-text").filter({ hasText: notice }).waitFor();
      await expectSoon(() => page.locator("[role=tab] .tab-title").allInnerTexts(), ["lab-vnc"], "the tab has the server's name");
      assert.deepEqual(errors, []);
    });
  });
}
