// Output that is still coming, in a real browser against a real OpenSSH
// server: the agent's output box of a running command keeps its newest line
// in sight until the user scrolls up, and a recording opened while its
// session still records plays what the session adds later.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { choose, expectSoon, openFrame, startHarness } from "./harness.mjs";
import { boxServers, canRunSshd, openBox, startSshd, stopInOrder } from "./sshTools.mjs";
import { screen, typeLine } from "./terminalTools.mjs";
import { agentSuite } from "./agentTools.mjs";

const TEST = { timeout: 180_000 };

/** Whether the box shows more than fits, and how far its bottom is from the view's. */
const placement = (box) => box.evaluate((el) => ({
  overflows: el.scrollHeight > el.clientHeight + 10, fromBottom: el.scrollHeight - el.scrollTop - el.clientHeight,
}));

/** The window's tab in front, found by its id from now on. */
async function activeTab(page) {
  const id = await page.locator(".tab[role=tab][aria-selected=true]").getAttribute("data-tab-id");
  return page.locator(`.tab[role=tab][data-tab-id="${id}"]`);
}

describe("the agent's live output", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  const suite = agentSuite({ noticeRead: true, environment: "dev" });

  test("stays at its newest line while the command streams, and where the user scrolled to", TEST, async (t) => {
    const command = "for i in $(seq 1 150); do echo line-$i; sleep 0.1; done";
    const { page, panel, card, errors } = await suite.run(t, "Watch the lines", [
      { calls: [{ name: "run_command", args: { command } }] },
      { calls: [{ name: "finish", args: { summary: "Saw the lines." } }] },
    ]);
    await card.getByText(command).first().waitFor();
    await card.locator("button[data-approve]:not([disabled])").click();
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: "Output", exact: true }).click();
    const output = timeline.locator("pre.agent-output").first();

    // Past the box's height, the newest line is in view while it grows.
    await expectSoon(async () => {
      const p = await placement(output);
      return p.overflows && p.fromBottom <= 2;
    }, true, "the box follows the output");
    const later = Number(/line-(\d+)\n$/.exec(await output.textContent())[1]) + 5;
    await expectSoon(async () => (await output.textContent()).includes(`line-${later}\n`), true, "more lines came");
    const p = await placement(output);
    assert.ok(p.fromBottom <= 2, `still at the bottom (${p.fromBottom})`);

    // Scrolled up by the user, the box stays there as lines come.
    await output.hover();
    await page.mouse.wheel(0, -5000);
    // The wheel may land in steps while lines come: wait until it has
    // taken the box well away from the bottom.
    await expectSoon(async () => (await placement(output)).fromBottom > 100, true, "scrolled up");
    const seen = await output.textContent();
    await expectSoon(async () => (await output.textContent()) !== seen, true, "more lines came");
    const after = await placement(output);
    assert.ok(after.fromBottom > 100, `the box stays where the user put it (${after.fromBottom} from the bottom)`);
    await panel.getByText("Saw the lines.").first().waitFor({ timeout: 60_000 });
    assert.deepEqual(errors, []);
  });
});

describe("a recording that is still being written", { skip: !canRunSshd() && "running sshd needs root" }, () => {
  let sshd;
  let harness;
  before(async () => {
    sshd = await startSshd();
    harness = await startHarness({
      files: { "servers.json": boxServers(sshd) },
      settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, recording: { defaultOn: true, includeInput: false, retentionDays: 0 } },
    });
  });
  after(() => stopInOrder(harness, sshd));

  test("plays what the session adds after it was opened, after Back to start and while caught up", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness, { width: 1400, height: 900 });
    t.after(() => context.close());
    await openBox(page, sshd);
    await typeLine(page, "echo early-$((6*7))");
    await expectSoon(async () => /^early-42$/m.test(await screen(page)), true, "the shell answers");
    const boxTab = await activeTab(page);

    await page.getByRole("button", { name: /Session recording in progress/ }).click();
    const list = page.locator(".logs-recordings");
    const row = list.locator("tr.rec-row", { hasText: sshd.user });
    await expectSoon(() => row.locator("td").nth(2).textContent(), "Recording", "listed while recording");
    await row.getByRole("button", { name: "Play" }).click();
    const player = page.locator(".player-view:visible");
    await player.waitFor();
    await choose(player.getByRole("combobox", { name: "Speed" }), "instant");
    await player.getByRole("button", { name: "Play" }).click();
    await expectSoon(async () => (await screen(page)).includes("early-42"), true, "the player shows the output so far");

    // Output after the player opened: Back to start and Play show it.
    const playerTab = await activeTab(page);
    await boxTab.click();
    await typeLine(page, "echo later-$((6*7))");
    await expectSoon(async () => /^later-42$/m.test(await screen(page)), true, "the shell answers again");
    await playerTab.click();
    await player.getByRole("button", { name: "Back to start" }).click();
    await player.getByRole("button", { name: "Play" }).click();
    await expectSoon(async () => /^later-42$/m.test(await screen(page)), true, "the replay has the later output");

    // Played to the end, the player goes on with what comes next.
    await expectSoon(async () => {
      const [position, duration] = (await player.getByRole("timer").textContent()).split(" / ");
      return position === duration;
    }, true, "the replay caught up");
    await boxTab.click();
    await typeLine(page, "echo last-$((6*7))");
    await expectSoon(async () => /^last-42$/m.test(await screen(page)), true, "the shell answers a third time");
    await playerTab.click();
    await expectSoon(async () => /^last-42$/m.test(await screen(page)), true, "the caught-up player plays on");
    assert.deepEqual(errors, []);
  });
});
