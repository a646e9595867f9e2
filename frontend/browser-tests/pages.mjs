// Steps on the frame's page that several tests take.

/** Runs a command through the palette, as a user would. */
export async function runFromPalette(page, query, title, paletteKeys = "Control+K") {
  await page.keyboard.press(paletteKeys);
  const input = page.locator(".palette-input");
  await input.fill(query);
  await page.locator(".palette [role=option]").first().locator(".palette-title", { hasText: title }).waitFor();
  await input.press("Enter");
  await page.locator(".palette").waitFor({ state: "detached" });
}

/** Help, logs and theme editor: three tabs no connection is needed for. */
export async function openThreeTabs(page, paletteKeys = "Control+K") {
  await page.keyboard.press("F1");
  await page.locator("[role=tab]", { hasText: "User guide" }).waitFor();
  await runFromPalette(page, "logs and audit", "Tools: logs and audit", paletteKeys);
  await page.locator("[role=tab]", { hasText: "Logs and audit" }).waitFor();
  await runFromPalette(page, "theme editor", "Tools: theme editor", paletteKeys);
  await page.locator("[role=tab]", { hasText: "Theme editor" }).waitFor();
}

export function strip(page, pane) {
  return page.locator(`.tabstrip[data-strip-pane=${pane}] [role=tab]`);
}

export async function tabTitles(page, pane) {
  return (await strip(page, pane).locator(".tab-title").allTextContents()).map((s) => s.trim());
}

export async function selected(page) {
  return (await page.locator("[role=tab][aria-selected=true] .tab-title").allTextContents()).map((s) => s.trim());
}

/** Makes `path` the answer of the next file chooser the page opens (a harness started with testStreams). */
export function chooseNext(page, path) {
  return page.evaluate((p) => window.__varnhelm_harness.invoke("harness_choose", { path: p }), path);
}

/** Opens the settings dialog on the category named `category`; resolves with the dialog. */
export async function openSettings(page, category) {
  await page.keyboard.press("Control+Comma");
  const settings = page.locator(".settings-dialog");
  await settings.waitFor();
  await settings.locator(".settings-category", { hasText: category }).click();
  return settings;
}

/**
 * Opens the backup `file` from the settings' backup page and answers its
 * password question with `password`; the texts are those of the interface's
 * language ({category, chooseFile, filePassword, passwordLabel, open}).
 */
export async function openBackupFile(page, file, password, l) {
  const settings = await openSettings(page, l.category);
  await chooseNext(page, file);
  await settings.locator('[data-setting-row="backup.import"]').getByRole("button", { name: l.chooseFile }).click();
  // The import comes to the front: the page closes by itself.
  await settings.waitFor({ state: "detached" });
  const dialog = page.getByRole("dialog", { name: l.filePassword });
  await dialog.getByLabel(l.passwordLabel, { exact: true }).fill(password);
  await dialog.getByRole("button", { name: l.open, exact: true }).click();
}
