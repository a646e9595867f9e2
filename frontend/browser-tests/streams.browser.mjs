// Byte streams from the back end to the page over the harness socket, read
// through the page's own transport as the terminal, transfer and remote
// desktop views read them: order, the checksum of a large stream, and the
// writer held while the page does not read.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { expectSoon, openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 180_000 };
const MIB = 1024 * 1024;
// How far the harness lets a writer run ahead of the page's reader.
const WINDOW = 512 * 1024;

// Runs in the page: opens a test stream and reads it into window.__stream,
// hashing every byte (FNV-1a), until `stopAt` bytes are taken or it ends.
async function openAndRead({ bytes, seed, stopAt }) {
  const reader = await window.__varnhelm_harness.openStream("harness_stream", { bytes, seed });
  const held = { reader, taken: 0, chunks: 0, largest: 0, hash: 0x811c9dc5, done: false };
  held.readUntil = async (limit) => {
    while (held.taken < limit) {
      const { done, value } = await reader.read();
      if (done) {
        held.done = true;
        break;
      }
      held.chunks += 1;
      held.largest = Math.max(held.largest, value.byteLength);
      held.taken += value.byteLength;
      let hash = held.hash;
      for (let i = 0; i < value.length; i++) hash = Math.imul(hash ^ value[i], 0x01000193);
      held.hash = hash;
    }
    return {
      taken: held.taken,
      chunks: held.chunks,
      largest: held.largest,
      done: held.done,
      checksum: (held.hash >>> 0).toString(16).padStart(8, "0"),
    };
  };
  window.__stream = held;
  return held.readUntil(stopAt);
}

function readOn(page) {
  return page.evaluate(() => window.__stream.readUntil(Infinity));
}

function streamState(page) {
  return page.evaluate(() => window.__varnhelm_harness.invoke("harness_stream_state", {}));
}

// The writer is held once it sits in one write and two looks, a round trip
// apart, find it no further.
async function heldWriter(page) {
  let last = null;
  await expectSoon(async () => {
    const now = await streamState(page);
    const held = now.writing && now.result === null && last !== null && now.written === last.written;
    last = now;
    return held;
  }, true, "the writer never waited for the page");
  return last;
}

describe("harness byte streams", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ testStreams: true });
  });
  after(() => harness.stop());

  test("a 64 MiB stream reaches the page's reader whole and in order", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const from = harness.ops.length;
    const read = await page.evaluate(openAndRead, { bytes: 64 * MIB, seed: 7, stopAt: Infinity });
    const report = await harness.waitForOp((op) => op.op === "testStream", { from });
    assert.deepEqual(report, { op: "testStream", written: 64 * MIB, checksum: read.checksum, result: "done" });
    assert.equal(read.taken, 64 * MIB);
    assert.equal(read.done, true);
    assert.ok(read.largest <= 64 * 1024, `chunks of at most 64 KiB, saw ${read.largest}`);
    assert.deepEqual(errors, []);
  });

  test("a page that stops reading holds the writer within the window, which then goes on where it was", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const from = harness.ops.length;
    const first = await page.evaluate(openAndRead, { bytes: 8 * MIB, seed: 11, stopAt: MIB });
    const held = await heldWriter(page);
    assert.ok(held.written <= first.taken + WINDOW, `${held.written} bytes written for ${first.taken} read`);

    const rest = await readOn(page);
    const report = await harness.waitForOp((op) => op.op === "testStream", { from });
    assert.deepEqual(report, { op: "testStream", written: 8 * MIB, checksum: rest.checksum, result: "done" });
    assert.equal(rest.taken, 8 * MIB);
    assert.deepEqual(errors, []);
  });

  test("cancelling a held reader fails the writer, and the socket carries on", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    const from = harness.ops.length;
    const first = await page.evaluate(openAndRead, { bytes: 64 * MIB, seed: 5, stopAt: 100_000 });
    const held = await heldWriter(page);
    assert.ok(held.written <= first.taken + WINDOW);

    await page.evaluate(() => window.__stream.reader.cancel());
    const report = await harness.waitForOp((op) => op.op === "testStream", { from });
    assert.equal(report.result, "refused");
    assert.ok(report.written <= first.taken + WINDOW, `${report.written} bytes written for ${first.taken} read`);
    assert.deepEqual(await streamState(page), { written: report.written, writing: false, result: "refused" });
    assert.deepEqual(errors, []);
  });
});
