import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { build, transformWithOxc, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const CATALOG_DIR = path.resolve(import.meta.dirname, "src/i18n/catalog");
const CATALOG_PREFIX = "virtual:i18n-catalog/";

/**
 * One module per interface language, `virtual:i18n-catalog/<code>`: the
 * language's texts of every key family in src/i18n/catalog, merged in file
 * name order. The page then loads only the languages it shows, and a table
 * read with JSON.parse costs less than the same object written as code.
 */
function catalogLanguages(): Plugin {
  return {
    name: "varnhelm-catalog-languages",
    resolveId(id) {
      return id.startsWith(CATALOG_PREFIX) ? `\0${id}` : null;
    },
    async load(id) {
      if (!id.startsWith(`\0${CATALOG_PREFIX}`)) return null;
      const language = id.slice(CATALOG_PREFIX.length + 1);
      const files = (await readdir(CATALOG_DIR))
        .filter((f) => f.endsWith(".ts") && !f.endsWith(".test.ts") && f !== "index.ts" && f !== "family.ts")
        .sort();
      const table: Record<string, string> = {};
      for (const file of files) {
        const full = path.join(CATALOG_DIR, file);
        this.addWatchFile(full);
        const { code } = await transformWithOxc(await readFile(full, "utf8"), full, { lang: "ts" });
        const module = await import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);
        const word = file.slice(0, -3);
        const texts = module[word]?.[language];
        if (typeof texts !== "object" || texts === null) {
          throw new Error(`catalogue file ${file} has no "${language}" texts in "${word}"`);
        }
        Object.assign(table, texts);
      }
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(table))});`;
    },
  };
}

/**
 * Modules the page loads by their own names beside index.html: the VNC
 * library ("./novnc.js") and the sound worklet ("./pcm-worklet.js"). Each is
 * built alone, so the page's own chunks stay as they are.
 */
function sideModules(): Plugin {
  const entries = { novnc: "src/remote/novnc.ts", "pcm-worklet": "src/remote/pcmWorklet.ts" };
  let outDir = "dist";
  return {
    name: "varnhelm-side-modules",
    apply: "build",
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    async closeBundle() {
      for (const [name, entry] of Object.entries(entries)) {
        await build({
          configFile: false,
          logLevel: "warn",
          build: {
            outDir,
            emptyOutDir: false,
            lib: { entry: path.resolve(import.meta.dirname, entry), formats: ["es"], fileName: () => `${name}.js` },
          },
        });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), catalogLanguages(), sideModules()],
  base: "./",
  build: {
    outDir: process.env.VARNHELM_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    // JavaScriptCore keeps each script's source for as long as the page runs,
    // and a single character past Latin-1 makes it keep all of it at two bytes
    // a character: escaped, a chunk's source stays at one.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    testTimeout: 60000,
  },
});
