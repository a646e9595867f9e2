import { useState } from "react";
import { selectableLanguages, useI18n } from "../i18n";
import { fmtAgo, serverEndpoint } from "../format";
import { displayChord } from "../commands/chords";
import { getCommand, runCommand } from "../commands/registry";
import { useCommandsVersion } from "../commands/useCommands";
import { parseQuickAddress } from "../palette/quickAddress";
import { policyLockText, section } from "../settings/edit";
import { useFrameState, useFrameStore } from "./FrameContext";
import { lastConnectedMs, recentServers } from "./catalogue";
import { actionHandler } from "./registrations";
import { Dropdown } from "../ui/Dropdown";
import { gradeWord } from "../guard/model";

const SHORTCUTS = ["palette.open", "sidebar.toggle", "tab.next", "tab.close", "settings.open"];

/** The page of a window without tabs. */
export function Welcome() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { tree, settings, policy, info } = useFrameState();
  // The page renders on every change of the frame while no tab is open: only the shortcuts it shows are resolved.
  useCommandsVersion();
  const [address, setAddress] = useState("");
  const [formatError, setFormatError] = useState(false);
  const mac = info.platform === "darwin";
  const language = section(settings, "ui").language;
  const languageLock = policyLockText(policy, ["ui.language"]);
  const serialAllowed = (policy as { serial?: { allow?: unknown } } | null)?.serial?.allow !== false;
  const now = Date.now();

  const connect = () => {
    if (!parseQuickAddress(address, false)) {
      setFormatError(true);
      return;
    }
    setFormatError(false);
    void store.quickConnect(address);
  };

  return (
    <div className="welcome">
      <label className="welcome-language">
        <Dropdown
          value={typeof language === "string" ? language : "ko"}
          disabled={languageLock !== null}
          data-tip={languageLock ?? undefined}
          aria-label={t("settings.appearance.languageLabel")}
          onChange={(next) => void store.saveUi("language", next)}
          options={[
            { value: "system", label: t("shell.welcome.systemLanguage") },
            ...selectableLanguages().map((l) => ({ value: l.code, label: l.name })),
          ]}
        />
      </label>
      <h1>Varnhelm</h1>
      <p className="welcome-tagline">{t("shell.welcome.tagline")}</p>
      {tree.servers.length === 0 && (
        <button type="button" className="button button-primary" disabled={!actionHandler("file.newServer")}
          onClick={() => void runCommand("file.newServer")}>
          {t("shell.welcome.addServer")}
        </button>
      )}
      <form className="welcome-quick" onSubmit={(e) => { e.preventDefault(); connect(); }}>
        <input
          value={address}
          placeholder="user@host:port"
          aria-label={t("shell.app.quickConnect")}
          aria-invalid={formatError}
          onChange={(e) => { setAddress(e.target.value); setFormatError(false); }}
        />
        <button type="submit" className="button">{t("shell.app.quickConnect")}</button>
        {formatError && <p className="field-error" role="alert">{t("shell.welcome.quickConnectFormat")}</p>}
      </form>
      {serialAllowed && actionHandler("serial.quick") && (
        <button type="button" className="button" onClick={() => void runCommand("serial.quick")}>{t("shell.welcome.quickSerial")}</button>
      )}
      {recentServers(tree.servers, 5).length > 0 && (
        <section>
          <h2>{t("shell.welcome.recent")}</h2>
          <ul className="welcome-recent">
            {recentServers(tree.servers, 5).map((s) => (
              <li key={s.id}>
                <button type="button" onClick={() => store.openServer(s.id)}>
                  <strong>{s.name || s.host}</strong>
                  {s.environment && <span className={`badge badge-${s.environment}`}>{gradeWord(s.environment)}</span>}
                  <span>{s.protocol === "serial" ? s.serial?.port ?? "" : serverEndpoint(s)}</span>
                  <span className="muted">{fmtAgo(lastConnectedMs(s)!, now)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section>
        <h2>{t("shell.welcome.shortcuts")}</h2>
        <dl className="welcome-shortcuts">
          {SHORTCUTS.map(getCommand).map((c) =>
            c?.shortcut?.keys ? (
              <div key={c.id}>
                <dt>{c.title}</dt>
                <dd>
                  <kbd>{displayChord(c.shortcut.keys, mac)}</kbd>
                  {!c.shortcut.terminalSafe && !(mac && c.shortcut.terminalSafeMac) && c.shortcut.terminalKeys && (
                    <> {t("shell.welcome.inTerminal", { chord: displayChord(c.shortcut.terminalKeys, mac) })}</>
                  )}
                </dd>
              </div>
            ) : null,
          )}
        </dl>
      </section>
    </div>
  );
}
