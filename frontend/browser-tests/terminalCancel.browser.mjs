// Cancelling an SSH connection while it starts, in both interface languages,
// on the real back end: the server accepts the connection and never speaks,
// so the terminal waits until the user cancels. The file panel beside it
// then says the user cancelled, not that the connection was lost. Closing
// such a connection after its server was deleted asks by the name it had.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 90_000 };

const LANGUAGES = [
  { language: "en", locale: "en_US.UTF-8", cancel: "Cancel", cancelled: "Connection canceled.", lost: "Terminal connection lost", files: "Files", reconnect: "Reconnect", closeTitle: "Close the connection to silent?", del: "Delete" },
  { language: "ko", locale: "ko_KR.UTF-8", cancel: "취소", cancelled: "연결을 취소했습니다.", lost: "터미널 연결이 끊어졌습니다", files: "파일", reconnect: "다시 연결", closeTitle: "silent 연결을 닫을까요?", del: "삭제" },
];

for (const l of LANGUAGES) {
  describe(`a cancelled connection (${l.language})`, () => {
    let silent;
    let sockets;
    let harness;
    before(async () => {
      sockets = new Set();
      silent = createServer((socket) => {
        sockets.add(socket);
        socket.on("close", () => sockets.delete(socket));
      });
      await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
      harness = await startHarness({
        locale: l.locale,
        files: { "servers.json": { version: 1, groups: [], servers: [
          { id: "s-silent", name: "silent", host: "127.0.0.1", port: silent.address().port, username: "u", authMethod: "password", order: 0 },
        ] } },
        settings: { ui: { language: l.language }, terminal: { renderer: "dom" } },
      });
    });
    after(async () => {
      await harness?.stop();
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => silent.close(resolve));
    });

    test("the file panel says the user cancelled", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
      t.after(() => context.close());
      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-silent]").dblclick();
      await expectSoon(() => sockets.size, 1, "the program reached the server");
      await page.locator(".terminal-banner").getByRole("button", { name: l.cancel, exact: true }).click();
      await page.locator(".terminal-banner-message").getByText(l.cancelled).waitFor();

      const files = page.locator(`.rail-button[aria-label="${l.files}"]`);
      if ((await files.getAttribute("aria-pressed")) !== "true") await files.click();
      const panel = page.locator(".sftp-side-panel.empty");
      await expectSoon(() => panel.locator("strong").textContent(), l.cancelled, "the panel names the cancel");
      assert.equal(await panel.getByText(l.lost).count(), 0);
      await panel.getByRole("button", { name: l.reconnect }).waitFor();
      assert.deepEqual(errors, []);
    });

    test("closing a connection whose server was deleted asks by the name it had", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
      t.after(() => context.close());
      const before = sockets.size;
      await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-silent]").dblclick();
      await expectSoon(() => sockets.size, before + 1, "the program reached the server");
      const row = page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-silent]");
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: l.del, exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: l.del, exact: true }).click();
      await row.waitFor({ state: "detached" });
      await page.locator("[role=tab] .tab-close").click();
      const ask = page.getByRole("dialog", { name: l.closeTitle });
      await ask.waitFor();
      assert.equal(await ask.getByText("s-silent").count(), 0);
      assert.deepEqual(errors, []);
    });
  });
}
