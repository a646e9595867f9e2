import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import type { Notice } from "./notices";
import "./sftp.css";

function NoticeItem({ notice, onClose }: { notice: Notice; onClose(): void }) {
  const { t } = useI18n();
  const [hovered, setHovered] = useState(false);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (hovered) return;
    const timer = setTimeout(() => close.current(), notice.ms);
    return () => clearTimeout(timer);
  }, [hovered, notice.ms]);
  return (
    <div className={`sftp-notice tone-${notice.tone}`} role={notice.tone === "error" ? "alert" : "status"}
      onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      <span className="sftp-notice-text">{notice.text}</span>
      <span className="sftp-notice-actions">
        {notice.actions?.map((a) => (
          <button key={a.label} type="button" onClick={() => { a.run(); close.current(); }}>{a.label}</button>
        ))}
        <button type="button" className="sftp-notice-close" aria-label={t("common.action.close")} onClick={() => close.current()}>×</button>
      </span>
    </div>
  );
}

/** The view's floating notices. */
export function Notices({ list, onClose }: { list: readonly Notice[]; onClose(id: number): void }) {
  return (
    <div className="sftp-notices">
      {list.map((n) => <NoticeItem key={n.id} notice={n} onClose={() => onClose(n.id)} />)}
    </div>
  );
}
