import type { CSSProperties } from "react";
import { useI18n } from "../i18n";
import { ANSI_KEYS, type Theme } from "../theme/keys";
import { isSafeFontFamily } from "../theme/normalize";
import { themeCssProperties } from "../theme/runtime";
import "./themeEditor.css";

const K = "common.themeEditor.";

/** The theme's colour properties and interface font as an inline style. */
function themeStyle(theme: Theme): CSSProperties {
  const style: Record<string, string> = Object.fromEntries(themeCssProperties(theme));
  const ui = isSafeFontFamily(theme.font?.uiFamily);
  if (ui) style.fontFamily = ui;
  if (theme.font?.uiSize !== undefined) style.fontSize = `${theme.font.uiSize}px`;
  return style as CSSProperties;
}

const SERVERS = [
  ["web-01", "envProd", "EnvProd"],
  ["api-stage", "envStage", "EnvStage"],
  ["dev-box", "envDev", "EnvDev"],
  ["qa-runner", "envTest", "EnvTest"],
] as const;

/** A fixed miniature of the application drawn in the theme. */
export function Miniature({ theme }: { theme: Theme }) {
  const { t } = useI18n();
  const term = theme.terminal;
  const mono = isSafeFontFamily(theme.font?.terminalFamily) ?? 'ui-monospace, monospace, "Noto Sans Mono CJK KR", "Noto Color Emoji"';
  const terminalStyle: CSSProperties = {
    background: term.background,
    color: term.foreground,
    fontFamily: mono,
    fontSize: `${theme.font?.terminalSize ?? 13}px`,
    lineHeight: theme.font?.terminalLineHeight ?? 1.2,
  };
  return (
    <div className="te-mini" style={themeStyle(theme)} data-theme-preview={theme.appearance}>
      <div className="te-mini-title">
        <span>Varnhelm</span>
        <span className="te-mini-status">● {t(`${K}previewConnected`)}</span>
      </div>
      <div className="te-mini-body">
        <ul className="te-mini-servers" aria-label={t(`${K}previewServerListAria`)}>
          {SERVERS.map(([host, env, word]) => (
            <li key={host}>
              <span className="te-mini-env" data-tip={t(`${K}previewEnv`)} style={{ background: `var(--or-${env.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)})` }}>
                {t(`settings.themeEditor.token${word}`)}
              </span>
              {host}
            </li>
          ))}
        </ul>
        <div className="te-mini-main">
          <div className="te-mini-tabs" role="tablist" aria-label={t(`${K}previewTabAria`)}>
            <span className="te-mini-tab te-mini-tab-on">web-01</span>
            <span className="te-mini-tab">api-stage</span>
          </div>
          <div className="te-mini-buttons">
            <span className="te-mini-btn te-mini-primary">{t("common.action.save")}</span>
            <span className="te-mini-btn">{t("common.action.cancel")}</span>
            <span className="te-mini-btn te-mini-ghost">{t("common.action.close")}</span>
            <span className="te-mini-btn te-mini-danger">{t("common.action.delete")}</span>
          </div>
          <span className="te-mini-input">~/deploy</span>
          <div className="te-mini-note te-mini-info">{t(`${K}previewInfo`)}</div>
          <div className="te-mini-note te-mini-warn">{t(`${K}previewWarn`)}</div>
          <div className="te-mini-note te-mini-err">{t(`${K}previewError`)}</div>
          <p className="te-mini-muted">{t(`${K}previewMuted`)}</p>
          <div className="te-mini-diff">
            <span style={{ color: "var(--or-diff-only)" }}>{t(`${K}previewOnlyOneSide`)}</span>
            <span style={{ color: "var(--or-diff-size)" }}>{t(`${K}previewSizeDiffers`)}</span>
            <span style={{ color: "var(--or-diff-newer)" }}>{t(`${K}previewNewer`)}</span>
            <span style={{ color: "var(--or-diff-type)" }}>{t(`${K}previewTypeDiffers`)}</span>
          </div>
          <div className="te-mini-dialog">
            <strong>{t(`${K}previewDeleteTitle`)}</strong>
            <p>{t(`${K}previewDeleteBody`)}</p>
          </div>
        </div>
      </div>
      <div className="te-mini-terminal" style={terminalStyle} aria-label={t(`${K}terminalPreviewAria`)}>
        <div>
          <span style={{ color: term.green }}>admin@web-01</span>:<span style={{ color: term.blue }}>~</span>$ ls -l
        </div>
        <div>
          <span style={{ color: term.blue }}>bin</span> <span style={{ color: term.green }}>deploy.sh</span>{" "}
          <span style={{ color: term.cyan }}>current</span> <span style={{ color: term.red }}>old.tar.gz</span>{" "}
          <span style={{ color: term.yellow }}>notes.txt</span>
        </div>
        <div>
          <span style={{ background: term.selectionBackground }}>{t(`${K}previewSelected`)}</span> {t(`${K}previewNormal`)}{" "}
          <span style={{ background: term.cursor, color: term.cursorAccent }}>█</span>
        </div>
        <div className="te-mini-ansi">
          {ANSI_KEYS.map((key, i) => (
            <span key={key} style={{ background: term[key], color: i === 0 || i === 8 ? term.foreground : term.background }}>{i}</span>
          ))}
        </div>
      </div>
    </div>
  );
}
