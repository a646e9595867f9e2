// Time from the page's ai:send to the first streamed text it receives, run
// by hand: the browser-test harness (the whole back end behind its socket)
// on a scratch data folder, its front end in headless chromium, and the fake
// provider program replaying one recorded OpenAI-style answer. The page
// makes a fresh preview each round (untimed), then times ai:send until the
// first "text" stream event reaches its handler, and checks the whole text.
// The peer is `curl -N`'s time_starttransfer posting the same messages to
// the same fake; its streamed body is checked too. Rounds alternate which
// goes first. The emitter merges chunks for up to 50 ms, which is the aim's
// allowance over curl.
//
// usage: node bench/ai_page_first_text_bench.mjs <build dir> [--rounds N (50)]
// The build dir needs the targets varnhelm-browser-harness and varnhelm-fake-provider.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontendSrc = resolve(here, "../frontend");
const harnessLib = await import(pathToFileURL(join(frontendSrc, "browser-tests/harness.mjs")).href);
const { chromium } = createRequire(join(frontendSrc, "package.json"))("playwright-core");

const PIECES = ["To list ", "the files ", "by size, run:\n\n", "```bash\nls -lS\n```\n", "It sorts ", "largest first."];
const EXPECTED = PIECES.join("");

const args = process.argv.slice(2);
const buildDir = args[0] && !args[0].startsWith("--") ? resolve(args[0]) : null;
if (!buildDir) {
  console.error("usage: node bench/ai_page_first_text_bench.mjs <build dir> [--rounds N]");
  process.exit(2);
}
const at = args.indexOf("--rounds");
const rounds = at >= 0 ? Number(args[at + 1]) : 50;
process.env.VARNHELM_FAKE_PROVIDER = join(buildDir, "tests/support/varnhelm-fake-provider");
const { startFakeProvider, aiSettings, PROFILE_ID } = await import(pathToFileURL(join(frontendSrc, "browser-tests/aiTools.mjs")).href);

const percentile = (values, pct) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((v.length * pct) / 100))];
};

// The streamed text of an OpenAI-style body.
function streamedText(body) {
  let text = "";
  for (const line of body.split("\n")) {
    if (!line.startsWith("data: ") || line === "data: [DONE]") continue;
    const delta = JSON.parse(line.slice(6)).choices?.[0]?.delta?.content;
    if (typeof delta === "string") text += delta;
  }
  return text;
}

const fake = await startFakeProvider(PIECES);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--disable-gpu", "--no-first-run"] });
harnessLib.configure({ harness: join(buildDir, "tests/browser/varnhelm-browser-harness"), frontend: join(buildDir, "frontend/dist"), browser });
const harness = await harnessLib.startHarness({
  settings: { ui: { language: "en" }, ai: aiSettings(fake.baseUrl, { notices: { profiles: [PROFILE_ID] } }) },
});
const scratch = mkdtempSync(join(tmpdir(), "varnhelm-ai-bench-"));
try {
  const { context, page } = await harnessLib.openFrame(harness);
  // One subscriber for the run, keeping each request's events by id: the
  // first text may come before the send's reply names the request.
  await page.evaluate(() => {
    const seen = new Map();
    const of = (id) => {
      if (!seen.has(id)) {
        let resolve;
        const ended = new Promise((r) => { resolve = r; });
        seen.set(id, { first: 0, text: "", ended, resolve });
      }
      return seen.get(id);
    };
    window.__bench = of;
    window.varnhelm.ai.onStream((e) => {
      const r = of(e.requestId);
      if (e.kind === "text") {
        if (r.first === 0) r.first = performance.now();
        r.text += e.text;
      } else if (e.kind === "done") {
        r.resolve(e.status);
      }
    });
  });
  const preview = (round) => page.evaluate(async (conversationId) => {
    const r = await window.varnhelm.ai.preview({ conversationId, purpose: "chat", question: "Go on.", context: [] });
    return r.preview ?? r;
  }, `bench-${round}`);

  const ours = async (round) => {
    const p = await preview(round);
    const { ms, text, status } = await page.evaluate(async ({ previewId, sha256 }) => {
      const t0 = performance.now();
      const sent = await window.varnhelm.ai.send(previewId, sha256);
      const r = window.__bench(sent.requestId);
      const status = await r.ended;
      return { ms: r.first - t0, text: r.text, status };
    }, { previewId: p.previewId, sha256: p.sha256 });
    if (status !== "ok" || text !== EXPECTED) throw new Error(`round ${round}: ${status} ${JSON.stringify(text)}`);
    return ms;
  };

  // The peer posts the same messages as one request of ours would.
  const sample = await preview("peer");
  const bodyFile = join(scratch, "request.json");
  const outFile = join(scratch, "answer");
  writeFileSync(bodyFile, JSON.stringify({
    model: "m-test", stream: true, stream_options: { include_usage: true },
    messages: sample.messages.map((m) => ({ role: m.role, content: m.text })),
  }));
  const curl = () => {
    const done = spawnSync("curl", ["-N", "-s", "-o", outFile, "-w", "%{time_starttransfer}", "-X", "POST",
      "-H", "content-type: application/json", "--data-binary", `@${bodyFile}`, `${fake.baseUrl}/chat/completions`], { encoding: "utf8" });
    if (done.status !== 0) throw new Error(`curl failed: ${done.stderr}`);
    if (streamedText(readFileSync(outFile, "utf8")) !== EXPECTED) throw new Error("curl's body differs");
    return Number(done.stdout) * 1000;
  };

  // A first request each, untimed: a connection pool and a page both warmed up.
  await ours(-1);
  curl();
  const a = [];
  const b = [];
  for (let i = 0; i < rounds; i++) {
    if (i % 2 === 0) {
      a.push(await ours(i));
      b.push(curl());
    } else {
      b.push(curl());
      a.push(await ours(i));
    }
  }
  await context.close();
  const am = percentile(a, 50);
  const bm = percentile(b, 50);
  const a95 = percentile(a, 95);
  const b95 = percentile(b, 95);
  console.log(`ai:send to the first streamed text in the harness page, ${rounds} rounds, ${EXPECTED.length}-character answer`);
  console.log(`  page:     median ${am.toFixed(2)} ms, p95 ${a95.toFixed(2)} ms`);
  console.log(`  curl -N:  median ${bm.toFixed(2)} ms, p95 ${b95.toFixed(2)} ms`);
  console.log(`  difference: median ${(am - bm).toFixed(2)} ms, p95 ${(a95 - b95).toFixed(2)} ms; ratio median ${(am / bm).toFixed(2)}`);
} finally {
  await harness.stop();
  await fake.stop();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
