// Tunnels forbidden by the administrator policy, in a real browser and both
// languages: the temporary tunnel's Open and a new rule's Save are disabled and
// say why, as a saved rule's Open does, and nothing is opened or saved.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";
import { runFromPalette } from "./pages.mjs";

const TEST = { timeout: 60_000 };
const SERVERS = {
  version: 1,
  groups: [],
  servers: [{ id: "s-box", name: "box", host: "box.test", port: 22, username: "ops", authMethod: "password", order: 0 }],
};
const FORBIDDEN = { allowLocal: false, allowRemote: false, allowDynamic: false };

for (const [locale, lang, l] of [
  ["en_US.UTF-8", "en", {
    rail: "Tunnels", temp: "Temporary tunnel", open: "Open", save: "Save", tunnelsTab: "Tunnels", add: "+ Tunnel", addTitle: "Add tunnel",
    refusal: "Admin policy does not allow local forward tunnels.", newServer: ["new server", "File: new server"],
  }],
  ["ko_KR.UTF-8", "ko", {
    rail: "터널", temp: "임시 터널", open: "열기", save: "저장", tunnelsTab: "터널", add: "+ 터널", addTitle: "터널 추가",
    refusal: "관리자 정책으로 내 PC에서 열기 터널을 쓸 수 없습니다.", newServer: ["새 서버", "파일: 새 서버"],
  }],
]) {
  describe(`tunnels forbidden by policy (${lang})`, () => {
    let harness;
    before(async () => {
      harness = await startHarness({
        locale, policy: { version: 1, tunnels: FORBIDDEN }, files: { "servers.json": SERVERS }, settings: { ui: { language: lang } },
      });
    });
    after(() => harness.stop());

    test("the temporary tunnel's Open and a new rule's Save are disabled with the policy's reason", TEST, async (t) => {
      const { context, page, errors, commands, settled } = await openFrame(harness);
      t.after(() => context.close());

      await page.locator(`.rail-button[aria-label="${l.rail}"]`).click();
      await page.getByRole("button", { name: l.temp, exact: true }).click();
      const temp = page.getByRole("dialog", { name: l.temp });
      const open = temp.getByRole("button", { name: l.open, exact: true });
      assert.equal(await open.isDisabled(), true, "Open can't be pressed");
      assert.equal(await open.getAttribute("data-tip"), l.refusal);
      assert.equal(await temp.getByRole("alert").first().textContent(), l.refusal, "the reason shows in the dialog too");
      await page.keyboard.press("Escape");
      await temp.waitFor({ state: "detached" });

      await runFromPalette(page, ...l.newServer);
      const editor = page.locator(".server-editor");
      await editor.getByRole("tab", { name: l.tunnelsTab, exact: true }).click();
      await editor.getByRole("button", { name: l.add, exact: true }).click();
      const add = page.getByRole("dialog", { name: l.addTitle });
      const save = add.getByRole("button", { name: l.save, exact: true });
      assert.equal(await save.isDisabled(), true, "Save can't be pressed");
      assert.equal(await save.getAttribute("data-tip"), l.refusal);

      await settled();
      assert.deepEqual(commands.filter((c) => c.command === "tunnels:open"), [], "nothing was opened");
      assert.deepEqual(errors, []);
    });
  });
}
