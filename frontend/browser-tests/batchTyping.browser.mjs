// The batch view's command field in a real browser: a command typed fast, 5
// and 30 ms a key with the keys sent one after another without waiting for
// the page, and the page four times slower than usual, keeps every key, in
// the command line and in the script field.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 90_000 };
const SERVERS = {
  version: 1,
  groups: [],
  servers: [{ id: "s-box", name: "box", host: "box.test", port: 22, username: "ops", authMethod: "agent", order: 0 }],
};
const COMMAND = "sudo systemctl restart nginx && journalctl -u nginx --since '-5 min' | tail -n 40";

/** Sends each character as its key, `gap` ms apart, without waiting for the page between keys. */
async function typeFast(cdp, text, gap) {
  const sent = [];
  for (const ch of text) {
    sent.push(cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key: ch, text: ch, unmodifiedText: ch }));
    sent.push(cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch }));
    await new Promise((resolve) => setTimeout(resolve, gap));
  }
  await Promise.all(sent);
}

describe("batch command field", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ files: { "servers.json": SERVERS }, settings: { ui: { language: "en" } } });
  });
  after(() => harness.stop());

  test("no key is lost when a command is typed 5 to 30 ms a key", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const cdp = await context.newCDPSession(page);
    await page.getByRole("button", { name: "Batch run", exact: true }).click();
    const view = page.locator(".bv-view");
    await view.getByRole("checkbox", { name: "Select box", exact: true }).check();
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    for (const [script, name] of [[false, "Command to run"], [true, "Script to run"]]) {
      await view.getByRole("switch", { name: "Run as script" }).setChecked(script);
      const field = view.getByRole("textbox", { name });
      for (const gap of [5, 30]) {
        await field.fill("");
        await field.focus();
        await typeFast(cdp, COMMAND, gap);
        assert.equal(await field.inputValue(), COMMAND, `${name}, ${gap} ms a key`);
      }
    }
    assert.deepEqual(errors, []);
  });
});
