import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { readFlag, writeFlag } from "../storage/local";
import { Icon } from "../ui/Icon";
import { openLayerCount } from "../ui/layers";
import { liveSummary } from "./tree";
import { TransferPanel, type TransferPanelProps } from "./TransferPanel";
import type { TransferJob } from "./types";
import "./transfers.css";

export const PINNED_KEY = "varnhelm.transferQueue.pinned";

export interface Placement {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

/** Where the popup goes under its button, kept inside the window. */
export function popupPlacement(
  button: { readonly left: number; readonly bottom: number },
  win: { readonly width: number; readonly height: number },
  preferred = 560,
): Placement {
  const margin = 8;
  let width = Math.max(0, Math.min(preferred, win.width - button.left - margin));
  let left = button.left;
  if (width < 320) {
    width = Math.min(320, win.width - 2 * margin);
    left = Math.max(margin, win.width - margin - width);
  }
  const top = button.bottom + 2;
  const height = Math.max(160, Math.min(Math.floor(win.height * 0.6), win.height - top - margin));
  return { left, top, width, height };
}

interface QueueContext {
  readonly jobs: readonly TransferJob[];
  readonly open: boolean;
  readonly setOpen: (open: boolean) => void;
  readonly pinned: boolean;
  readonly setPinned: (pinned: boolean) => void;
  readonly button: { current: HTMLButtonElement | null };
}

const Context = createContext<QueueContext | null>(null);

function useQueue(): QueueContext {
  const value = useContext(Context);
  if (!value) throw new Error("TransferQueueProvider is missing");
  return value;
}

/** Gives the queue button and popup of a terminal's side panel their jobs and shared state. */
export function TransferQueueProvider({ jobs, children }: { readonly jobs: readonly TransferJob[]; readonly children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [pinned, setPinnedState] = useState(() => readFlag(PINNED_KEY));
  const button = useRef<HTMLButtonElement | null>(null);
  const value = useMemo<QueueContext>(() => ({
    jobs,
    open,
    setOpen,
    pinned,
    setPinned: (on: boolean) => {
      setPinnedState(on);
      writeFlag(PINNED_KEY, on);
    },
    button,
  }), [jobs, open, pinned]);
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function TransferQueueButton() {
  const { t } = useI18n();
  const queue = useQueue();
  const summary = liveSummary(queue.jobs);
  const failed = summary.failed > 0;
  return (
    <button
      ref={(el) => {
        queue.button.current = el;
      }}
      type="button"
      className="icon-button transfer-queue-button"
      data-tip={t("transfer.transferQueue.tooltip")}
      aria-label={t(failed ? "transfer.transferQueue.buttonLabelFailed" : "transfer.transferQueue.buttonLabel", { count: summary.active })}
      aria-expanded={queue.open}
      onClick={() => queue.setOpen(!queue.open)}
    >
      <Icon name="download" />
      {summary.active > 0 && <span className="transfer-queue-count">{summary.active}</span>}
      {failed && <span className="transfer-queue-dot" aria-hidden="true" />}
    </button>
  );
}

export type TransferQueuePopupProps = Omit<TransferPanelProps, "jobs" | "control"> & { readonly width?: number };

export function TransferQueuePopup(props: TransferQueuePopupProps) {
  const queue = useQueue();
  return queue.open ? <OpenPopup {...props} queue={queue} /> : null;
}

function OpenPopup({ queue, width, ...panel }: TransferQueuePopupProps & { queue: QueueContext }) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Placement | null>(null);

  useLayoutEffect(() => {
    const measure = () => {
      const r = queue.button.current?.getBoundingClientRect();
      setPlace(popupPlacement({ left: r?.left ?? 0, bottom: r?.bottom ?? 0 }, { width: window.innerWidth, height: window.innerHeight }, width));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [queue.button, width]);

  const { pinned, setOpen } = queue;
  useEffect(() => {
    if (pinned) return;
    const press = (e: MouseEvent) => {
      const target = e.target;
      if (!(target instanceof Node)) return;
      if (box.current?.contains(target) || queue.button.current?.contains(target)) return;
      if (target instanceof Element && target.closest('[role="menu"], [data-modal], [role="dialog"]')) return;
      setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && openLayerCount() === 0) setOpen(false);
    };
    window.addEventListener("mousedown", press, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", press, true);
      window.removeEventListener("keydown", key);
    };
  }, [pinned, setOpen, queue.button]);

  const control = (
    <span className="transfer-popup-control">
      {panel.serverName && <span className="transfer-popup-server">{panel.serverName}</span>}
      <button type="button" className="button" aria-pressed={pinned} onClick={() => queue.setPinned(!pinned)}>
        {t(pinned ? "transfer.transferQueue.unpin" : "transfer.transferQueue.pin")}
      </button>
      <button type="button" className="icon-button" aria-label={t("common.action.close")} data-tip={t("common.action.close")} onClick={() => setOpen(false)}>
        <Icon name="close" />
      </button>
    </span>
  );
  return (
    <div
      ref={box}
      role="dialog"
      aria-label={t("transfer.transferQueue.tooltip")}
      className="transfer-popup"
      style={place ?? { visibility: "hidden" }}
    >
      <TransferPanel {...panel} jobs={queue.jobs} control={control} />
    </div>
  );
}
