import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { transformWithOxc, type Plugin } from "vite";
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

export default defineConfig({
  plugins: [react(), catalogLanguages()],
  base: "./",
  build: {
    outDir: process.env.VARNHELM_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    testTimeout: 60000,
  },
});
