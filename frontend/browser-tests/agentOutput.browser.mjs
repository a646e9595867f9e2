// A long command output in the agent's output box, in a real browser over a
// real OpenSSH session and a scripted model: 256 KiB shown whole in pieces,
// every row of its long line as full as without them (also at a new width),
// a selection across the cuts copied exactly, and the box at its newest line.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { expectSoon } from "./harness.mjs";
import { canRunSshd } from "./sshTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 180_000 };
const LINES = 2000;
const HEAD = Array.from({ length: LINES }, (_, i) => `${i + 1}\n`).join("");
// 256 KiB in all, what the back end keeps of a command's output.
const LONG = 256 * 1024 - HEAD.length;
const WANT = HEAD + "a".repeat(LONG);

/** The box's pieces: where each starts, its length, and whether each row of a piece ending inside the long line is full. */
const pieces = (output) => output.evaluate((box) => [...box.children].map((piece) => {
  const text = piece.textContent;
  const range = document.createRange();
  range.selectNodeContents(piece.firstChild);
  const rows = [...range.getClientRects()].filter((r) => r.width > 0);
  return {
    at: Number(piece.getAttribute("data-at")), length: text.length, inLongLine: !text.includes("\n"),
    shown: rows.length > 0, fullRows: rows.length > 0 && rows.every((r) => Math.abs(r.width - rows[0].width) < 0.5),
  };
}));

/** Whether each piece inside the long line, brought into view one after another, has only full rows. */
async function rowsFull(output) {
  const list = await pieces(output);
  const inside = list.filter((p, i) => p.inLongLine && i < list.length - 1);
  assert.ok(inside.length > 10, `the long line is in pieces (${inside.length})`);
  for (const p of [inside[0], inside[Math.floor(inside.length / 2)], inside.at(-1)]) {
    await output.evaluate((box, at) => box.querySelector(`[data-at="${at}"]`).scrollIntoView({ block: "nearest" }), p.at);
    await expectSoon(async () => (await pieces(output)).find((q) => q.at === p.at)?.fullRows, true, `the piece at ${p.at} has only full rows`);
  }
}

/** Selects from `from` to `to` of the whole text through the pieces' text nodes, copies with the keyboard and reads the clipboard. */
async function copy(page, output, from, to) {
  await output.evaluate((box, [a, b]) => {
    const spot = (offset) => {
      const piece = [...box.children].findLast((p) => Number(p.getAttribute("data-at")) <= offset);
      return [piece.firstChild, offset - Number(piece.getAttribute("data-at"))];
    };
    const range = document.createRange();
    range.setStart(...spot(a));
    range.setEnd(...spot(b));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }, [from, to]);
  await page.keyboard.press("Control+C");
  return page.evaluate(() => navigator.clipboard.readText());
}

describe("the agent's long output", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({ noticeRead: true, environment: "dev" });

  test("shows 256 KiB in pieces at its end, wraps as one text, and copies a selection across cuts exactly", TEST, async (t) => {
    const command = `seq 1 ${LINES}; head -c ${LONG} /dev/zero | tr '\\0' a`;
    const { page, context, panel, card, errors } = await suite.run(t, "Long output", [
      { calls: [{ name: "run_command", args: { command } }] },
      { calls: [{ name: "finish", args: { summary: "Saw it." } }] },
    ]);
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await card.getByText(command).first().waitFor();
    await card.locator("button[data-approve]:not([disabled])").click();
    await panel.getByText("Saw it.").first().waitFor({ timeout: 60_000 });
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: "Output", exact: true }).click();
    const output = timeline.locator("pre.agent-output").first();
    await expectSoon(async () => (await output.textContent()) === WANT, true, "the whole output in the box");

    // Pieces of a few KiB, laid end to end; the box at its end once the last ones are laid out.
    const list = await pieces(output);
    assert.ok(list.length > 40, `in pieces (${list.length})`);
    list.forEach((p, i) => assert.equal(p.at, i === 0 ? 0 : list[i - 1].at + list[i - 1].length));
    const fromBottom = () => output.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expectSoon(async () => (await fromBottom()) <= 2, true, "the box shows its end");
    assert.ok(list.at(-1).shown, "the last piece is laid out");

    // The short lines are cut after a line end; the long line's rows are full, at this width and a narrower one.
    const lineCut = list.find((p, i) => i > 0 && p.at < WANT.indexOf("a")).at;
    assert.equal(WANT[lineCut - 1], "\n");
    await rowsFull(output);
    await output.evaluate((el) => { el.style.width = "317px"; });
    const before = new Set(list.map((p) => p.at));
    await expectSoon(async () => (await pieces(output)).some((p) => !before.has(p.at)), true, "cut again at the new width");
    await rowsFull(output);

    // A selection from the short lines deep into the long line comes out exactly as the output has it.
    const rowCut = (await pieces(output)).filter((p) => p.inLongLine)[5].at;
    assert.equal(await copy(page, output, lineCut - 7, lineCut + 9), WANT.slice(lineCut - 7, lineCut + 9));
    assert.equal(await copy(page, output, lineCut - 3, rowCut + 11), WANT.slice(lineCut - 3, rowCut + 11));

    // The view's find reaches a line in a piece it has left unlaid. It
    // matches within a piece only: the cuts come after line ends, or inside
    // a line longer than a piece.
    await output.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    assert.equal(await page.evaluate(() => (getSelection().removeAllRanges(), window.find("1234"))), true);
    assert.deepEqual(errors, []);
  });
});
