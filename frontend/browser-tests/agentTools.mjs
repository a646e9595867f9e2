// What the agent panel's browser tests share: their set-up, more sessions on
// the test sshd, the panel's agent mode and its start form, the checks of a
// command's chips and of an output, and a record of what blocks a card's
// approve.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";
import { openBox, openBoxInKorean, startSshd, stopInOrder, trustNewHost } from "./sshTools.mjs";
import { aiSettings, shellAnswers, startScriptedPeer } from "./aiTools.mjs";

// The panel's words the shared steps use, by interface language.
const WORDS = {
  en: {
    locale: "en_US.UTF-8", tab: "Agent", goal: "Goal", write: "Allow changes", start: "Start", stop: "Stop", ended: /^Ended/,
    output: "Output", sent: "Sent to the AI", open: openBox,
  },
  ko: {
    locale: "ko_KR.UTF-8", tab: "에이전트", goal: "목표", write: "변경 허용", start: "시작", stop: "중지", ended: /^끝남/,
    output: "출력", sent: "AI에 보낸 내용", open: openBoxInKorean,
  },
};

/**
 * Registers, inside a describe(), the set-up of an agent test file and returns
 * the suite: `sshd`, `peer`, `harness` and `folder` are filled in before the
 * tests run, and its steps open the panel and start or stop a run in the
 * suite's language.
 *
 * The server is this machine: `folder`, a fresh folder in tmpdir with
 * `folderMode`, is where the commands leave their canaries, and `files`
 * (name to text) are written in it first. `servers(sshd)` lists the catalogue
 * (by default the one server "box", in `environment` when given). The AI
 * settings have one scripted provider whose profile uses tool dialect
 * `tools` (null leaves the profile's own), the agent on with `agent` and,
 * with `noticeRead`, its first-use notice read. `settings` adds sections to
 * the settings file. With `perTest` each test gets a back end of its own:
 * nothing of an earlier test's tabs or runs. Without `session` there is no
 * sshd and no folder; without `model` no scripted provider (and no profile).
 */
export function agentSuite({
  language = "en", agent = {}, noticeRead = false, tools = "native", environment = null, servers = null,
  files = {}, folderMode = 0o777, settings = {}, policy = null, testStreams = false, perTest = false,
  session = true, model = true,
} = {}) {
  const words = WORDS[language];
  const suite = { sshd: null, peer: null, harness: null, folder: null };
  let ai;
  const box = (sshd) => [serverOn(sshd, "s-box", "box", environment === null ? {} : { environment })];
  const boot = () => startHarness({
    locale: words.locale,
    testStreams,
    policy,
    files: session ? { "servers.json": { version: 1, groups: [], servers: (servers ?? box)(suite.sshd) } } : {},
    settings: {
      ui: { language },
      ...(session ? { terminal: { renderer: "dom", pasteConfirm: "off" } } : {}),
      ai,
      ...settings,
    },
  });
  before(async () => {
    if (session) {
      suite.folder = mkdtempSync(join(tmpdir(), "varnhelm-agent-"));
      chmodSync(suite.folder, folderMode);
      for (const [name, text] of Object.entries(files)) {
        mkdirSync(dirname(join(suite.folder, name)), { recursive: true });
        writeFileSync(join(suite.folder, name), text, { mode: 0o644 });
      }
      suite.sshd = await startSshd();
    }
    if (model) {
      suite.peer = await startScriptedPeer();
      ai = aiSettings(suite.peer.baseUrl, { agent: { enabled: true, ...agent }, ...(noticeRead ? { notices: { agent: 1 } } : {}) });
      if (tools !== null) ai.profiles[0].agentTools = tools;
    } else {
      ai = { enabled: true, agent: { enabled: true, ...agent } };
    }
    if (!perTest) suite.harness = await boot();
  });
  if (perTest) {
    beforeEach(async () => { suite.harness = await boot(); });
    afterEach(async () => {
      await suite.harness?.stop();
      suite.harness = null;
    });
  }
  after(async () => {
    await stopInOrder(suite.harness, suite.peer, suite.sshd);
    if (suite.folder !== null) rmSync(suite.folder, { recursive: true, force: true });
  });

  /** A page of the harness, closed when test `t` ends. */
  suite.frame = async (t) => {
    const frame = await openFrame(suite.harness);
    t.after(() => frame.context.close());
    return frame;
  };
  /**
   * A page with the sessions `open` makes (box by default) answering in the
   * terminal, and the panel in its agent mode as `panel`.
   */
  suite.open = async (t, { open = (page) => words.open(page, suite.sshd) } = {}) => {
    const frame = await suite.frame(t);
    await open(frame.page);
    await shellAnswers(frame.page, "ready");
    return { ...frame, panel: await agentPanel(frame.page, words.tab) };
  };
  /** Fills the form with `goal` and starts the run, allowing changes if `write`; `beforeStart` runs just before the click. */
  suite.start = async (panel, goal, { write = true, beforeStart = async () => undefined } = {}) => {
    await panel.getByLabel(words.goal).fill(goal);
    if (write) await panel.getByRole("radio", { name: words.write }).check();
    await beforeStart();
    await panel.getByRole("button", { name: words.start, exact: true }).click();
  };
  /**
   * open() with box chosen in the start form, then a run of `goal` whose
   * model answers `steps` in order; `beforeStart(page)` runs just before the
   * click. The panel's cards are `card`.
   */
  suite.run = async (t, goal, steps, { write = true, beforeStart = async () => undefined } = {}) => {
    const { panel, ...frame } = await suite.open(t);
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    for (const step of steps) suite.peer.next(step);
    await suite.start(panel, goal, { write, beforeStart: () => beforeStart(frame.page) });
    return { ...frame, panel, card: panel.locator(".agent-card") };
  };
  /** Stops the run from its status line and waits for it to end. */
  suite.stop = async (panel) => {
    await panel.locator(".agent-status").getByRole("button", { name: words.stop, exact: true }).click();
    await panel.locator(".agent-status").getByText(words.ended).waitFor();
  };
  /**
   * Checks the time line's first output: shown as the server wrote it
   * (`text`), with no `tags` element made of it and no handler of it run;
   * then as sent to the model, with `masks` picked out and `password` gone.
   * Returns the sent view.
   */
  suite.expectOutput = async (page, panel, { text, tags, masks, password }) => {
    const timeline = panel.locator(".agent-timeline");
    await timeline.getByRole("button", { name: words.output, exact: true }).first().click();
    const output = timeline.locator("pre.agent-output").first();
    await expectSoon(() => output.textContent(), text, "the raw output is the file's text");
    assert.equal(await output.locator(tags).count(), 0, "no element came from the output");
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    await timeline.getByRole("tab", { name: words.sent }).click();
    const sent = timeline.locator("pre.agent-output").first();
    await expectSoon(() => sent.locator("mark").allTextContents(), masks, "the masks are picked out");
    assert.equal((await sent.textContent()).includes(password), false, "the password never went to the model");
    return sent;
  };
  return suite;
}

/** The hidden-character and other-script chips of a card's command (`shown`): their texts and their one title. */
export async function commandChips(shown) {
  const read = async (chips) => ({ texts: await chips.allTextContents(), title: await chips.getAttribute("data-tip") });
  return { hidden: await read(shown.locator(".agent-chip-hidden")), foreign: await read(shown.locator(".agent-chip:not(.agent-chip-hidden)")) };
}

/** A server entry of servers.json on `sshd`, signed in by password. */
export function serverOn(sshd, id, name, extra = {}) {
  return { id, name, host: "127.0.0.1", port: sshd.port, username: sshd.user, authMethod: "password", order: 0, ...extra };
}

/**
 * Opens the catalogue's server `id` from the sessions view and signs in with
 * the password this time only, trusting the host key when the frame asks
 * (it may keep host keys per catalogue entry, and all share one sshd).
 */
export async function openServer(page, sshd, { id, name }) {
  // An open tab shows its files in the sidebar; the catalogue is the sessions view.
  const sessions = page.getByRole("navigation", { name: "Activity bar" }).getByRole("button", { name: "Sessions" });
  if (await sessions.getAttribute("aria-pressed") !== "true") await sessions.click();
  await page.locator(`.catalogue-row[data-section=tree][data-kind=server][data-id=${id}]`).dblclick();
  const hostKey = page.getByRole("dialog", { name: "New host" });
  const password = page.getByRole("dialog", { name: new RegExp(`^${name}: enter password`) });
  await hostKey.or(password).first().waitFor();
  if (await hostKey.count() > 0) await trustNewHost(page, sshd.fingerprint);
  await password.getByLabel("Password").fill(sshd.password);
  await password.getByRole("button", { name: "Connect" }).click();
  await password.waitFor({ state: "detached" });
  await page.getByRole("status").filter({ hasText: "Save the password?" }).getByRole("button", { name: "This time only" }).click();
}

/** The AI panel in its agent mode; `tab` is the mode's word in the page's language. */
export async function agentPanel(page, tab = "Agent") {
  await page.getByRole("navigation").getByRole("button", { name: "AI", exact: true }).click();
  const panel = page.locator("section.ai-panel");
  await panel.getByRole("tab", { name: tab }).click();
  return panel;
}

/**
 * Records in window.__blocks every change of what blocks approve, with its
 * time, from each card's first render on; a new card starts a new list entry
 * with `card` counting up.
 */
export function watchApprove(page) {
  return page.evaluate(() => {
    window.__blocks = [];
    let seen = null;
    let cards = 0;
    const look = () => {
      const button = document.querySelector(".agent-card button[data-approve]");
      const card = button?.closest(".agent-card") ?? null;
      if (card !== seen && card !== null) { seen = card; cards += 1; }
      const block = button?.getAttribute("data-block");
      const last = window.__blocks.at(-1);
      if (typeof block === "string" && (last?.card !== cards || last.block !== block)) window.__blocks.push({ card: cards, block, at: performance.now() });
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-block"] });
  });
}

/** How long card `n` (from 1) held approve in its delay, in ms, once the delay has ended. */
export async function delayOf(page, n) {
  await expectSoon(() => page.evaluate((n) => window.__blocks.some((b) => b.card === n && b.block !== "delay"), n), true, `card ${n}'s delay ended`);
  return page.evaluate((n) => {
    const mine = window.__blocks.filter((b) => b.card === n);
    const start = mine.find((b) => b.block === "delay");
    const end = mine.find((b) => start && b.at > start.at && b.block !== "delay");
    return start && end ? end.at - start.at : 0;
  }, n);
}

/** The channels the page asked for so far, in order (from openFrame's `commands`). */
export const channelsSent = (commands, channel) => commands.filter((c) => c.payload?.channel === channel);
