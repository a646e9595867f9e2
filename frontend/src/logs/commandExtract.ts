/*
 * Finding the commands of a recording: the recording is replayed into an
 * invisible emulator of its size, and commands are taken from shell
 * integration marks (OSC 133), from the recorded keystrokes, or from lines
 * that look like a prompt followed by a command. Secret prompts and what is
 * typed after them are never listed; every command is masked.
 */
import { Terminal } from "@xterm/headless";
import { hasRedaction, REDACTION_MARKERS, validSize, type CastEvent, type ParsedCast } from "./cast";
import { isContinuationPrompt, isMultiplexerStatus, isSecretPrompt, maskCommandSecrets, matchPrompt, matchReverseSearch } from "./commandPatterns";

export type CommandMethod = "osc133" | "input" | "prompt";

export interface CommandItem {
  readonly t: number;
  readonly text: string;
  readonly method: CommandMethod;
  readonly kind: "command" | "answer";
  readonly exit?: number;
  readonly hostDiffers?: boolean;
}

export interface Extraction {
  readonly method: CommandMethod;
  readonly items: readonly CommandItem[];
  readonly tmux: boolean;
}

export interface ExtractHooks {
  readonly progress?: (fraction: number) => void;
  readonly cancelled?: () => boolean;
}

const MAX_ITEMS = 50_000;
const MAX_TEXT = 4000;
const SLICE_EVENTS = 5000;
const SLICE_CHARS = 1_000_000;
const ENTER_QUEUE = 100;
const ENTER_AGE_S = 3;

interface Pos {
  readonly row: number;
  readonly col: number;
}

interface Work {
  t: number;
  text: string;
  kind: "command" | "answer";
  host?: string;
  row: number;
  endRow: number;
  continued: boolean;
  exit?: number;
}

interface Enter {
  readonly t: number;
  readonly start?: Pos;
  readonly secret: boolean;
}

export function chooseMethod(events: readonly CastEvent[]): CommandMethod {
  if (events.some((e) => e.kind === "o" && /\x1b\]133;[BC]/.test(e.data))) return "osc133";
  return events.some((e) => e.kind === "i") ? "input" : "prompt";
}

const before = (a: Pos, b: Pos) => a.row < b.row || (a.row === b.row && a.col <= b.col);
const promptProbe = (text: string) => `${text.replace(/\s*$/, " ")}x`;

/** Thrown when the caller cancelled the extraction. */
export class ExtractionCancelled extends Error {}

export async function extractCommands(cast: ParsedCast, hooks: ExtractHooks = {}): Promise<Extraction> {
  const method = chooseMethod(cast.events);
  const events = cast.events.filter((e) => e.kind === "o" || e.kind === "r" || (method === "input" && e.kind === "i"));
  const term = new Terminal({ cols: cast.width, rows: cast.height, scrollback: 20000, allowProposedApi: true });
  const buffer = () => term.buffer.active;
  const alternate = () => buffer().type === "alternate";
  const pos = (): Pos => ({ row: buffer().baseY + buffer().cursorY, col: buffer().cursorX });
  const lineText = (row: number, start = 0, end?: number) => buffer().getLine(row)?.translateToString(false, start, end) ?? "";

  const work: Work[] = [];
  let tmux = false;
  let counted = 0;
  const now = () => events[Math.min(counted, events.length - 1)]?.t ?? 0;

  /** The screen text from `a` to `b`; `b.col` undefined means the row's end. */
  const screenText = (a: Pos, b: { row: number; col?: number }) => {
    let out = "";
    for (let row = a.row; row <= b.row; row++) {
      const text = lineText(row, row === a.row ? a.col : 0, row === b.row ? b.col : undefined);
      if (row < b.row && buffer().getLine(row + 1)?.isWrapped) out += text;
      else out += `${text.trimEnd()}\n`;
    }
    return out.trimEnd();
  };
  const checkMultiplexer = () => {
    if (!tmux && isMultiplexerStatus(lineText(buffer().baseY + term.rows - 1).trimEnd())) tmux = true;
  };
  const add = (item: Omit<Work, "text"> & { text: string }) => {
    if (work.length >= MAX_ITEMS) return;
    work.push({ ...item, text: item.text.slice(0, MAX_TEXT) });
  };

  /** Takes the line above the cursor; "noPrompt" when a strict capture finds no prompt shape. */
  const capture = (t: number, start: Pos | undefined, secret: boolean, strict: boolean): "noPrompt" | void => {
    const cursor = pos();
    if (cursor.row === 0) return;
    const last = cursor.row - 1;
    let first = last;
    while (first > 0 && buffer().getLine(first)?.isWrapped) first--;
    const text = screenText({ row: first, col: 0 }, { row: last });
    if (text === "" || secret || hasRedaction(text) || isSecretPrompt(text)) return;
    let command: string;
    let host: string | undefined;
    let kind: "command" | "answer" = "command";
    let continued = false;
    const reverse = matchReverseSearch(text);
    if (reverse !== null) command = reverse;
    else if (start && start.row >= first && start.row <= last) {
      command = screenText(start, { row: last });
      let prompt = "";
      for (let row = first; row <= start.row; row++) prompt += lineText(row, 0, row === start.row ? start.col : undefined);
      const shape = matchPrompt(promptProbe(prompt));
      if (shape) host = shape.host;
      else kind = "answer";
      continued = isContinuationPrompt(prompt.replace(/\s*$/, " "));
    } else {
      const shape = matchPrompt(text);
      if (shape) {
        command = shape.command;
        host = shape.host;
        continued = isContinuationPrompt(text);
      } else if (strict) return "noPrompt";
      else {
        command = text;
        kind = "answer";
      }
    }
    command = command.trim();
    if (command !== "") add({ t, text: command, kind, ...(host !== undefined ? { host } : {}), row: first, endRow: last, continued });
  };

  // Shell integration.
  let promptStart: Pos | null = null;
  let commandStart: Pos | null = null;
  let lastCommand: Work | null = null;
  if (method === "osc133") {
    term.parser.registerOscHandler(133, (data) => {
      if (alternate()) return true;
      const code = data.split(";")[0];
      if (code === "A") promptStart = pos();
      else if (code === "B") commandStart = pos();
      else if (code === "C") {
        const end = pos();
        let command = "";
        let host: string | undefined;
        if (commandStart && before(commandStart, end)) {
          command = screenText(commandStart, end);
          if (promptStart && before(promptStart, commandStart)) {
            host = matchPrompt(promptProbe(screenText({ row: promptStart.row, col: 0 }, commandStart)))?.host;
          }
        } else if (promptStart && before(promptStart, end)) {
          const upTo = end.col === 0 && end.row > promptStart.row ? { row: end.row - 1 } : end;
          const shape = matchPrompt(screenText({ row: promptStart.row, col: 0 }, upTo));
          command = shape?.command ?? "";
          host = shape?.host;
        }
        promptStart = null;
        commandStart = null;
        lastCommand = null;
        command = command.trim();
        if (command !== "" && !hasRedaction(command) && !isSecretPrompt(command) && work.length < MAX_ITEMS) {
          add({ t: now(), text: command, kind: "command", ...(host !== undefined ? { host } : {}), row: end.row, endRow: end.row, continued: false });
          lastCommand = work[work.length - 1]!;
        }
      } else if (code === "D") {
        const m = /^D;(-?\d+)/.exec(data);
        if (lastCommand && lastCommand.exit === undefined && m) lastCommand.exit = Number(m[1]);
        lastCommand = null;
      }
      return true;
    });
  }

  // Typed input.
  const enters: Enter[] = [];
  let typing = false;
  let typingStart: Pos | undefined;
  let secret = false;
  const resetTyping = () => {
    typing = false;
    typingStart = undefined;
    secret = false;
  };
  const handleInput = (event: CastEvent) => {
    if (alternate()) {
      if (/[\r\n]/.test(event.data)) checkMultiplexer();
      resetTyping();
      return;
    }
    const data = event.data.replaceAll("\x1b[200~", "").replaceAll("\x1b[201~", "");
    let firstLineOpen = true;
    const startTyping = () => {
      if (typing) return;
      typing = true;
      typingStart = firstLineOpen ? pos() : undefined;
    };
    for (let i = 0; i < data.length; i++) {
      const marker = REDACTION_MARKERS.find((m) => data.startsWith(m, i));
      const ch = data[i]!;
      if (marker) {
        secret = true;
        startTyping();
        i += marker.length - 1;
      } else if (ch === "\x1b") {
        startTyping();
        if (data[i + 1] === "[") {
          let j = i + 2;
          while (j < data.length && !(data[j]! >= "@" && data[j]! <= "~")) j++;
          i = j;
        } else i += 1;
      } else if (ch === "\r" || ch === "\n") {
        if (ch === "\n" && data[i - 1] === "\r") continue;
        if (typing || !firstLineOpen) {
          enters.push({ t: event.t, ...(typing && typingStart ? { start: typingStart } : {}), secret });
          if (enters.length > ENTER_QUEUE) enters.shift();
        }
        resetTyping();
        firstLineOpen = false;
      } else if (ch === "\x03") resetTyping();
      else startTyping();
    }
  };

  term.onLineFeed(() => {
    if (work.length >= MAX_ITEMS) return;
    if (method === "prompt") {
      if (alternate()) {
        const cursor = pos();
        if (cursor.row > 0 && matchPrompt(lineText(cursor.row - 1).trimEnd())) checkMultiplexer();
      } else capture(now(), undefined, false, true);
    } else if (method === "input") {
      const t = now();
      while (enters.length > 0 && enters[0]!.t < t - ENTER_AGE_S) enters.shift();
      const enter = enters.shift();
      if (!enter) return;
      if (alternate()) {
        checkMultiplexer();
        return;
      }
      if (capture(enter.t, enter.start, enter.secret, !enter.start) === "noPrompt") enters.unshift(enter);
    }
  });

  const processed = () => new Promise<void>((resolve) => term.write("", resolve));
  const afterEach = () => {
    counted++;
    if (counted % 64 === 0 && alternate()) checkMultiplexer();
  };
  try {
    let sinceEvents = 0;
    let sinceChars = 0;
    for (const event of events) {
      if (event.kind === "o") {
        term.write(event.data, afterEach);
        sinceChars += event.data.length;
      } else if (event.kind === "r") {
        term.write("", () => {
          const size = validSize(event.data);
          if (size) term.resize(size.cols, size.rows);
          afterEach();
        });
      } else {
        term.write("", () => {
          handleInput(event);
          afterEach();
        });
      }
      if (++sinceEvents >= SLICE_EVENTS || sinceChars >= SLICE_CHARS) {
        sinceEvents = 0;
        sinceChars = 0;
        await processed();
        hooks.progress?.(counted / events.length);
        if (hooks.cancelled?.()) throw new ExtractionCancelled();
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    await processed();
  } finally {
    term.dispose();
  }
  hooks.progress?.(1);
  return { method, items: finish(work, method), tmux };
}

function finish(work: readonly Work[], method: CommandMethod): CommandItem[] {
  const joined: Work[] = [];
  for (const item of work) {
    const previous = joined[joined.length - 1];
    if (method !== "osc133" && item.continued && previous && previous.kind === "command" && item.row === previous.endRow + 1) {
      previous.text += `\n${item.text}`;
      previous.endRow = item.endRow;
    } else joined.push({ ...item });
  }
  const mainHost = joined.find((i) => i.host)?.host?.toLowerCase();
  return joined.map((i) => ({
    t: i.t,
    text: maskCommandSecrets(i.text),
    method,
    kind: i.kind,
    ...(i.exit !== undefined ? { exit: i.exit } : {}),
    ...(mainHost !== undefined && i.host !== undefined && i.host.toLowerCase() !== mainHost ? { hostDiffers: true } : {}),
  }));
}
