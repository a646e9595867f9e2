// Updates on the real back end against a loopback HTTPS feed whose channel
// file this test signs, in both interface languages: the palette command
// checks and opens the About dialog's panel, the banner offers the release,
// the download is verified and shows its file (the harness runs from its
// build folder, so the panel says it is a development build, not an apt
// install), and a dismissed version stays hidden across a reload.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { generateKeyPairSync, createHash, sign } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 90_000 };

const LANGUAGES = [
  {
    language: "en", command: "Help: check for updates", available: "Version 2.0.0 is available.", download: /^Download \(/, ready: "Show file location",
    verified: "The download finished, and the signature and checksum were verified.", dismiss: "Dismiss update notice",
    developmentBuild: /Updates are checked and downloaded, but not installed into it\.$/, packageAt: /^This is a development build.* The downloaded package is here: \//,
  },
  {
    language: "ko", command: "도움말: 업데이트 확인", available: "버전 2.0.0을 받을 수 있습니다.", download: /^다운로드\(/, ready: "파일 위치 보기",
    verified: "다운로드를 마쳤고 서명과 체크섬을 확인했습니다.", dismiss: "업데이트 알림 닫기",
    developmentBuild: /업데이트를 확인하고 내려받을 수는 있지만 여기에 설치하지는 않습니다\.$/, packageAt: /^빌드 폴더에서 실행한 개발 빌드이며 .* 내려받은 패키지 위치: \//,
  },
];

/** A CA, a certificate it signed for 127.0.0.1, and an Ed25519 signing key. */
function makeFeedFiles() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-update-feed-"));
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"];
  writeFileSync(join(dir, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
  run("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=FeedCA");
  run("req", ...ec, "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1");
  run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-out", "srv.pem", "-extfile", "san.ext");
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  writeFileSync(join(dir, "key.pem"), publicKey.export({ type: "spki", format: "pem" }));
  return { dir, privateKey };
}

async function startFeed({ dir, privateKey }) {
  const body = Buffer.alloc(300_000, 7);
  const sha256 = createHash("sha256").update(body).digest("hex");
  const name = "varnhelm_2.0.0_amd64.deb";
  const channel = JSON.stringify({
    schema: 1, product: "Varnhelm", channel: "stable", kid: "browser-test", published: "2026-01-02T00:00:00Z",
    releases: [{
      version: "2.0.0", rollout: 100, notes: "## Changes\n- **Faster** transfers\n- See [the notes](https://example.invalid/n)",
      manifest: {
        schema: 1, product: "Varnhelm", version: "2.0.0", kid: "browser-test", releasedAt: "2026-01-02",
        files: [{ platform: "linux", arch: "x64", kind: "deb", name, size: body.length, sha256 }],
      },
    }],
  });
  const signature = sign(null, Buffer.from(channel), privateKey).toString("base64");
  const routes = {
    "/updates/stable.json": channel,
    "/updates/stable.json.sig": signature,
    [`/download/2.0.0/${name}`]: body,
  };
  const server = createServer({ key: readFileSync(join(dir, "srv.key")), cert: readFileSync(join(dir, "srv.pem")) }, (req, res) => {
    const answer = routes[req.url];
    res.writeHead(answer === undefined ? 404 : 200);
    res.end(answer ?? "");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, base: `https://127.0.0.1:${server.address().port}/updates` };
}

/** Runs a command from the palette by its title. */
async function runCommand(page, title) {
  await page.keyboard.press("Control+K");
  const input = page.locator(".palette-input");
  await input.fill(title);
  await page.locator(".palette [role=option][aria-selected=true] .palette-title", { hasText: title }).waitFor();
  await input.press("Enter");
}

for (const l of LANGUAGES) {
  describe(`updates (${l.language})`, () => {
    let harness;
    let feed;
    let files;
    before(async () => {
      files = makeFeedFiles();
      feed = await startFeed(files);
      harness = await startHarness({
        settings: { ui: { language: l.language }, updates: { feedUrl: feed.base } },
        args: ["--update-key", join(files.dir, "key.pem"), "--update-ca", join(files.dir, "ca.pem")],
      });
    });
    after(async () => {
      await harness.stop();
      feed.server.close();
      rmSync(files.dir, { recursive: true, force: true });
    });

    test("the palette's check offers the release, the download is verified, a dismissed banner stays away", TEST, async (t) => {
      const { context, page, errors, settled } = await openFrame(harness);
      t.after(() => context.close());

      await runCommand(page, l.command);

      const panel = page.getByRole("dialog").locator(".update-panel");
      await panel.getByText(l.available).waitFor();
      assert.equal(await panel.locator("strong").first().textContent(), "2.0.0");
      // Release notes are text: the link is its words and its address.
      await panel.getByText("See the notes (https://example.invalid/n)").waitFor();
      assert.equal(await panel.locator("a").count(), 0);
      const banner = page.locator(".update-banner");
      await banner.getByText(l.available).waitFor();

      await settled();
      assert.equal(await banner.count(), 1);
      await panel.getByRole("button", { name: l.download }).click();
      await panel.getByRole("button", { name: l.ready }).waitFor();
      await panel.getByText(l.verified).waitFor();
      await panel.getByText(l.packageAt).waitFor();
      // The ready message says it for a development build; the general sentence is not repeated.
      assert.equal(await panel.getByText(l.developmentBuild).count(), 0);
      assert.equal(await panel.getByText("sudo apt install").count(), 0);
      const state = harness.dataFile("update-state.json");
      assert.ok(state.feeds[`stable|${feed.base}`], JSON.stringify(state));

      await page.keyboard.press("Escape");
      await banner.getByRole("button", { name: l.dismiss }).click();
      await banner.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => localStorage.getItem("varnhelm.update.dismissed")), "2.0.0");
      // After a reload the panel still offers the release; the banner does not.
      await page.reload();
      await page.locator(".app-frame").waitFor();
      await settled();
      await runCommand(page, l.command);
      await page.getByRole("dialog").locator(".update-panel").getByText(l.available).waitFor();
      assert.equal(await page.locator(".update-banner").count(), 0);
      assert.deepEqual(errors, []);
    });
  });
}
