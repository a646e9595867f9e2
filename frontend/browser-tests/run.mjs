// The browser tests: node run.mjs <harness binary> <built front end folder> [file]
//
// Builds nothing. Starts Debian's chromium headless, runs the given
// *.browser.mjs of this folder, or every one, with node's test runner (each
// file starts its own harness on a fresh data folder; the suffix keeps them
// out of the unit-test runner), and stops everything. Exits 77, which CTest
// counts as skipped, when chromium is not installed.
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { configure } from "./harness.mjs";

const CHROMIUM = "/usr/bin/chromium";
const SKIPPED = 77;

const [harnessBinary, frontendDir, onlyFile] = process.argv.slice(2);
if (!harnessBinary || !frontendDir) {
  console.error("usage: node run.mjs <harness binary> <built front end folder> [file]");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
if (onlyFile && (!onlyFile.endsWith(".browser.mjs") || !existsSync(join(here, onlyFile)))) {
  console.error(`no browser test file ${onlyFile} in ${here}`);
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

const only = process.env.BROWSER_TESTS_ONLY;
const files = onlyFile ? [onlyFile] : readdirSync(here).filter((name) => name.endsWith(".browser.mjs")).sort();
for (const file of files) {
  if (only && !file.includes(only)) continue;
  await import(pathToFileURL(join(here, file)).href);
}
