// Reading and typing into the terminal of the active tab (the plain renderer
// keeps its rows in the page).

/** What the visible terminal shows, one line per row. */
export async function screen(page) {
  return page.locator(".xterm-rows:visible").first().evaluate(
    (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );
}

/** Types a line into the visible terminal, Enter included. */
export async function typeLine(page, text) {
  await page.locator(".xterm-helper-textarea:visible").first().focus();
  await page.keyboard.type(`${text}\n`);
}
