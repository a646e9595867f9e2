// A saved local tunnel rule opened from the tunnel panel against a real
// OpenSSH server: the connection asks for its host key and password in the
// window, a page of a local web server is fetched through the forwarded port,
// the panel and the status chip read in English and Korean, and closing the
// tunnel frees its port.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { accepting, boxServers, canRunSshd, enterPassword, freePort, startSshd, trustNewHost } from "./sshTools.mjs";

const TEST = { timeout: 180_000 };
const PAGE = "hello through the tunnel";

/** A web server on loopback answering every request with the test page. */
function startWeb() {
  const server = createServer((_, res) => {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end(PAGE);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

describe("tunnels", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let web;
  let harness;
  let bindPort;
  before(async () => {
    sshd = await startSshd();
    web = await startWeb();
    bindPort = await freePort();
    const rule = {
      id: "r-web", name: "web", kind: "local", bindPort, targetHost: "127.0.0.1", targetPort: web.address().port, open: { scheme: "http" },
    };
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd, { forwards: [rule] }) },
      settings: { ui: { language: "en" } },
    });
  });
  after(async () => {
    await harness?.stop();
    await new Promise((resolve) => (web ? web.close(resolve) : resolve()));
    await sshd?.stop();
  });

  test("opens a saved rule from the panel, fetches a page through it in both languages and closes it", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());

    await page.locator(".rail-button[aria-label=Tunnels]").click();
    const saved = page.locator('.tunnel-row[data-key="saved:s-box:r-web"]');
    assert.equal(await saved.locator(".tunnel-state").textContent(), "Closed");
    assert.equal(await page.locator(".tunnel-chip").count(), 0, "no chip without an open tunnel");
    await saved.getByRole("button", { name: "Open", exact: true }).click();

    // The tunnel's connection asks this window for the host key and the password.
    await trustNewHost(page, sshd.fingerprint);
    await enterPassword(page, sshd.password);

    const row = page.locator('.tunnel-row[data-key^="tn-"]');
    await expectSoon(() => row.locator(".tunnel-state").textContent().catch(() => null), "Open", "the tunnel opens", 60_000);
    assert.equal(await saved.count(), 0, "the saved rule shows as its tunnel, once");
    assert.equal(await row.locator(".tunnel-summary").textContent(), `This PC 127.0.0.1:${bindPort} → 127.0.0.1:${web.address().port}`);
    assert.equal(await page.locator(".tunnel-chip").getAttribute("aria-label"), "Open Tunnels 1");

    const answer = await fetch(`http://127.0.0.1:${bindPort}/`);
    assert.equal(await answer.text(), PAGE);
    await expectSoon(async () => /1 in total/.test((await row.locator(".tunnel-traffic").textContent()) ?? ""), true, "the traffic line counts the connection");

    // The same views in Korean, switched by the settings like the settings page does.
    await page.evaluate(async () => {
      const settings = await window.varnhelm.settings.load();
      await window.varnhelm.settings.save({ ...settings, ui: { ...settings.ui, language: "ko" } });
    });
    await expectSoon(() => row.locator(".tunnel-state").textContent(), "열림", "the row in Korean");
    assert.equal(await row.locator(".tunnel-summary").textContent(), `내 PC 127.0.0.1:${bindPort} → 127.0.0.1:${web.address().port}`);
    assert.equal(await page.locator(".tunnel-chip").getAttribute("aria-label"), "열린 터널 1");
    assert.equal(await page.locator(".tunnel-panel-head h2").textContent(), "터널");

    await row.getByRole("button", { name: "닫기", exact: true }).click();
    await expectSoon(() => saved.locator(".tunnel-state").textContent().catch(() => null), "닫힘", "the saved rule is closed again");
    await expectSoon(() => accepting(bindPort), false, "closing frees the port");
    assert.equal(await page.locator(".tunnel-chip").count(), 0);
    assert.deepEqual(errors, []);
  });
});
