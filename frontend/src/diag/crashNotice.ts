import type { Facade } from "../ipc/facade";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Tells the user once that the previous run crashed: only the main window
 * asks, and the crash is acknowledged after the notice was shown. Whether the
 * notice was shown; failures show nothing.
 */
export async function checkPreviousCrash(diag: Facade["diag"], label: string, show: () => void): Promise<boolean> {
  if (label !== "main") return false;
  try {
    const status: unknown = await diag.status();
    if (!isObject(status) || status.previousCrash !== true) return false;
    show();
  } catch {
    return false;
  }
  try {
    await diag.ackCrash();
  } catch {
    // The next start shows the notice again; nothing more to do here.
  }
  return true;
}
