// The back end's events reach the page over its event stream, a byte stream
// of the harness socket: many of them in the order they were emitted, and
// again from a new stream after the page was loaded anew.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 180_000 };
// The page may take a while over many events on a busy machine.
const ARRIVAL_LIMIT_MS = 60_000;

// Runs in the page: collects the ticks it hears into window.__ticks, then
// has the harness emit `count` of them.
async function emitTicks(count) {
  const transport = window.__varnhelm_harness;
  window.__ticks = [];
  window.__stopTicks?.();
  window.__stopTicks = transport.listen("harness:tick", (args, target) => {
    window.__ticks.push(target === "main" ? args[0] : `${args[0]} to ${target}`);
  });
  return transport.invoke("harness_events", { count });
}

// The ticks heard so far, once; and whether they are 0 .. n-1 in order.
function heard(page) {
  return page.evaluate(() => {
    const ticks = window.__ticks;
    return { count: ticks.length, inOrder: ticks.every((tick, i) => tick === i) };
  });
}

describe("window events over the event stream", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ testStreams: true });
  });
  after(() => harness.stop());

  test("10,000 events emitted by the back end arrive over the stream in order", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const answer = await page.evaluate(emitTicks, 10_000);
    assert.deepEqual(answer, { streamed: true });
    await expectSoon(() => heard(page), { count: 10_000, inOrder: true }, "every tick, in order", ARRIVAL_LIMIT_MS);
    assert.deepEqual(errors, []);
  });

  test("a reloaded page opens a new stream that takes over the window", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.reload();
    await page.locator(".app-frame").waitFor();
    const answer = await page.evaluate(emitTicks, 2_000);
    assert.deepEqual(answer, { streamed: true });
    await expectSoon(() => heard(page), { count: 2_000, inOrder: true }, "every tick after the reload, in order");
    assert.deepEqual(errors, []);
  });
});
