/*
 * The band at the top of an AI tool tab: the tool, its MCP link, the
 * working folder, the limits, and a restart once the tool has ended.
 */
import { useEffect, useState } from "react";
import { actionHandler, type TabViewProps } from "../frame/registrations";
import { useI18n } from "../i18n";
import { useMcp, useMcpStore } from "../mcp/store";
import { Icon } from "../ui/Icon";
import { bandChip, bandStartsCollapsed, rememberBandCollapsed, type ChipTone } from "./band";
import { CLI_NAMES, isCliKind } from "./cli";
import { CliLimits } from "./CliLimits";
import "./localshell.css";

const HELP_CHAPTER = 22;
const TONE_CLASS: Readonly<Record<ChipTone, string>> = { neutral: "", success: " cli-chip-ok", warning: " cli-chip-warn" };

/** Shown for a local tab that runs a started tool; nothing for any other tab. */
export function CliBand({ tab }: Pick<TabViewProps, "tab">) {
  const kind = tab.cli;
  const ptyId = tab.ptyId;
  if (tab.transport !== "localpty" || !isCliKind(kind) || typeof ptyId !== "string" || ptyId === "") return null;
  return (
    <Band kind={kind} ptyId={ptyId} cwd={typeof tab.cliCwd === "string" ? tab.cliCwd : ""} attached={tab.cliAttached !== false}
      note={typeof tab.cliNote === "string" ? tab.cliNote : null} ended={tab.state === "closed" || tab.state === "error"} />
  );
}

interface BandProps {
  readonly kind: keyof typeof CLI_NAMES;
  readonly ptyId: string;
  readonly cwd: string;
  readonly attached: boolean;
  readonly note: string | null;
  readonly ended: boolean;
}

function Band({ kind, ptyId, cwd, attached, note, ended }: BandProps) {
  const { t } = useI18n();
  const mcp = useMcpStore();
  const { status, clients } = useMcp(mcp);
  const [collapsed, setCollapsed] = useState(bandStartsCollapsed);
  useEffect(() => {
    void mcp?.init();
  }, [mcp]);
  const chip = bandChip(status, clients, { ptyId, attached, note });
  const fold = (value: boolean) => {
    setCollapsed(value);
    rememberBandCollapsed(value);
  };
  return (
    <div className="cli-band" role="region" aria-label={CLI_NAMES[kind]}>
      <div className="cli-band-head">
        <Icon name="terminal" />
        <strong>{CLI_NAMES[kind]}</strong>
        <span className={`cli-chip${TONE_CLASS[chip.tone]}`} data-cli="mcpChip" data-tip={chip.tooltip ?? undefined}>{chip.text}</span>
        {kind === "gemini" && <span className="cli-chip cli-chip-warn" data-tip={t("mcp.cliBand.trustTip")}>{t("mcp.cliBand.trust")}</span>}
        {cwd !== "" && <span className="cli-band-folder">{t("mcp.cliBand.folder", { path: cwd })}</span>}
      </div>
      {ended && (
        <div className="cli-band-ended">
          <span>{t("mcp.cliBand.ended")}</span>
          <button type="button" className="button button-primary" onClick={() => actionHandler("mcp.cliTab")?.()}>{t("mcp.cliBand.restart")}</button>
        </div>
      )}
      {collapsed ? (
        <div className="cli-band-slim">
          <Icon name="warning" size={14} />
          <span>{t("mcp.cliBand.limitLine")}</span>
          <button type="button" className="link-button" onClick={() => fold(false)}>{t("mcp.cliBand.details")}</button>
        </div>
      ) : (
        <div className="cli-band-limits">
          <CliLimits />
          <button type="button" className="link-button" onClick={() => fold(true)}>{t("mcp.cliBand.showLess")}</button>
          <small>{t("mcp.cliBand.help", { chapter: HELP_CHAPTER })}</small>
        </div>
      )}
    </div>
  );
}
