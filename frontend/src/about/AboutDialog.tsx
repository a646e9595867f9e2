import { useEffect, useId, useRef, useState } from "react";
import { currentLanguage, useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { creditLines } from "./credits";
import { appName, dataFolder, infoRows, type AppInfo } from "./info";
import { useAboutUpdatePanel } from "./open";
import "./about.css";

export interface AboutDialogProps {
  readonly api: Facade;
  readonly onClose: () => void;
}

type InfoState = { readonly status: "pending" } | { readonly status: "ready"; readonly info: AppInfo } | { readonly status: "failed" };

const isRecord = (value: unknown): value is AppInfo => typeof value === "object" && value !== null && !Array.isArray(value);

/** The About dialog: the program's facts, its data folder, the palette credits, the agreement and the notices. */
export function AboutDialog({ api, onClose }: AboutDialogProps) {
  const { t } = useI18n();
  const [state, setState] = useState<InfoState>({ status: "pending" });
  const [alert, setAlert] = useState<string | null>(null);
  const asked = useRef(false);
  const UpdatePanel = useAboutUpdatePanel();

  useEffect(() => {
    // Once per dialog, also when development mode runs effects twice.
    if (asked.current) return;
    asked.current = true;
    api.app.info().then(
      (info) => setState({ status: "ready", info: isRecord(info) ? info : {} }),
      (error: unknown) => {
        setState({ status: "failed" });
        setAlert(displayError(error));
      },
    );
  }, [api]);

  const info = state.status === "ready" ? state.info : null;
  const name = appName(info);
  const folder = info ? dataFolder(info) : null;
  const openFolder = (dir: string) => {
    setAlert(null);
    api.local.open(dir).catch((error: unknown) => setAlert(displayError(error)));
  };

  return (
    <Dialog
      title={t("shell.about.title", { appName: name })}
      onClose={onClose}
      buttons={[{ id: "close", label: t("common.action.close") }]}
      onButton={onClose}
      initialFocus="close"
      className="about-dialog"
    >
      <div className="about-head">
        <AppIcon />
        <div>
          <div className="about-name">{name}</div>
          {state.status !== "failed" && (
            <div className="about-version">{info ? t("shell.about.version", { version: String(info.version ?? "") }) : "…"}</div>
          )}
          <div className="about-rights">{t("shell.about.rights", { appName: name })}</div>
        </div>
      </div>
      {alert !== null && <p className="about-alert" role="alert">{alert}</p>}
      {info && (
        <dl className="about-rows">
          {infoRows(info).map((row) => (
            <div key={row.id} className="about-row">
              <dt>{t(row.labelKey)}</dt>
              <dd>{row.value}</dd>
            </div>
          ))}
          {folder && (
            <div className="about-row">
              <dt>{t("shell.about.dataDir")}</dt>
              <dd>
                <div className="about-folder">
                  <code>{folder.dir}</code>
                  <button type="button" className="button" onClick={() => openFolder(folder.dir)}>{t("shell.about.openFolder")}</button>
                </div>
                <p className="about-muted">{t(folder.reasonKey)}</p>
                {folder.readableByOthers && <p className="about-warn">{t("shell.about.readableByOthers")}</p>}
              </dd>
            </div>
          )}
        </dl>
      )}
      {UpdatePanel && <UpdatePanel api={api} />}
      <section className="about-credits">
        <h3>{t("shell.about.creditsTitle")}</h3>
        <p className="about-muted">{t("shell.about.creditsNote")}</p>
        <ul>
          {creditLines().map((line) => <li key={line}>{line}</li>)}
        </ul>
      </section>
      <TextSections api={api} />
    </Dialog>
  );
}

interface Loaded {
  readonly text: string;
  readonly failed: boolean;
}

/** A text asked for the first time its section opens, and kept for the rest of the dialog's life. */
function useLazyText(load: () => Promise<unknown>): { readonly loaded: Loaded | null; readonly ensure: () => void } {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const asked = useRef(false);
  const ensure = () => {
    if (asked.current) return;
    asked.current = true;
    load().then(
      (text) => setLoaded({ text: typeof text === "string" ? text : String(text ?? ""), failed: false }),
      (error: unknown) => setLoaded({ text: displayError(error), failed: true }),
    );
  };
  return { loaded, ensure };
}

interface SectionTexts {
  readonly show: string;
  readonly hide: string;
  readonly label: string;
}

/** The two toggles and, below them, the agreement's block before the notices' block. */
function TextSections({ api }: { readonly api: Facade }) {
  const { t } = useI18n();
  const eula = useLazyText(() => api.app.eula(currentLanguage()));
  const notices = useLazyText(() => api.app.notices());
  const [eulaOpen, setEulaOpen] = useState(false);
  const [noticesOpen, setNoticesOpen] = useState(false);
  const eulaId = useId();
  const noticesId = useId();
  const sections = [
    { id: eulaId, open: eulaOpen, setOpen: setEulaOpen, text: eula,
      texts: { show: t("shell.about.eulaShow"), hide: t("shell.about.eulaHide"), label: t("shell.about.eulaLabel") } },
    { id: noticesId, open: noticesOpen, setOpen: setNoticesOpen, text: notices,
      texts: { show: t("shell.about.noticesShow"), hide: t("shell.about.noticesHide"), label: t("shell.about.noticesLabel") } },
  ];
  return (
    <>
      <div className="about-toggles">
        {sections.map((s) => (
          <Toggle key={s.id} controls={s.id} open={s.open} texts={s.texts} onToggle={() => {
            if (!s.open) s.text.ensure();
            s.setOpen(!s.open);
          }} />
        ))}
      </div>
      {sections.map((s) => s.open && (
        <pre key={s.id} id={s.id} className={`about-text${s.text.loaded?.failed ? " about-text-failed" : ""}`} tabIndex={0} role="region" aria-label={s.texts.label}>
          {s.text.loaded ? s.text.loaded.text : t("shell.about.loading")}
        </pre>
      ))}
    </>
  );
}

function Toggle(props: { readonly controls: string; readonly open: boolean; readonly texts: SectionTexts; readonly onToggle: () => void }) {
  return (
    <button type="button" className="button" aria-expanded={props.open} aria-controls={props.controls} onClick={props.onToggle}>
      {props.open ? props.texts.hide : props.texts.show}
    </button>
  );
}

/** The application's mark, drawn so that it needs no image file. */
function AppIcon() {
  return (
    <svg className="about-icon" width={64} height={64} viewBox="0 0 64 64" aria-hidden="true">
      <rect x="2" y="2" width="60" height="60" rx="14" fill="var(--accent)" />
      <path d="M16 20l10 12-10 12M30 44h18" fill="none" stroke="var(--on-accent)" strokeWidth="5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
