import { Fragment } from "react";
import { useI18n } from "../i18n";
import "./localshell.css";

/** Text with stretches between double asterisks in bold. */
function Emphasis({ text }: { readonly text: string }) {
  return <>{text.split("**").map((part, i) => (i % 2 === 1 ? <strong key={i}>{part}</strong> : <Fragment key={i}>{part}</Fragment>))}</>;
}

/** What an AI tool tab's agent can do outside this program, as the dialog and the band state it. */
export function CliLimits() {
  const { t } = useI18n();
  return <p className="cli-limits"><strong>{t("mcp.cliDialog.limitsLead")}</strong> <Emphasis text={t("mcp.cliDialog.limitsBody")} /></p>;
}
