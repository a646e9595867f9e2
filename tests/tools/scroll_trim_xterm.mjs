// The scroll trim against the page's own terminal parser: made-up terminal
// output (floods of lines among colours, erases, cursor moves, the alternate
// screen, scrolling regions, titles, device control strings, C1 controls,
// wide characters, resizes), cut into texts as a pump hands them over, is fed
// to one terminal whole and to another through the trim. Both must end with
// the same screen, history, colours and cursor; and the trim must have left
// lines out, or the check would prove nothing.
//
// usage: node scroll_trim_xterm.mjs <scroll-trim-filter>
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(resolve(here, "../../frontend/package.json"));
const { Terminal } = require("@xterm/headless");
const { SerializeAddon } = require("@xterm/addon-serialize");

const filter = process.argv[2];
if (!filter) throw new Error("usage: node scroll_trim_xterm.mjs <scroll-trim-filter>");

const COLS = 80;
const ROWS = 24;
const SCROLLBACK = 1000;
// As the back end counts it: the scrollback and a screen of at least 256 rows twice.
const KEPT = SCROLLBACK + 2 * Math.max(ROWS, 256) + 64;
const STREAMS = 120;

// A small seeded generator, so that a failure can be run again.
function generator(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

const WORDS = ["ok", "GET /index.html 200", "가나다", "─┼─", "e\u0301", "\t", "tab\there", "a".repeat(100), "y", ""];
const SGRS = ["\x1b[0m", "\x1b[m", "\x1b[1;31m", "\x1b[32m", "\x1b[38;5;208m", "\x1b[48;2;10;20;30m", "\x1b[7m", "\x1b[39;49m", "\x1b[0;4;33m"];

/** One stream's pieces: texts, and `{ rows, cols }` for a resize. */
function stream(seed) {
  const r = generator(seed);
  const parts = [];
  let text = "";
  const line = () => {
    let l = "";
    if (r.next() < 0.4) l += r.pick(SGRS);
    l += r.pick(WORDS) + (r.next() < 0.3 ? ` ${r.int(100000)}` : "");
    if (r.next() < 0.2) l += "\x1b[K";
    if (r.next() < 0.3) l += r.pick(SGRS);
    return l + (r.next() < 0.97 ? "\r\n" : "\n");
  };
  const segments = 10 + r.int(20);
  for (let i = 0; i < segments; ++i) {
    const kind = r.int(16);
    if (kind < 5) {
      const n = r.pick([5, 200, 1500, KEPT - 5, KEPT + 3, 4000, 9000]);
      for (let k = 0; k < n; ++k) text += line();
    } else if (kind === 5) {
      text += r.pick(["\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b[?47l", "\x1b[?1047h", "\x1b[?1047l", "\u009b?1049h", "\u009b?1049l"]);
    } else if (kind === 6) {
      text += r.pick(["\x1b[5;15r", "\x1b[r", `\x1b[1;${ROWS}r`, "\x1b[2;30r", "\x1b[?6h", "\x1b[?6l", "\x1b[!p", "\x1bc"]);
    } else if (kind === 7) {
      text += r.pick(["\x1b]0;title\x07", "\x1b]2;other\x1b\\", "\x1b]0;unfinished ", "\x07", "\x1bPq#0;2;0;0;0#0~~\x1b\\", "\x1b_apc\x1b\\", "\u009dtitle\u0007"]);
    } else if (kind === 8) {
      text += r.pick(["\x1b[H", "\x1b[10;5H", "\x1b[3A", "\x1b[2J", "\x1bM", "\x1b7", "\x1b8", "\x08\x08", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h"]);
    } else if (kind === 9) {
      // Escapes cut by the end of a text.
      text += r.pick(["\x1b[", "\x1b[?104", "\x1b]0;t", "\x1b"]);
      parts.push(text);
      text = "";
    } else if (kind === 10) {
      parts.push(text);
      text = "";
      parts.push({ rows: r.pick([ROWS, ROWS - 4, ROWS + 6]), cols: r.pick([COLS, 60, 100]) });
    } else {
      for (let k = 0; k < r.int(40); ++k) text += line();
    }
    if (r.next() < 0.5) {
      parts.push(text);
      text = "";
    }
  }
  parts.push(text);
  return parts.filter((p) => typeof p !== "string" || p.length > 0);
}

/** Runs the texts through the filter, in one process per stream. */
function throughFilter(parts) {
  return new Promise((done, fail) => {
    const child = spawn(filter, [String(ROWS), String(KEPT)], { stdio: ["pipe", "pipe", "inherit"] });
    const chunks = [];
    child.stdout.on("data", (c) => chunks.push(c));
    child.on("error", fail);
    child.on("close", (code) => {
      if (code !== 0) return fail(new Error(`the filter ended with ${code}`));
      const out = Buffer.concat(chunks);
      const texts = [];
      for (let at = 0; at < out.length;) {
        const size = out.readUInt32LE(at);
        texts.push(out.subarray(at + 4, at + 4 + size).toString("utf8"));
        at += 4 + size;
      }
      done(texts);
    });
    for (const p of parts) {
      if (typeof p === "string") {
        const bytes = Buffer.from(p, "utf8");
        const head = Buffer.alloc(4);
        head.writeUInt32LE(bytes.length);
        child.stdin.write(head);
        child.stdin.write(bytes);
      } else {
        const frame = Buffer.alloc(8);
        frame.writeUInt32LE(0xffffffff, 0);
        frame.writeUInt32LE(p.rows, 4);
        child.stdin.write(frame);
      }
    }
    child.stdin.end();
  });
}

/** Feeds the parts to a fresh terminal and says what it shows after each part in `after`, and at the end. */
async function shown(parts, after) {
  const term = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true, logLevel: "off" });
  const serialize = new SerializeAddon();
  term.loadAddon(serialize);
  let title = "";
  term.onTitleChange((t) => (title = t));
  let bells = 0;
  term.onBell(() => ++bells);
  const state = () => {
    const buffer = term.buffer.active;
    return {
      type: buffer.type,
      length: buffer.length,
      cursor: [buffer.cursorX, buffer.cursorY, buffer.baseY],
      title,
      bells,
      normal: serialize.serialize({ scrollback: SCROLLBACK }),
    };
  };
  const states = [];
  for (const [i, p] of parts.entries()) {
    if (typeof p === "string") {
      await new Promise((written) => term.write(p, written));
    } else {
      term.resize(p.cols, p.rows);
    }
    if (after.has(i) || i === parts.length - 1) states.push(state());
  }
  term.dispose();
  return states;
}

let left = 0;
let whole = 0;
for (let seed = 1; seed <= STREAMS; ++seed) {
  const parts = stream(seed);
  const texts = parts.filter((p) => typeof p === "string");
  const trimmed = await throughFilter(parts);
  if (trimmed.length !== texts.length) throw new Error(`stream ${seed}: ${texts.length} texts in, ${trimmed.length} out`);
  let t = 0;
  const trimmedParts = parts.map((p) => (typeof p === "string" ? trimmed[t++] : p));
  for (let i = 0; i < texts.length; ++i) {
    whole += texts[i].length;
    left += texts[i].length - trimmed[i].length;
  }
  // Compared right after each text the trim changed (later output would
  // push a fault out of the history), and at the end.
  const after = new Set([...parts.keys()].filter((i) => parts[i] !== trimmedParts[i]));
  const [wholeStates, trimmedStates] = [await shown(parts, after), await shown(trimmedParts, after)];
  for (const [k, a] of wholeStates.entries()) {
    const b = trimmedStates[k];
    for (const key of Object.keys(a)) {
      if (JSON.stringify(a[key]) === JSON.stringify(b[key])) continue;
      const at = [...a.normal].findIndex((c, i) => c !== b.normal[i]);
      const around = (text) => JSON.stringify(text.slice(Math.max(0, at - 80), at + 80));
      throw new Error(`stream ${seed}, state ${k}: ${key} differs (whole: ${JSON.stringify(a[key]).slice(0, 200)}, `
        + `trimmed: ${JSON.stringify(b[key]).slice(0, 200)}); the screens first differ at ${at}: ${around(a.normal)} / ${around(b.normal)}`);
    }
  }
}
if (left < whole / 4) throw new Error(`the trim left out only ${left} of ${whole} characters: the streams do not test it`);
console.log(`${STREAMS} streams: the same screens, history and cursor; ${left} of ${whole} characters left out`);
