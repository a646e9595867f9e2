/* The status bar's agent chip: whether a run of this window needs the user; it opens the agent. */
import { useEffect } from "react";
import { useFrameStore } from "../../frame/FrameContext";
import { useI18n } from "../../i18n";
import { openAgent } from "../panelMode";
import { chipOf, useAgent, useAgentStore } from "./store";

export function AgentChip() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const store = useAgentStore();
  const chip = chipOf(useAgent(store));
  useEffect(() => { void store?.init(); }, [store]);
  if (!chip) return null;
  return (
    <button type="button" className={`status-item agent-chip-status${chip.waiting ? " status-warn" : ""}`} data-tip={t("agent.chip.open")} onClick={() => openAgent(frame)}>
      {chip.waiting && <span aria-hidden="true">{"\u25cf "}</span>}{t(chip.key)}
    </button>
  );
}
