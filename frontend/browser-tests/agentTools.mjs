// Steps the agent panel's browser tests share: more sessions on the test
// sshd, the panel's agent mode, and a record of what blocks a card's approve.
import { expectSoon } from "./harness.mjs";
import { trustNewHost } from "./sshTools.mjs";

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
