// The tab-drag preview page is three static files the shell loads into its
// overlay window and drives with `window.__vhPreview(state)`. These tests run
// the real files: the page's markup, then its script, as the window would.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const FRONTEND = join(dirname(fileURLToPath(import.meta.url)), "../..");
const PUBLIC = join(FRONTEND, "public");
const PAGE_FILES = ["drag-preview.html", "drag-preview.js", "drag-preview.css"];

const html = readFileSync(join(PUBLIC, "drag-preview.html"), "utf8");
const script = readFileSync(join(PUBLIC, "drag-preview.js"), "utf8");
const page = new DOMParser().parseFromString(html, "text/html");

type PreviewWindow = Window & { __vhPreview?: (state?: unknown) => void };

// Runs script text in the document the way a page's own script runs.
function run(source: string) {
  const el = document.createElement("script");
  el.textContent = source;
  document.body.appendChild(el);
  el.remove();
}

// The exact script the shell evaluates for each drag move.
function shellSends(state: unknown) {
  run(`window.__vhPreview && window.__vhPreview(${JSON.stringify(state)})`);
}

// The shell renders the hint in the program's language.
const HINTS: Record<string, string> = { new: "Release for a new window", merge: "Merge into this window" };

function state(mode: string, style: Record<string, unknown> = {}, hint: string | null = HINTS[mode] ?? null) {
  const pick = (k: string) => (k in style ? style[k] : null);
  return { mode, title: pick("title"), accent: pick("accent"), surface: pick("surface"), text: pick("text"), zoom: 1, hint };
}

// The page's script runs in the document's own realm, whose global is not the
// test's; reach it through the document they share.
function view(): PreviewWindow {
  run("document.pageWindow = window");
  return (document as unknown as { pageWindow: PreviewWindow }).pageWindow;
}

const frame = () => document.getElementById("frame") as HTMLElement;
const text = (id: string) => document.getElementById(id)!.textContent;
const colour = (name: string) => document.body.style.getPropertyValue(`--${name}`);

beforeEach(() => {
  document.body.removeAttribute("style");
  document.body.innerHTML = page.body.innerHTML; // markup only: scripts set by innerHTML do not run
  delete view().__vhPreview;
  run(script);
});

describe("drag preview page", () => {
  it("has the document the overlay window expects", () => {
    expect(page.documentElement.lang).toBe("ko");
    expect(page.querySelector("meta[charset]")?.getAttribute("charset")).toBe("UTF-8");
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toBe(
      "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'",
    );
    expect(page.title).toBe("Varnhelm");
    expect(page.querySelector('link[rel="stylesheet"]')?.getAttribute("href")).toBe("drag-preview.css");

    const body = page.body;
    expect(body.lastElementChild?.outerHTML).toBe('<script src="drag-preview.js"></script>');
    const f = body.querySelector("#frame")!;
    expect(f.className).toBe("frame");
    expect(f.hasAttribute("hidden")).toBe(true);
    const spans = [...f.querySelectorAll(".head > span")].map((s) => `${s.id}.${s.className}`);
    expect(spans).toEqual([".dot", "title.title", "hint.hint"]);
    // No inline style or script: the policy would block it.
    expect(page.querySelectorAll("style, script:not([src]), [style]")).toHaveLength(0);
  });

  it("starts hidden and defines the global the shell calls", () => {
    expect(frame().hidden).toBe(true);
    expect(typeof view().__vhPreview).toBe("function");
  });

  it("shows a dashed outline with a title chip for a new window", () => {
    shellSends(state("new", { title: "web-01", accent: "#3478f6", surface: "rgb(30, 30, 30)", text: "white" }));
    expect(frame().hidden).toBe(false);
    expect(frame().className).toBe("frame");
    expect(text("title")).toBe("web-01");
    expect(text("hint")).toBe("Release for a new window");
    expect([colour("accent"), colour("surface"), colour("text")]).toEqual(["#3478f6", "rgb(30, 30, 30)", "white"]);
  });

  it("shows only the merge label and switches back cleanly", () => {
    shellSends(state("merge", { title: "db" }));
    expect(frame().hidden).toBe(false);
    expect(frame().className).toBe("frame is-merge");
    expect(text("hint")).toBe("Merge into this window");

    shellSends(state("new", { title: "db" }, "놓으면 새 창"));
    expect(frame().className).toBe("frame");
    expect(text("hint")).toBe("놓으면 새 창");
    // The page has no words of its own.
    shellSends(state("merge", { title: "db" }, null));
    expect(text("hint")).toBe("");
  });

  it.each([
    ["no argument", undefined],
    ["null", null],
    ["a string", "new"],
    ["a number", 3],
    ["an array", ["merge"]],
    ["mode none", { mode: "none" }],
    ["mode inside", { mode: "inside" }],
    ["a mode in other case", { mode: "NEW" }],
    ["no mode", { title: "x" }],
  ])("hides a shown preview for %s", (_name, arg) => {
    shellSends(state("new", { title: "keep", accent: "red" }));
    view().__vhPreview!(arg);
    expect(frame().hidden).toBe(true);
    expect(text("title")).toBe("keep"); // hiding touches nothing else
    expect(colour("accent")).toBe("red");
  });

  it("shows an empty title in the system colours when the style was not an object", () => {
    // The shell sends null for every style member in that case.
    shellSends(state("new"));
    expect(frame().hidden).toBe(false);
    expect(text("title")).toBe("");
    expect([colour("accent"), colour("surface"), colour("text")]).toEqual(["", "", ""]);
  });

  it.each([
    ["a number", 42],
    ["an object", { a: 1 }],
    ["null", null],
  ])("clears the title when it is %s", (_name, title) => {
    shellSends(state("new", { title: "old" }));
    shellSends(state("merge", { title }));
    expect(text("title")).toBe("");
  });

  it("takes the title as text, never as markup", () => {
    shellSends(state("new", { title: '<img src=x onerror="alert(1)">' }));
    expect(text("title")).toBe('<img src=x onerror="alert(1)">');
    expect(document.querySelector("#title img")).toBeNull();
  });

  it("accepts colour values of up to 64 characters of the allowed set", () => {
    const long = `rgb(${"0".repeat(58)}1)`; // 64 characters
    expect(long).toHaveLength(64);
    shellSends(state("new", { accent: long, surface: "hsl(210, 20%, 15.5%)", text: "color-mix(in srgb, red 10%, blue)" }));
    expect(colour("accent")).toBe(long);
    expect(colour("surface")).toBe("hsl(210, 20%, 15.5%)");
    expect(colour("text")).toBe("color-mix(in srgb, red 10%, blue)");
  });

  it.each([
    ["65 characters", `rgb(${"0".repeat(59)}1)`],
    ["a semicolon", "red; background: url(x)"],
    ["a double quote", 'red"'],
    ["a single quote", "url('x')"],
    ["a colon", "red:"],
    ["an empty string", ""],
    ["a number", 255],
    ["null", null],
  ])("keeps the previous colour when the new one has %s", (_name, bad) => {
    shellSends(state("new", { accent: "#111", surface: "#222", text: "#333" }));
    shellSends(state("merge", { accent: bad, surface: bad, text: bad }));
    expect([colour("accent"), colour("surface"), colour("text")]).toEqual(["#111", "#222", "#333"]);
    expect(frame().className).toBe("frame is-merge"); // the rest of the state still applies
  });

  it("cancels every context menu, even one a page element would stop", () => {
    document.getElementById("title")!.addEventListener("contextmenu", (e) => e.stopPropagation());
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById("title")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe("drag preview in the production build", () => {
  let out = "";
  afterAll(() => out && rmSync(out, { recursive: true, force: true }));

  it("copies the three files unchanged to the root of the embedded assets", () => {
    out = mkdtempSync(join(tmpdir(), "vh-dragpreview-"));
    const dist = join(out, "dist");
    execFileSync(join(FRONTEND, "node_modules/.bin/vite"), ["build", "--outDir", dist, "--emptyOutDir", "--logLevel", "error"], {
      cwd: FRONTEND,
      stdio: "pipe",
    });
    for (const name of PAGE_FILES) {
      expect(readFileSync(join(dist, name)).equals(readFileSync(join(PUBLIC, name))), name).toBe(true);
    }

    // The program serves what the asset table holds, by path from the origin's root.
    const table = join(out, "assets.cpp");
    execFileSync("python3", [join(FRONTEND, "../scripts/embed_assets.py"), dist, table, "vh_test", "assets"]);
    const cpp = readFileSync(table, "utf8");
    expect(cpp).toContain('{"/drag-preview.html", "text/html; charset=utf-8"');
    expect(cpp).toContain('{"/drag-preview.js", "text/javascript; charset=utf-8"');
    expect(cpp).toContain('{"/drag-preview.css", "text/css; charset=utf-8"');
  }, 120_000);
});
