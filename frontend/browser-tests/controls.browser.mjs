// Form controls in the theme's look, dark and light: a choice opens the
// window's own list rather than the toolkit's white one, and check boxes,
// radio buttons and number fields are drawn in the theme's colours, with the
// keyboard working as before. Screenshots of each theme land in
// BROWSER_TESTS_SCREENSHOTS when it names a folder.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openFrame, shot, startHarness } from "./harness.mjs";

const TEST = { timeout: 120_000 };

/** The theme's colours as the page resolves them, and the computed look of each control. */
function looks(page) {
  return page.evaluate(() => {
    const colour = (value) => {
      const probe = document.createElement("span");
      probe.style.color = value;
      document.body.append(probe);
      const out = getComputedStyle(probe).color;
      probe.remove();
      return out;
    };
    const root = getComputedStyle(document.documentElement);
    const theme = Object.fromEntries(["--field", "--accent", "--elevated", "--text"].map((v) => [v, colour(root.getPropertyValue(v).trim())]));
    const of = (el) => {
      const s = getComputedStyle(el);
      return { appearance: s.appearance, background: s.backgroundColor, color: s.color };
    };
    const view = document.querySelector(".bv-view");
    const checkbox = view.querySelector("input[type=checkbox]");
    const number = view.querySelector("input[type=number]");
    // The radio button's look comes from the shared sheet alone.
    const radio = document.createElement("input");
    radio.type = "radio";
    radio.checked = true;
    view.append(radio);
    const looks = { checkbox: of(checkbox), number: of(number), radio: of(radio), dropdown: of(view.querySelector("button.dropdown")) };
    radio.remove();
    return { theme, looks, selects: document.querySelectorAll("select").length };
  });
}

for (const [name, themeId] of [["dark", "varnhelm-dark"], ["light", "varnhelm-light"]]) {
  describe(`controls in the ${name} theme`, () => {
    let harness;
    before(async () => {
      const server = (id, order) => ({ id, name: id, host: "127.0.0.1", port: 1, username: "ops", authMethod: "password", order });
      harness = await startHarness({
        settings: { ui: { language: "en" }, themeId },
        files: { "servers.json": { version: 1, groups: [], servers: [server("web-1", 0), server("web-2", 1)] } },
      });
    });
    after(() => harness?.stop());

    test("a choice opens the window's own list, and check boxes, radios and number fields take the theme's colours", TEST, async (t) => {
      const { context, page, errors } = await openFrame(harness, { width: 1200, height: 800 });
      t.after(() => context.close());
      await page.getByRole("button", { name: "Batch run", exact: true }).click();
      const view = page.locator(".bv-view");
      await view.waitFor();
      await view.getByRole("checkbox", { name: "Select web-1", exact: true }).check();
      await shot(page, `controls-${name}-batch`);

      const { theme, looks: seen, selects } = await looks(page);
      assert.equal(selects, 0, "no select of the engine's own");
      assert.deepEqual(
        { checkbox: seen.checkbox.appearance, radio: seen.radio.appearance, number: seen.number.appearance },
        { checkbox: "none", radio: "none", number: "textfield" },
      );
      assert.equal(seen.checkbox.background, theme["--accent"], "a checked box is filled with the accent");
      assert.equal(seen.number.background, theme["--field"]);
      assert.equal(seen.dropdown.background, theme["--field"]);
      assert.equal(seen.dropdown.color, theme["--text"]);

      // The number field still steps with the arrow keys.
      const number = view.locator("input[type=number]").first();
      const start = Number(await number.inputValue());
      await number.focus();
      await page.keyboard.press("ArrowUp");
      assert.equal(Number(await number.inputValue()), start + 1);

      // In the settings, the list opens in the theme's colours; the keyboard moves in it and Escape closes only it.
      await page.keyboard.press("Control+Comma");
      const settings = page.locator(".settings-dialog");
      await settings.waitFor();
      const choice = settings.locator("button.dropdown:not(:disabled)").first();
      await choice.focus();
      await page.keyboard.press("ArrowDown");
      const list = page.locator(".dropdown-list");
      await list.waitFor();
      assert.equal(await list.evaluate((el) => getComputedStyle(el).backgroundColor), theme["--elevated"]);
      assert.equal(await choice.evaluate((el) => el === document.activeElement), true, "the keyboard stays on the button");
      await shot(page, `controls-${name}-list`);
      await page.keyboard.press("Escape");
      await list.waitFor({ state: "detached" });
      assert.equal(await settings.isVisible(), true, "the settings stay open");
      await shot(page, `controls-${name}-view`);
      // A settings number field is a field like the rest, not a control that looks disabled.
      await settings.locator(".settings-category", { hasText: "Terminal" }).first().click();
      const field = settings.locator(".sc-number input").first();
      await field.waitFor();
      assert.equal(await field.evaluate((el) => getComputedStyle(el).backgroundColor), theme["--field"]);
      assert.deepEqual(errors, []);
    });
  });
}
