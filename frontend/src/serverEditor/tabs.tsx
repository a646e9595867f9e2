import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Dialog } from "../ui/Dialog";
import { useFocusHandOn } from "../ui/focusHandOn";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { section } from "../settings/edit";
import { groupName, type CatalogueGroup } from "../frame/catalogue";
import { ServerCertificate } from "../keys/CertificatePanel";
import { SignInExtras } from "../keys/SignInExtras";
import { AfterLoginGroup, EnvironmentGroup, KeepaliveOverrides, TerminalOverridesTab } from "../terminalSettings/TerminalOverrides";
import type { AccountSummary } from "../vault/model";
import { parseAddress } from "./address";
import { KeyPicker } from "./KeyPicker";
import { chooseKeyFile, type KeyChoice } from "./keyChoice";
import {
  addTags, AI_NOTES_MAX, aiNotesBytes, buildRecord, changeProtocol, newJumpHostDraft, DEFAULT_PORTS, effectivePort, protocolOf, readPortText,
  sameServer, tagsOf, withField, withSectionField,
} from "./draft";
import { Card, CheckField, NumberField, SelectField, TextField, type Choice } from "./fields";
import { readRules, rulesProblem, writeRule } from "./forwards";
import { ServerTunnels } from "../tunnels/ServerTunnels";
import { ruleTitle } from "../tunnels/rules";
import { ViaPicker } from "./RemotePanels";
import { SerialCards } from "./SerialCards";
import { SerialTerminalTab } from "./SerialTabs";
import type { TabProps } from "./tabProps";
import { overridesProps } from "./terminalOverrides";
import { isRecord } from "./text";
import { validateDraft } from "./validate";
import "./serverEditor.css";

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** "(Top level)" and every group as its path from the top. */
export function groupChoices(groups: readonly CatalogueGroup[], topLabel: string): Choice<string>[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const pathOf = (g: CatalogueGroup) => {
    const names: string[] = [];
    const seen = new Set<string>();
    for (let cur: CatalogueGroup | undefined = g; cur && !seen.has(cur.id); cur = cur.parentId ? byId.get(cur.parentId) : undefined) {
      seen.add(cur.id);
      names.unshift(groupName(cur));
    }
    return names.join(" / ");
  };
  const list = groups.map((g) => ({ value: g.id, label: pathOf(g) })).sort((a, b) => a.label.localeCompare(b.label));
  return [{ value: "", label: topLabel }, ...list];
}

function GroupAndEnvironment({ draft, update, env }: TabProps) {
  const { t } = useI18n();
  const groupId = typeof draft.groupId === "string" ? draft.groupId : "";
  const local = protocolOf(draft) === "local";
  return (
    <div className="se-row">
      <SelectField label={t("serverEditor.extras.group")} value={groupId} choices={groupChoices(env.tree.groups, t("serverEditor.extras.topLevel"))}
        onChange={(id) => update((d) => withField(d, "groupId", id === "" ? null : id))} />
      {!local && (
        <SelectField label={t("serverEditor.extras.environment")} value={text(draft.environment)}
          onChange={(e) => update((d) => withField(d, "environment", e === "" ? undefined : e))} choices={[
            { value: "", label: t("serverEditor.extras.envNone") },
            { value: "prod", label: t("serverEditor.env.prod") },
            { value: "stage", label: t("serverEditor.env.stage") },
            { value: "dev", label: t("serverEditor.env.dev") },
            { value: "test", label: t("serverEditor.env.test") },
          ]} />
      )}
    </div>
  );
}

export interface SignInState {
  readonly password: string;
  readonly setPassword: (v: string) => void;
  readonly saveToVault: boolean;
  readonly setSaveToVault: (v: boolean) => void;
  readonly openOther: (id: string) => void;
  /** Offered when a saved password belongs to the old user name. */
  readonly move?: { readonly oldName: string; readonly newName: string; readonly checked: boolean; readonly set: (v: boolean) => void };
  /** Every vault account, for the key choice. */
  readonly vaultAccounts: readonly AccountSummary[];
  readonly keyChoice: KeyChoice | null;
  readonly setKeyChoice: (choice: KeyChoice) => void;
  /** The password kept in an external password manager: whether chosen, the item linked or picked, and the picker. */
  readonly external: { readonly on: boolean; readonly item: string | null; readonly set: (on: boolean) => void; readonly pick: () => void };
}

const AUTH_METHODS = ["password", "key", "agent"] as const;

export function ConnectionTab(props: TabProps & SignInState) {
  const { draft, update, env, errorOf } = props;
  const { t } = useI18n();
  const protocol = protocolOf(draft);
  const same = sameServer(draft, env.tree.servers);
  const [creating, setCreating] = useState(false);
  const portText = draft.port === undefined || draft.port === null ? "" : String(draft.port);
  const onAddressBlur = () => {
    const parsed = parseAddress(text(draft.host));
    if (!parsed) return;
    update((d) => {
      let next = withField(d, "host", parsed.host);
      if (parsed.port !== undefined) next = withField(next, "port", parsed.port);
      if (parsed.user !== undefined && protocol !== "serial") next = withField(next, "username", parsed.user);
      return next;
    });
  };
  return (
    <>
      <Card title={t("serverEditor.connection.server")}>
        {protocol !== "local" && (
          <SelectField label={t("serverEditor.connection.type")} value={protocol}
            onChange={(p) => update((d) => changeProtocol(d, p as Exclude<typeof protocol, "local">))} choices={[
              { value: "ssh", label: "SSH" }, { value: "rdp", label: "RDP" }, { value: "vnc", label: "VNC" },
              { value: "serial", label: t("serverEditor.protocol.serial") },
            ]} />
        )}
        <TextField label={t("serverEditor.connection.name")} value={text(draft.name)} field="name" error={errorOf("name")}
          placeholder={t(protocol === "serial" ? "serverEditor.connection.namePlaceholderSerial" : "serverEditor.connection.namePlaceholder")}
          onChange={(v) => update((d) => withField(d, "name", v))} />
        {protocol !== "serial" && (
          <div className="se-row">
            <TextField label={t("serverEditor.connection.address")} value={text(draft.host)} field="host" error={errorOf("host")}
              onChange={(v) => update((d) => withField(d, "host", v))} onBlur={onAddressBlur} />
            <div className="se-port">
              <TextField label={t("serverEditor.connection.port")} value={portText} field="port" error={errorOf("port")}
                placeholder={String(DEFAULT_PORTS[protocol])} onChange={(v) => update((d) => withField(d, "port", readPortText(v)))} />
            </div>
          </div>
        )}
        {protocol === "ssh" && <ViaPicker {...props} search label={t("serverEditor.jump.label")} onCreate={() => setCreating(true)} />}
        {creating && (
          <NewJumpHost env={env} onClose={() => setCreating(false)}
            onCreated={(id) => {
              setCreating(false);
              update((d) => withField(d, "via", { serverId: id }));
            }} />
        )}
        {same && (
          <p className="se-note" role="note">
            {t("serverEditor.connection.sameServer", { name: text(same.name) || text(same.host) })}{" "}
            <button type="button" className="button" onClick={() => props.openOther(String(same.id))}>{t("serverEditor.connection.openThat")}</button>
          </p>
        )}
      </Card>
      {protocol === "serial" ? <SerialCards {...props} /> : <SignIn {...props} />}
      <Card title={t("serverEditor.extras.placement")}>
        <GroupAndEnvironment {...props} />
      </Card>
    </>
  );
}

/** The small dialog that saves a new SSH server to use as the jump host. */
function NewJumpHost({ env, onClose, onCreated }: { env: TabProps["env"]; onClose: () => void; onCreated: (id: string) => void }) {
  const { t } = useI18n();
  const [fields, setFields] = useState({ name: "", host: "", port: "22", username: "" });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (key: keyof typeof fields) => (value: string) => setFields((f) => ({ ...f, [key]: value }));
  const parse = () => {
    const parsed = parseAddress(fields.host);
    if (parsed) setFields((f) => ({ ...f, host: parsed.host, ...(parsed.port !== undefined ? { port: String(parsed.port) } : {}), ...(parsed.user !== undefined ? { username: parsed.user } : {}) }));
  };
  const create = async () => {
    const problem = validateDraft({ host: fields.host, port: readPortText(fields.port), username: fields.username })[0];
    if (problem) return setError(t(problem.key, problem.args));
    setError(null);
    setBusy(true);
    try {
      const saved = await env.save(buildRecord(newJumpHostDraft(fields.name.trim(), fields.host, readPortText(fields.port), fields.username), null));
      if (typeof saved.id === "string" && saved.id !== "") onCreated(saved.id);
      else onClose();
    } catch (e) {
      setError(displayError(e));
      setBusy(false);
    }
  };
  return (
    <Dialog size="small" title={t("serverEditor.jump.createTitle")} onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel"), disabled: busy },
        { id: "create", label: t("serverEditor.jump.createAndSelect"), style: "primary", disabled: busy },
      ]}
      onButton={(id) => (id === "create" ? void create() : onClose())}>
      <TextField label={t("serverEditor.connection.name")} value={fields.name} onChange={set("name")} />
      <TextField label={t("serverEditor.connection.address")} value={fields.host} onChange={set("host")} onBlur={parse} />
      <TextField label={t("serverEditor.connection.port")} value={fields.port} onChange={set("port")} />
      <TextField label={t("serverEditor.signIn.username")} value={fields.username} onChange={set("username")} />
      {error && <p className="field-error" role="alert">{error}</p>}
    </Dialog>
  );
}

function SignIn(props: TabProps & SignInState) {
  const { draft, update, errorOf } = props;
  const { t } = useI18n();
  const protocol = protocolOf(draft);
  const method = protocol === "ssh" ? (AUTH_METHODS.includes(draft.authMethod as never) ? (draft.authMethod as string) : "password") : "password";
  const never = draft.savePassword === "never";
  const external = protocol === "ssh" ? props.external : { ...props.external, on: false };
  const cycle = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = AUTH_METHODS[(AUTH_METHODS.indexOf(method as never) + step + AUTH_METHODS.length) % AUTH_METHODS.length]!;
    update((d) => withField(d, "authMethod", next));
    e.currentTarget.querySelector<HTMLInputElement>(`input[value="${next}"]`)?.focus();
  };
  return (
    <Card title={t("serverEditor.signIn.title")}>
      <TextField label={t("serverEditor.signIn.username")} value={text(draft.username)} field="username" error={errorOf("username")}
        placeholder={protocol === "ssh" ? t("serverEditor.signIn.usernamePlaceholder") : undefined}
        onChange={(v) => update((d) => withField(d, "username", v))} />
      {props.move && (
        <CheckField label={t("serverEditor.signIn.moveSecret", { oldName: props.move.oldName, newName: props.move.newName })}
          checked={props.move.checked} onChange={props.move.set} />
      )}
      {protocol === "ssh" && (
        <div role="radiogroup" aria-label={t("serverEditor.signIn.method")} className="se-radios" onKeyDown={cycle}>
          {AUTH_METHODS.map((m) => (
            <label key={m}>
              <input type="radio" name="authMethod" value={m} checked={method === m} tabIndex={method === m ? 0 : -1}
                onChange={() => update((d) => withField(d, "authMethod", m))} />
              {t(`serverEditor.signIn.method${m.charAt(0).toUpperCase()}${m.slice(1)}`)}
            </label>
          ))}
        </div>
      )}
      {method === "password" && (
        <>
          {protocol === "ssh" && (
            <SelectField label={t("serverEditor.signIn.keep")} value={external.on ? "external" : never ? "never" : "vault"}
              onChange={(v) => {
                external.set(v === "external");
                update((d) => withField(d, "savePassword", v === "never" ? "never" : undefined));
              }} choices={[
                { value: "vault", label: t("serverEditor.signIn.keepVault") },
                { value: "never", label: t("serverEditor.signIn.keepNever") },
                { value: "external", label: t("serverEditor.signIn.keepExternal") },
              ]} />
          )}
          {external.on ? (
            <div className="se-key">
              <p className="se-note">{external.item !== null ? t("serverEditor.signIn.externalItem", { item: external.item }) : t("serverEditor.signIn.externalNone")}</p>
              {text(draft.username).trim() === "" && <p className="se-note">{t("serverEditor.signIn.externalNeedsUser")}</p>}
              <button type="button" className="button" onClick={external.pick}>{t("serverEditor.signIn.externalPick")}</button>
            </div>
          ) : (
            <TextField label={t("serverEditor.signIn.password")} type="password" value={props.password} onChange={props.setPassword} />
          )}
          {!never && !external.on && (
            <CheckField label={t(protocol === "ssh" ? "serverEditor.signIn.saveToVault" : "serverEditor.signIn.saveToVaultRemote")}
              checked={props.saveToVault} onChange={props.setSaveToVault} />
          )}
        </>
      )}
      {protocol === "ssh" && method === "key" && (
        <KeyPicker accounts={props.vaultAccounts} servers={props.env.tree.servers} serverId={text(draft.id)} username={text(draft.username).trim()}
          choice={props.keyChoice} setChoice={props.setKeyChoice} chooseFile={() => chooseKeyFile(props.env.api)}
          {...(props.env.openVaultKeys ? { openVault: () => props.env.openVaultKeys?.({ serverId: text(draft.id), username: text(draft.username).trim() }) } : {})} />
      )}
      {protocol === "ssh" && (
        <>
          <SignInExtras api={props.env.api} authMethod={method} authSteps={draft.authSteps} agentSource={draft.agentSource}
            agentForward={draft.agentForward} globalSource={section(props.env.settings, "auth").agentSource} policy={props.env.policy}
            onChange={(change) => update((d) => Object.entries(change).reduce((next, [key, value]) => withField(next, key, value), d))} />
          <ServerCertificate api={props.env.api} serverId={text(draft.id)} username={text(draft.username)} vault={props.env.vault} />
        </>
      )}
    </Card>
  );
}

export function ExtrasTab(props: TabProps & { tagText: string; setTagText: (v: string) => void; aiNotesError: string | null }) {
  const { draft, update, env } = props;
  const { t } = useI18n();
  const tags = tagsOf(draft);
  const ssh = protocolOf(draft) === "ssh";
  const guardOffForbidden = isRecord(env.policy) && isRecord(env.policy.guard) && env.policy.guard.allowServerOff === false;
  const commitTags = () => {
    if (props.tagText.trim() === "") return;
    update((d) => withField(d, "tags", addTags(tagsOf(d), props.tagText)));
    props.setTagText("");
  };
  const bytes = aiNotesBytes(draft.aiNotes);
  const tagList = useRef<HTMLUListElement>(null);
  const tagInput = useRef<HTMLInputElement>(null);
  const handOn = useFocusHandOn();
  return (
    <>
      <Card title={t("serverEditor.extras.placement")}>
        <GroupAndEnvironment {...props} />
        {ssh && (
          <SelectField label={t("serverEditor.extras.guard")} value={text(draft.guard)}
            onChange={(g) => update((d) => withField(d, "guard", g === "" ? undefined : g))} choices={[
              { value: "", label: t("serverEditor.extras.guardDefault") },
              { value: "strict", label: t("serverEditor.extras.guardStrict") },
              { value: "off", label: t("serverEditor.extras.guardOff"), disabled: guardOffForbidden && draft.guard !== "off" },
            ]} />
        )}
      </Card>
      <Card title={t("serverEditor.extras.tags")}>
        <ul ref={tagList} className="se-tags" aria-label={t("serverEditor.extras.tags")}>
          {tags.map((tag, at) => (
            <li key={tag}>
              {tag}
              <button type="button" aria-label={t("serverEditor.extras.removeTag", { tag })}
                onClick={() => {
                  update((d) => withField(d, "tags", tagsOf(d).filter((x) => x !== tag)));
                  // The keyboard goes on to the tag that takes this one's place, else to the tag field.
                  handOn(() => tagList.current?.querySelectorAll<HTMLElement>("button")[at], () => tagInput.current);
                }}>×</button>
            </li>
          ))}
        </ul>
        <input ref={tagInput} aria-label={t("serverEditor.extras.addTag")} placeholder={t("serverEditor.extras.addTag")} value={props.tagText}
          onChange={(e) => props.setTagText(e.target.value)} onBlur={commitTags}
          onKeyDown={(e) => {
            if ((e.key === "Enter" || e.key === ",") && !e.nativeEvent.isComposing) {
              e.preventDefault();
              commitTags();
            }
          }} />
      </Card>
      <Card title={t("serverEditor.extras.notesTitle")}>
        <TextField multiline label={t("serverEditor.extras.notes")} value={text(draft.notes)} onChange={(v) => update((d) => withField(d, "notes", v))} />
        <TextField multiline label={t("serverEditor.extras.aiNotes")} value={text(draft.aiNotes)} field="aiNotes" error={props.aiNotesError}
          note={<span className={bytes > AI_NOTES_MAX ? "se-over" : undefined}>{t("serverEditor.extras.aiNotesCounter", { bytes, max: AI_NOTES_MAX })}</span>}
          onChange={(v) => update((d) => withField(d, "aiNotes", v))} />
      </Card>
    </>
  );
}

/** The per-server terminal overrides; SSH servers add their startup plan, serial entries have a tab of their own. */
export function TerminalTab(props: TabProps) {
  if (protocolOf(props.draft) !== "ssh") return <SerialTerminalTab {...props} />;
  const shared = overridesProps(props);
  return (
    <>
      <TerminalOverridesTab {...shared} />
      <EnvironmentGroup {...shared} />
      <AfterLoginGroup {...shared} />
    </>
  );
}

export function TunnelsTab({ draft, update, env }: TabProps) {
  const { t } = useI18n();
  const rules = readRules(draft.forwards);
  const problem = rulesProblem(rules);
  return (
    <>
      <ServerTunnels serverId={typeof draft.id === "string" ? draft.id : ""} rules={rules} api={env.api} tree={env.tree} policy={env.policy}
        settings={env.settings} {...(env.platform ? { platform: env.platform } : {})}
        onRules={(next) => update((d) => withField(d, "forwards", next.map(writeRule)))} />
      {problem && (
        <p className="field-error" role="alert">{ruleTitle(rules[problem.index]!)}: {t(problem.problem.key)}</p>
      )}
    </>
  );
}

function RecordingChoices({ draft, update }: TabProps) {
  const { t } = useI18n();
  const choices: Choice<string>[] = [
    { value: "inherit", label: t("serverEditor.advanced.inherit") },
    { value: "on", label: t("serverEditor.advanced.on") },
    { value: "off", label: t("serverEditor.advanced.off") },
  ];
  const pick = (key: string) => (v: string) => update((d) => withField(d, key, v === "inherit" ? undefined : v));
  const value = (v: unknown) => (v === "on" || v === "off" ? v : "inherit");
  return (
    <div className="se-row">
      <SelectField label={t("serverEditor.advanced.recording")} value={value(draft.recording)} choices={choices} onChange={pick("recording")} />
      <SelectField label={t("serverEditor.advanced.recordingInput")} value={value(draft.recordingInput)} choices={choices} onChange={pick("recordingInput")} />
    </div>
  );
}

function AiBlock({ draft, update }: TabProps) {
  const { t } = useI18n();
  const blocked = isRecord(draft.ai) && draft.ai.blocked === true;
  return (
    <CheckField label={t("serverEditor.advanced.aiBlocked")} checked={blocked}
      onChange={(on) => update((d) => withField(d, "ai", on ? { blocked: true } : undefined))} />
  );
}

function MonitorOverride({ draft, update }: TabProps) {
  const { t } = useI18n();
  const monitor = isRecord(draft.monitor) ? draft.monitor : {};
  const set = (key: string, value: unknown) => update((d) => {
    const next = withSectionField(d, "monitor", key, value);
    return isRecord(next.monitor) && Object.keys(next.monitor).length === 0 ? withField(next, "monitor", undefined) : next;
  });
  const diskPath = text(monitor.diskPath);
  const badPath = diskPath.trim() !== "" && !diskPath.trim().startsWith("/");
  const interval = monitor.intervalSec;
  return (
    <Card title={t("serverEditor.monitor.title")}>
      <SelectField label={t("serverEditor.monitor.enabled")} value={monitor.enabled === true ? "on" : monitor.enabled === false ? "off" : ""}
        onChange={(v) => set("enabled", v === "" ? undefined : v === "on")} choices={[
          { value: "", label: t("serverEditor.monitor.followDefault") },
          { value: "on", label: t("serverEditor.advanced.on") },
          { value: "off", label: t("serverEditor.advanced.off") },
        ]} />
      <TextField label={t("serverEditor.monitor.diskPath")} value={diskPath} placeholder="/"
        error={badPath ? t("serverEditor.monitor.mustStartSlash") : null} note={badPath ? t("serverEditor.monitor.diskPathNote") : undefined}
        onChange={(v) => set("diskPath", v === "" ? undefined : v)} />
      <SelectField label={t("serverEditor.monitor.interval")} value={typeof interval === "number" ? "manual" : ""}
        onChange={(v) => set("intervalSec", v === "" ? undefined : 5)} choices={[
          { value: "", label: t("serverEditor.monitor.followDefault") },
          { value: "manual", label: t("serverEditor.monitor.manual") },
        ]} />
      {typeof interval === "number" && (
        <NumberField label={t("serverEditor.monitor.seconds")} value={interval}
          onChange={(v) => set("intervalSec", v === undefined || Number.isNaN(v) ? 5 : v)} />
      )}
    </Card>
  );
}

interface KnownHost {
  readonly id: string;
  readonly host: string;
  readonly port: number;
  readonly algorithm: string;
  readonly fingerprint: string;
}

function readKnownHosts(value: unknown): KnownHost[] {
  return Array.isArray(value) ? value.filter((e): e is KnownHost => isRecord(e) && typeof e.id === "string" && typeof e.fingerprint === "string") : [];
}

/** The trusted host key of the draft's address, with "Forget host key". */
function HostKeyRow({ draft, env }: TabProps) {
  const { t } = useI18n();
  const [entries, setEntries] = useState<KnownHost[]>([]);
  const [error, setError] = useState<string | null>(null);
  const host = text(draft.host).trim();
  const port = effectivePort(draft);
  const load = () => env.api.knownHosts.list().then((list) => setEntries(readKnownHosts(list)), (e) => setError(displayError(e)));
  useEffect(() => {
    void load();
    // Listed once when the tab opens; forgetting lists again.
  }, []);
  const id = `[${host.toLowerCase()}]:${port}`;
  const entry = entries.find((e) => e.id === `[${host}]:${port}` || e.id === id)
    ?? entries.find((e) => e.host.toLowerCase() === host.toLowerCase() && e.port === port);
  // Forgetting disables the button that has the keyboard: the open tab takes it over.
  const row = useRef<HTMLDivElement>(null);
  const handOn = useFocusHandOn();
  const forget = async () => {
    if (!entry) return;
    handOn(() => row.current?.closest(".se-root")?.querySelector<HTMLElement>("[role=tab][aria-selected=true]"));
    setError(null);
    try {
      await env.api.knownHosts.remove(entry.id);
    } catch (e) {
      setError(displayError(e));
    }
    await load();
  };
  return (
    <div className="se-field" ref={row}>
      <span>{t("serverEditor.advanced.hostKey")}</span>
      <code data-tip={entry?.algorithm}>{entry ? entry.fingerprint : t("serverEditor.advanced.hostKeyNone")}</code>
      <button type="button" className="button" disabled={!entry} onClick={() => void forget()}>{t("serverEditor.advanced.forgetHostKey")}</button>
      {error && <p className="field-error" role="alert">{error}</p>}
    </div>
  );
}

function osText(lastOs: unknown): string {
  if (!isRecord(lastOs)) return "";
  for (const key of ["pretty", "name", "id", "family"]) if (typeof lastOs[key] === "string" && lastOs[key] !== "") return lastOs[key] as string;
  return "";
}

export function SshAdvanced(props: TabProps) {
  const { draft, update, env } = props;
  const { t } = useI18n();
  const proxy = isRecord(draft.proxyCommand) ? draft.proxyCommand : null;
  const jump = isRecord(draft.via) && typeof draft.via.serverId === "string" && draft.via.serverId !== "";
  const proxyForbidden = isRecord(env.policy) && isRecord(env.policy.jump) && env.policy.jump.allowProxyCommand === false;
  const os = osText(draft.lastOs);
  return (
    <>
      <Card title={t("serverEditor.advanced.session")}>
        <CheckField label={t("serverEditor.advanced.neverSave")} checked={draft.savePassword === "never"}
          onChange={(on) => update((d) => withField(d, "savePassword", on ? "never" : undefined))} />
        <RecordingChoices {...props} />
        <AiBlock {...props} />
      </Card>
      <KeepaliveOverrides {...overridesProps(props)} />
      <MonitorOverride {...props} />
      <Card title={t("serverEditor.advanced.hostTitle")}>
        <div className="se-field">
          <span>{t("serverEditor.advanced.detectedOs")}</span>
          <span>{os || t("serverEditor.advanced.osUnknown")}</span>
          <button type="button" className="button" disabled={!isRecord(draft.lastOs)} onClick={() => update((d) => withField(d, "lastOs", null))}>
            {t("serverEditor.advanced.checkOsAgain")}
          </button>
        </div>
        <HostKeyRow {...props} />
      </Card>
      <Card title={t("serverEditor.advanced.proxyTitle")}>
        <TextField label={t("serverEditor.advanced.proxyCommand")} value={text(proxy?.command)} disabled={jump || proxyForbidden}
          note={jump ? t("serverEditor.advanced.proxyWithJump") : proxyForbidden ? t("serverEditor.advanced.proxyPolicy")
            : section(env.settings, "ssh").proxyCommand !== true ? t("serverEditor.advanced.proxyDisabled") : undefined}
          onChange={(v) => update((d) => withField(d, "proxyCommand", v === "" ? undefined : { command: v }))} />
        {proxy && text(proxy.command).trim() !== "" && !jump && (
          <CheckField label={t("serverEditor.advanced.proxyReviewed")} checked={proxy.reviewed === true} disabled={proxyForbidden}
            onChange={(on) => update((d) => withField(d, "proxyCommand", { command: text(proxy.command), ...(on ? { reviewed: true } : {}) }))} />
        )}
      </Card>
    </>
  );
}
