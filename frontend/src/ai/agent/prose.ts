/*
 * The prose of a model answer in a text-protocol run: its tool-call blocks
 * removed, as the back end's reader finds them, since each call is shown as
 * its own step card. A block the answer has not closed yet (still streaming,
 * or cut off by a stop) is removed with everything after its opening line.
 */

const WHITE = /[\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/u;

/** Whether a fence's info string names the action protocol. */
export function isActionInfo(info: string): boolean {
  return info
    .split(/[\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000,{}]+/u)
    .some((piece) => piece.replace(/[^\p{L}\p{N}]/gu, "").toLowerCase() === "varnhelmaction");
}

interface Fence { readonly char: string; readonly run: number }

const PARTIAL_FENCE = /^[ \t]*(?:`+|~+)[\p{L}\p{N}_.-]*$/u;

/** The fence a line opens, with its info string, or null. */
function opening(line: string): (Fence & { readonly info: string }) | null {
  const body = line.replace(/^[ \t]*/, "");
  const char = body[0];
  if (char !== "`" && char !== "~") return null;
  let run = 0;
  while (body[run] === char) run++;
  if (run < 3) return null;
  const info = body.slice(run).trim();
  if (char === "`" && info.includes("`")) return null;
  return { char, run, info };
}

function closes(line: string, fence: Fence): boolean {
  const body = line.replace(/^[ \t]*/, "");
  let run = 0;
  while (body[run] === fence.char) run++;
  return run >= fence.run && body.slice(run).trim() === "";
}

/** A one-line block such as "```varnhelm-action {...}```". */
function oneLineAction(line: string): boolean {
  const t = line.trim();
  if (t.length < 6 || !t.startsWith("```") || !t.endsWith("```")) return false;
  const inner = t.slice(3, -3);
  const cut = inner.search(/[\s{]/u);
  return cut >= 0 && isActionInfo(inner.slice(0, cut));
}

/** The answer text without its action blocks, trimmed at its end. */
export function planProse(text: string): string {
  const kept: string[] = [];
  let open: (Fence & { readonly action: boolean }) | null = null;
  const lines = text.split("\n");
  lines.forEach((line, i) => {
    // A last line still being written that could become an action fence waits for its end.
    if (i === lines.length - 1 && !open && PARTIAL_FENCE.test(line)) return;
    const bare = line.replace(/[\r\n]+$/, "");
    if (open) {
      if (closes(bare, open)) {
        if (!open.action) kept.push(line);
        open = null;
      } else if (!open.action) kept.push(line);
      return;
    }
    const fence = opening(bare);
    if (fence) {
      open = { char: fence.char, run: fence.run, action: isActionInfo(fence.info) };
      if (!open.action) kept.push(line);
      return;
    }
    if (!oneLineAction(bare)) kept.push(line);
  });
  let out = kept.join("\n");
  while (out !== "" && WHITE.test(out[out.length - 1]!)) out = out.slice(0, -1);
  return out;
}
