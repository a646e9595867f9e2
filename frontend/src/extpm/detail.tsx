import { useI18n } from "../i18n";
import type { ProgramExit, Profile, ProviderName } from "./model";
import "./extpm.css";

// The command-line program each manager works through, named in the hints.
export const PROGRAMS: Readonly<Record<ProviderName, string>> = { bitwarden: "bw", "1password": "op" };

type Translate = ReturnType<typeof useI18n>["t"];

export const providerLabel = (t: Translate, provider: ProviderName) =>
  t(provider === "1password" ? "extpm.provider.onePassword" : "extpm.provider.bitwarden");

/** The error state's line: how the program's last run ended, when known, and what to try. */
function errorHint(t: Translate, provider: ProviderName, code: string, exit: ProgramExit | null): string {
  const program = PROGRAMS[provider];
  if (exit?.kind === "signal") {
    const signal = exit.name === null ? String(exit.signal) : `${exit.signal} (${exit.name})`;
    return t("extpm.pane.exitSignalHint", { program, code, signal });
  }
  if (exit?.kind === "status") return t("extpm.pane.exitStatusHint", { program, code, status: String(exit.status) });
  if (exit?.kind === "notStarted") return t("extpm.pane.notStartedHint", { program, error: exit.error });
  // Refused before it ran: the file changed since it was chosen, or is not a plain file.
  if (code === "unsafeCli") return t("extpm.pane.unsafeHint", { program });
  return t("extpm.pane.errorHint", { program, code });
}

/**
 * What a profile's state asks of the user: the program to install, or how
 * its last run ended and what it said. The settings row and the item picker
 * show the same lines.
 */
export function ProfileStateDetail({ profile: p }: { readonly profile: Profile }) {
  const { t } = useI18n();
  const state = p.status?.state ?? "noCli";
  if (state === "noCli" || state === "notInstalled") {
    return <p className="extpm-hint">{t("extpm.pane.installHint", { provider: providerLabel(t, p.provider), program: PROGRAMS[p.provider] })}</p>;
  }
  if (state !== "error") return null;
  return (
    <>
      <p className="extpm-hint">{errorHint(t, p.provider, p.status?.errorCode ?? "failed", p.status?.exit ?? null)}</p>
      {p.status?.toolMessage && <p className="extpm-hint">{t("extpm.pane.toolSaid", { text: p.status.toolMessage })}</p>}
    </>
  );
}
