/* What the line reader takes for a suggestion after the cursor, by colour. */
import { Terminal } from "@xterm/headless";
import { chooseLine, TypedLineReader } from "./lineReader";

async function readAfter(prompt: string, typed: string): Promise<string | null> {
  const term = new Terminal({ cols: 40, rows: 5, allowProposedApi: true });
  const reader = new TypedLineReader(term, () => 1000);
  await new Promise<void>((r) => term.write(prompt, r));
  reader.onKey("x");
  await new Promise<void>((r) => term.write(typed, r));
  const c = reader.collect();
  return c.kind === "text" ? chooseLine(c).line : null;
}

describe("line reader colours", () => {
  it.each([
    ["a dark grey true-colour suggestion is dropped", "rm\x1b[38;2;90;90;90m -rf /tmp/cache\x1b[0m\x1b[15D", "rm"],
    ["a dim suggestion is dropped", "rm\x1b[2m -rf /\x1b[0m\x1b[6D", "rm"],
    ["a grey palette suggestion is dropped", "ls\x1b[38;5;244m -la\x1b[0m\x1b[4D", "ls"],
    // The cursor went back to the line's start: coloured text after it is still the line.
    ["highlighted true-colour text after the cursor is kept", "\x1b[38;2;220;60;60mrm -rf /\x1b[0m\x1b[8D", "rm -rf /"],
  ])("%s", async (_case, typed, line) => {
    expect(await readAfter("$ ", typed)).toBe(line);
  });
});
