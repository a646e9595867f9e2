// Korean text and emoji drawn with real glyphs: the interface in Korean on
// this machine's fonts, each Hangul syllable of a label and of a server name
// drawn in the element's own font stack. Without a font for them every
// character comes out as the same missing-glyph box, and an emoji as a
// colourless one.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openFrame, startHarness } from "./harness.mjs";

const TEST = { timeout: 20_000 };

const SERVERS = {
  version: 1,
  groups: [],
  servers: [{ id: "s-k", name: "웹서버 🚀", host: "web.test", port: 22, username: "root", groupId: null, order: 0 }],
};

/**
 * How the element's text draws in its computed font stack: for each distinct
 * Hangul character, a digest of its drawn pixels; the digest of a character
 * no font has (the missing-glyph box); and for each emoji, how many of its
 * pixels are coloured.
 */
function glyphsOf(page, selector) {
  return page.locator(selector).first().evaluate((element) => {
    const family = getComputedStyle(element).fontFamily;
    const canvas = document.createElement("canvas");
    canvas.width = 56;
    canvas.height = 56;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const draw = (text) => {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.font = `36px ${family}`;
      ctx.fillStyle = "#000";
      ctx.textBaseline = "middle";
      ctx.fillText(text, 6, 28);
      return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    };
    const digest = (text) => {
      const data = draw(text);
      let hash = 0;
      let inked = 0;
      for (let i = 3; i < data.length; i += 4) {
        hash = (Math.imul(hash, 31) + data[i]) | 0;
        if (data[i] > 0) inked += 1;
      }
      return `${inked}:${hash}`;
    };
    const coloured = (text) => {
      const data = draw(text);
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        const spread = Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]);
        if (data[i + 3] > 0 && spread > 60) count += 1;
      }
      return count;
    };
    const chars = [...new Set(element.textContent)];
    return {
      family,
      box: digest("\u{10FFFD}"),
      hangul: chars.filter((c) => /\p{Script=Hangul}/u.test(c)).map((c) => [c, digest(c)]),
      emoji: chars.filter((c) => /\p{Extended_Pictographic}/u.test(c)).map((c) => [c, coloured(c)]),
    };
  });
}

function assertRealHangul(drawn, what) {
  assert.ok(drawn.hangul.length >= 2, `${what} has Hangul to draw: ${JSON.stringify(drawn)}`);
  for (const [char, digest] of drawn.hangul) {
    assert.notEqual(digest, drawn.box, `${what}: "${char}" is drawn as the missing-glyph box in ${drawn.family}`);
  }
  const distinct = new Set(drawn.hangul.map(([, digest]) => digest));
  assert.equal(distinct.size, drawn.hangul.length, `${what}: different syllables draw alike in ${drawn.family}`);
}

describe("fonts", () => {
  let harness;
  before(async () => {
    harness = await startHarness({ locale: "ko_KR.UTF-8", files: { "servers.json": SERVERS } });
  });
  after(() => harness.stop());

  test("a Korean label and a server name with an emoji draw with real glyphs", TEST, async (t) => {
    const { context, page, errors } = await openFrame(harness);
    t.after(() => context.close());
    await page.locator(".welcome-tagline", { hasText: "여러 서버를 한 창에서 관리하세요" }).waitFor();
    const row = ".catalogue-row[data-kind=server][data-id=s-k]";
    await page.locator(row).waitFor();

    const label = await glyphsOf(page, ".welcome-tagline");
    assert.match(label.family, /Noto Sans CJK KR/);
    assertRealHangul(label, "the welcome tagline");

    const name = await glyphsOf(page, row);
    assertRealHangul(name, "the server name");
    assert.equal(name.emoji.length, 1, JSON.stringify(name));
    const [[emoji, colouredPixels]] = name.emoji;
    assert.ok(colouredPixels > 30, `${emoji} is drawn without colour (${colouredPixels} coloured pixels)`);
    assert.deepEqual(errors, []);
  });
});
