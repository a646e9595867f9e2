// The browser tests: node run.mjs <harness binary> <built front end folder>
//
// Builds nothing. Starts Debian's chromium headless, runs every *.browser.mjs
// of this folder with node's test runner (each file starts its own harness on
// a fresh data folder; the suffix keeps them out of the unit-test runner),
// and stops everything. Exits 77, which
// CTest counts as skipped, when chromium is not installed.
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { configure } from "./harness.mjs";

const CHROMIUM = "/usr/bin/chromium";
const SKIPPED = 77;

const [harnessBinary, frontendDir] = process.argv.slice(2);
if (!harnessBinary || !frontendDir) {
  console.error("usage: node run.mjs <harness binary> <built front end folder>");
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`browser tests skipped: ${CHROMIUM} is not installed`);
  process.exit(SKIPPED);
}
for (const path of [harnessBinary, join(frontendDir, "index.html")]) {
  if (!existsSync(path)) {
    console.error(`missing ${path}: build the harness target first`);
    process.exit(2);
  }
}

const { chromium } = await import("playwright-core");
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
after(() => browser.close());
configure({ harness: resolve(harnessBinary), frontend: resolve(frontendDir), browser });

const here = dirname(fileURLToPath(import.meta.url));
const only = process.env.BROWSER_TESTS_ONLY;
for (const file of readdirSync(here).filter((name) => name.endsWith(".browser.mjs")).sort()) {
  if (only && !file.includes(only)) continue;
  await import(pathToFileURL(join(here, file)).href);
}
