import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { AgentProfileField, type AgentFieldSource } from "./agent/AgentProfileField";
import { fmtSeconds } from "../format";
import { actionHandler } from "../frame/registrations";
import { useI18n } from "../i18n";
import { NumberField } from "../settings/controls";
import { Dialog } from "../ui/Dialog";
import {
  CHOICES, choiceText, keyRows, newProfile, PROVIDERS, REPLY_MAX, REPLY_MIN, testFailure, TIMEOUTS, validate, type Choice, type EditedProfile,
} from "./profiles";
import { Dropdown } from "../ui/Dropdown";
import "./ai.css";

/** The channels the dialog calls. */
export interface ProfileChannels {
  saveProfile(profile: unknown): Promise<unknown>;
  setKey(id: string, kind: string, value: string): Promise<unknown>;
  keepKey(id: string, kind: string, value: string): Promise<unknown>;
  clearKey(id: string, kind: string): Promise<unknown>;
  test(input: unknown): Promise<unknown>;
  models(input: unknown): Promise<unknown>;
  systemProxy(address: string): Promise<unknown>;
  chooseCaFile(): Promise<unknown>;
  inspectCaFile(path: string): Promise<unknown>;
}

const PROXY_PROBE = "https://ai.example.com/";

/** The line about the system proxy for an answer of the system proxy channel. */
/** The address field's example: the provider's own address, an Azure resource's, or a company server's. */
function addressPlaceholder(provider: string, defaultAddress: string | undefined): string {
  if (defaultAddress) return defaultAddress;
  return provider === "azureOpenai" ? "https://RESOURCE.openai.azure.com/openai/v1" : "https://ai.example.internal/v1";
}

function systemProxyText(t: (key: string, args?: Record<string, unknown>) => string, reply: unknown): string {
  const r = isObj(reply) ? reply : {};
  const text = typeof r.unsupported === "string" && r.unsupported !== ""
    ? t("ai.profileDialog.sysProxyBad", { kind: t(r.unsupported === "pac" ? "ai.profileDialog.sysProxyPac" : "ai.profileDialog.sysProxySocks") })
    : typeof r.proxy === "string" && r.proxy !== "" ? t("ai.profileDialog.sysProxyNow", { proxy: r.proxy }) : t("ai.profileDialog.proxyDirect");
  return r.source === "none" ? text + t("ai.profileDialog.proxyLinux") : text;
}

function Advanced({ api, profile, patch, managed, keyRow }: {
  api: ProfileChannels; profile: EditedProfile; patch: (change: Record<string, unknown>) => void; managed: boolean;
  keyRow: (kind: string, labelKey: string) => ReactNode;
}) {
  const { t } = useI18n();
  const proxy = (isObj(profile.proxy) ? profile.proxy : { mode: "system" }) as Record<string, unknown>;
  const timeouts = (isObj(profile.timeouts) ? profile.timeouts : {}) as Record<string, unknown>;
  const caFile = typeof profile.caFile === "string" && profile.caFile !== "" ? profile.caFile : null;
  const [sysProxy, setSysProxy] = useState<string | null>(null);
  const [certs, setCerts] = useState<number | null>(null);
  const probe = profile.baseUrl.trim() || PROVIDERS[profile.provider].baseUrl || PROXY_PROBE;
  useEffect(() => {
    if (proxy.mode !== "system") return undefined;
    let live = true;
    void api.systemProxy(probe).then((r) => live && setSysProxy(systemProxyText(t, r)), () => live && setSysProxy(null));
    return () => { live = false; };
  }, [proxy.mode, probe, api, t]);
  useEffect(() => {
    setCerts(null);
    if (!caFile) return undefined;
    let live = true;
    void api.inspectCaFile(caFile).then((r) => {
      if (live && isObj(r) && typeof r.certs === "number") setCerts(r.certs);
    }, () => undefined);
    return () => { live = false; };
  }, [caFile, api]);
  const pick = async () => {
    const r = await api.chooseCaFile().catch(() => null);
    if (isObj(r) && typeof r.path === "string" && r.path !== "") patch({ caFile: r.path });
  };
  return (
    <div className="ai-advanced">
      <label>{t("ai.profileDialog.proxy")}
        <Dropdown disabled={managed} value={String(proxy.mode ?? "system")} onChange={(mode) => patch({ proxy: { ...proxy, mode } })} options={[
          { value: "system", label: t("ai.profileDialog.proxySystem") },
          { value: "direct", label: t("ai.profileDialog.proxyNone") },
          { value: "url", label: t("ai.profileDialog.proxyCustom") },
        ]} />
      </label>
      {proxy.mode === "system" && sysProxy && <p className="ai-note">{sysProxy}</p>}
      {proxy.mode === "url" && (
        <>
          <label>{t("ai.profileDialog.proxyAddress")}
            <input disabled={managed} placeholder="http://proxy.example.internal:8080" value={String(proxy.url ?? "")}
              onChange={(e) => patch({ proxy: { ...proxy, url: e.target.value } })} />
          </label>
          <label>{t("ai.profileDialog.proxyUser")}
            <input disabled={managed} value={String(proxy.username ?? "")} onChange={(e) => patch({ proxy: { ...proxy, username: e.target.value } })} />
          </label>
          {keyRow("proxyPassword", "ai.profileDialog.proxyPassword")}
        </>
      )}
      <div className="ai-command-bar">
        <span>{t("ai.profileDialog.caFile")}</span>
        <button type="button" disabled={managed} onClick={() => void pick()}>{t("ai.profileDialog.caPick")}</button>
        {caFile && <button type="button" onClick={() => patch({ caFile: null })}>{t("ai.profileDialog.caNone")}</button>}
        {caFile && <span>{certs === null ? caFile : certs === 0 ? t("ai.profileDialog.caInvalid") : t("ai.profileDialog.certCount", { certs })}</span>}
      </div>
      <p className="ai-note">{t("ai.profileDialog.caNote")}</p>
      {Object.entries(TIMEOUTS).map(([member, range]) => (
        <label key={member}>{t("ai.profileDialog.timeoutLabel", { kind: t(range.kindKey) })}
          <NumberField label={t("ai.profileDialog.timeoutLabel", { kind: t(range.kindKey) })} whole min={range.min} max={range.max}
            unit={t("ai.profileDialog.seconds")} value={typeof timeouts[member] === "number" ? (timeouts[member] as number) : range.min}
            onChange={(n) => patch({ timeouts: { ...timeouts, [member]: n } })} />
        </label>
      ))}
      <label>{t("ai.profileDialog.maxOutput")}
        <NumberField label={t("ai.profileDialog.maxOutput")} whole min={REPLY_MIN} max={REPLY_MAX} step={256}
          value={typeof profile.replyLimit === "number" ? profile.replyLimit : 4096} onChange={(n) => patch({ replyLimit: n })} />
      </label>
    </div>
  );
}

/** The vault question a key is stored after. */
type VaultAsk = "vault.requestUnlock" | "vault.requestMasterSetup";

/**
 * The problem line. A key the vault could not take yet (`ask`) waits in the
 * dialog until the user asks the vault again or keeps it for this session.
 */
interface Problem { readonly text: string; readonly ask?: VaultAsk }
interface KeyFailure { readonly message: string; readonly code: string | null }

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const errMessage = (e: unknown, fallback: string) => (e instanceof Error && e.message !== "" ? e.message : fallback);

const vaultAskOf = (code: string | null): VaultAsk | null =>
  code === "vaultLocked" ? "vault.requestUnlock" : code === "masterRequired" ? "vault.requestMasterSetup" : null;

export function ProfileDialog({ api, initial, storedKeys = {}, sessionKeys = {}, managed = false, agent, onSaved, onClose }: {
  api: ProfileChannels;
  /** The agent field's test and stored tests; without it the field is left out. */
  agent?: AgentFieldSource;
  initial: EditedProfile | null;
  storedKeys?: Readonly<Record<string, boolean>>;
  /** Keys the back end keeps for this session only. */
  sessionKeys?: Readonly<Record<string, boolean>>;
  managed?: boolean;
  onSaved: () => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const ids = useId();
  const [profile, setProfile] = useState<EditedProfile | null>(initial);
  const [keys, setKeys] = useState<Readonly<Record<string, boolean>>>(storedKeys);
  const [kept, setKept] = useState<Readonly<Record<string, boolean>>>(sessionKeys);
  const keyProblem = useRef<HTMLDivElement>(null);
  const [typed, setTyped] = useState<[string, string][]>([]);
  const [changing, setChanging] = useState<ReadonlySet<string>>(new Set());
  const [models, setModels] = useState<readonly string[] | null>(null);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [busy, setBusy] = useState<"test" | "fetch" | "save" | null>(null);

  const choose = (c: Choice) => {
    setProfile(newProfile(c));
    setTyped([]);
    setModels(null);
    setResult(null);
  };
  const patch = (change: Record<string, unknown>) => setProfile((p) => (p ? ({ ...p, ...change } as EditedProfile) : p));
  const secrets = () => Object.fromEntries(typed.filter(([, v]) => v.trim() !== ""));
  const typedValue = (kind: string) => typed.find(([k]) => k === kind)?.[1] ?? "";
  const setTypedValue = (kind: string, value: string) =>
    setTyped((list) => (list.some(([k]) => k === kind) ? list.map(([k, v]) => [k, k === kind ? value : v]) : [...list, [kind, value]]));

  const run = async (what: "test" | "fetch" | "save", job: (p: EditedProfile) => Promise<void>) => {
    if (!profile || busy) return;
    setProblem(null);
    if (what !== "fetch") {
      const bad = validate(profile);
      if (bad) { setProblem({ text: bad }); return; }
    }
    setBusy(what);
    try {
      await job(profile);
    } finally {
      setBusy(null);
    }
  };

  const test = () => run("test", async (p) => {
    setResult(null);
    try {
      const r = await api.test({ profile: p, secrets: secrets() });
      if (isObj(r) && r.ok === true) {
        setResult({ ok: true, text: t("ai.profileDialog.testOk", { time: fmtSeconds(typeof r.durationMs === "number" ? r.durationMs : 0), model: typeof r.model === "string" && r.model !== "" ? r.model : "-" }) });
      } else {
        setResult({ ok: false, text: testFailure(isObj(r) && isObj(r.error) ? r.error : {}) });
      }
    } catch (e) {
      setResult({ ok: false, text: errMessage(e, t("ai.profileDialog.testFailed")) });
    }
  });

  const fetchModels = () => run("fetch", async (p) => {
    try {
      const r = await api.models({ profile: p, secrets: secrets() });
      if (isObj(r) && r.ok === true && Array.isArray(r.models)) setModels(r.models.filter((m): m is string => typeof m === "string"));
      else setProblem({ text: (isObj(r) && isObj(r.error) && typeof r.error.message === "string" ? r.error.message : "") || t("ai.profileDialog.listFailed") });
    } catch (e) {
      setProblem({ text: errMessage(e, t("ai.profileDialog.listFailed")) });
    }
  });

  // Each vault prompt is asked once per key: a vault without a master password
  // may first answer "locked", and only once opened that it needs one.
  const storeKey = async (id: string, kind: string, value: string): Promise<KeyFailure | null> => {
    const asked = new Set<string>();
    for (;;) {
      let r: unknown;
      try {
        r = await api.setKey(id, kind, value);
      } catch (e) {
        return { message: errMessage(e, t("ai.profileDialog.saveFailed")), code: null };
      }
      if (isObj(r) && r.ok === true) return null;
      const error = isObj(r) && isObj(r.error) ? r.error : {};
      const failure = { message: typeof error.message === "string" ? error.message : t("ai.profileDialog.saveFailed"), code: typeof error.code === "string" ? error.code : null };
      const ask = vaultAskOf(failure.code);
      if (!ask || asked.has(ask)) return failure;
      asked.add(ask);
      if ((await actionHandler(ask)?.("aiKey")) !== true) return failure;
    }
  };

  /** Stores the typed keys in order; true when all are stored, else the problem line says which failed and why. */
  const storeKeys = async (id: string): Promise<boolean> => {
    for (const [kind, value] of typed) {
      if (value.trim() === "") continue;
      const failed = await storeKey(id, kind, value);
      if (failed !== null) {
        const ask = vaultAskOf(failed.code);
        setProblem({ text: t("ai.profileDialog.keyAfterSave", { reason: failed.message }), ...(ask ? { ask } : {}) });
        return false;
      }
      setTyped((list) => list.filter(([k]) => k !== kind));
    }
    return true;
  };

  const save = () => run("save", async (p) => {
    let saved: unknown;
    try {
      saved = await api.saveProfile(p);
    } catch (e) {
      setProblem({ text: errMessage(e, t("ai.profileDialog.saveFailed")) });
      return;
    }
    const id = isObj(saved) && typeof saved.id === "string" ? saved.id : isObj(saved) && isObj(saved.profile) && typeof saved.profile.id === "string" ? saved.profile.id : p.id;
    if (!(await storeKeys(id))) {
      patch({ id });
      onSaved();
      return;
    }
    onSaved();
    onClose();
  });

  // The profile is saved already: only the vault's answer and the keys are left.
  const askAgainThenKeys = (ask: VaultAsk) => {
    const waiting = problem;
    return run("save", async (p) => {
      if ((await actionHandler(ask)?.("aiKey")) !== true) {
        setProblem(waiting);
        return;
      }
      if (!(await storeKeys(p.id))) return;
      onSaved();
      onClose();
    });
  };

  // The keys go to the back end's memory for this session instead of the vault.
  const keepThenClose = () => {
    const waiting = problem;
    return run("save", async (p) => {
      for (const [kind, value] of typed) {
        if (value.trim() === "") continue;
        let r: unknown;
        try {
          r = await api.keepKey(p.id, kind, value);
        } catch (e) {
          r = { ok: false, error: { message: errMessage(e, t("ai.profileDialog.saveFailed")) } };
        }
        if (!(isObj(r) && r.ok === true)) {
          const message = isObj(r) && isObj(r.error) && typeof r.error.message === "string" ? r.error.message : t("ai.profileDialog.saveFailed");
          setProblem({ text: t("ai.profileDialog.keyAfterSave", { reason: message }), ...(waiting?.ask ? { ask: waiting.ask } : {}) });
          return;
        }
        setTyped((list) => list.filter(([k]) => k !== kind));
      }
      onSaved();
      onClose();
    });
  };

  const clearKey = async (kind: string) => {
    if (!profile) return;
    try {
      const r = await api.clearKey(profile.id, kind);
      const map = isObj(r) && isObj(r.keys) ? r.keys : r;
      if (isObj(map)) setKeys(Object.fromEntries(Object.entries(map).map(([k, v]) => [k, v === true])));
      setKept((was) => Object.fromEntries(Object.entries(was).filter(([k]) => k !== kind)));
      onSaved();
    } catch (e) {
      setProblem({ text: errMessage(e, t("ai.profileDialog.saveFailed")) });
    }
  };

  const [advanced, setAdvanced] = useState(false);
  // The question about the key shows beside the key fields, scrolled into view.
  useEffect(() => {
    if (problem?.ask) keyProblem.current?.scrollIntoView?.({ block: "nearest" });
  }, [problem]);
  const keyRow = (kind: string, labelKey: string) => (
    (keys[kind] || kept[kind]) && !changing.has(kind) ? (
      <div key={kind} className="ai-command-bar">
        <span>{t(labelKey)}: {t(keys[kind] ? "ai.profileDialog.keySaved" : "ai.profileDialog.keySession")}</span>
        <button type="button" onClick={() => setChanging(new Set([...changing, kind]))}>{t("ai.profileDialog.keyChange")}</button>
        <button type="button" onClick={() => void clearKey(kind)}>{t("common.action.clear")}</button>
      </div>
    ) : (
      <label key={kind}>{t(labelKey)}
        <input type="password" autoComplete="off" value={typedValue(kind)} onChange={(e) => setTypedValue(kind, e.target.value)} />
      </label>
    )
  );
  const buttons = profile
    ? [
      { id: "cancel", label: t("common.action.cancel") },
      { id: "test", label: t("ai.profileDialog.testButton"), disabled: busy !== null },
      { id: "save", label: t("common.action.save"), style: "primary" as const, disabled: busy !== null },
    ]
    : [{ id: "cancel", label: t("common.action.cancel") }];
  const info = profile ? PROVIDERS[profile.provider] : null;
  const azure = (profile?.azure ?? {}) as Record<string, unknown>;
  const bedrock = (profile?.bedrock ?? {}) as Record<string, unknown>;
  return (
    <Dialog title={t(initial ? "ai.profileDialog.titleEdit" : "ai.profileDialog.titleAdd")} onClose={onClose} size="large" buttons={buttons}
      onButton={(id) => (id === "cancel" ? onClose() : id === "test" ? void test() : void save())}>
      {!profile ? (
        <>
          <p>{t("ai.profileDialog.intro")}</p>
          <div role="group" aria-label={t("ai.profileDialog.kind")} className="ai-choices">
            {CHOICES.map((c) => {
              const { title, subtitle } = choiceText(c);
              return <button key={c} type="button" onClick={() => choose(c)}><strong>{title}</strong> <span className="ai-note">{subtitle}</span></button>;
            })}
          </div>
        </>
      ) : (
        <form className="ai-profile-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          {managed && <p className="ai-note">{t("ai.profileDialog.managedNote")}</p>}
          <label>{t("ai.profileDialog.name")}<input value={profile.name} onChange={(e) => patch({ name: e.target.value })} /></label>
          {profile.provider === "azureOpenai" && (
            <>
              <label>{t("ai.profileDialog.azureStyle")}
                <Dropdown disabled={managed} value={String(azure.urlStyle ?? "v1")} onChange={(urlStyle) => patch({ azure: { ...azure, urlStyle } })} options={[
                  { value: "v1", label: t("ai.profileDialog.azureStyleV1") },
                  { value: "deployment", label: t("ai.profileDialog.azureStyleDeploy") },
                ]} />
              </label>
              <label>{t("ai.profileDialog.azureResource")}
                <input disabled={managed} value={String(azure.resource ?? "")} aria-describedby={`${ids}-resource`}
                  onChange={(e) => patch({ azure: { ...azure, resource: e.target.value } })} />
              </label>
              <small id={`${ids}-resource`} className="ai-note">{t("ai.profileDialog.azureResourceHint")}</small>
              {azure.urlStyle === "deployment" && (
                <>
                  <label>{t("ai.profileDialog.azureDeployment")}
                    <input disabled={managed} value={String(azure.deployment ?? "")} onChange={(e) => patch({ azure: { ...azure, deployment: e.target.value } })} />
                  </label>
                  <label>{t("ai.profileDialog.azureApiVersion")}
                    <input disabled={managed} placeholder={t("ai.profileDialog.apiVersionPh")} value={String(azure.apiVersion ?? "")} onChange={(e) => patch({ azure: { ...azure, apiVersion: e.target.value } })} />
                  </label>
                </>
              )}
            </>
          )}
          {profile.provider === "bedrock" ? (
            <>
              <label>{t("ai.profileDialog.region")}
                <input disabled={managed} placeholder="us-east-1" value={String(bedrock.region ?? "")} onChange={(e) => patch({ bedrock: { ...bedrock, region: e.target.value } })} />
              </label>
              <label>{t("ai.profileDialog.authMode")}
                <Dropdown disabled={managed} value={String(bedrock.authMode ?? "apiKey")} onChange={(authMode) => patch({ bedrock: { ...bedrock, authMode } })} options={[
                  { value: "apiKey", label: t("ai.profileDialog.authApiKey") },
                  { value: "sigv4", label: t("ai.profileDialog.authSigv4") },
                ]} />
              </label>
            </>
          ) : (
            <>
              <label>{t(profile.provider === "azureOpenai" ? "ai.profileDialog.addressOptional" : "ai.profileDialog.address")}
                <input disabled={managed} value={profile.baseUrl} placeholder={addressPlaceholder(profile.provider, info?.baseUrl)}
                  {...(profile.provider !== "azureOpenai" ? { "aria-describedby": `${ids}-address` } : {})}
                  onChange={(e) => patch({ baseUrl: e.target.value })} />
              </label>
              {profile.provider !== "azureOpenai" && (
                <small id={`${ids}-address`} className="ai-note">
                  {t(profile.provider === "openaiCompatible" ? "ai.profileDialog.addressPh" : "ai.profileDialog.addressDefaultNote")}
                </small>
              )}
            </>
          )}
          {/^http:\/\//i.test(profile.baseUrl.trim()) && <p className="ai-note">{t("ai.profileDialog.httpNote")}</p>}
          <label>{t(profile.provider === "azureOpenai" ? "ai.profileDialog.modelDeployment" : "ai.profileDialog.model")}
            <input disabled={managed} value={profile.model} placeholder={info?.model || t("ai.profileDialog.modelName")}
              onChange={(e) => patch({ model: e.target.value })} />
          </label>
          <div className="ai-command-bar">
            {info?.listModels && !managed && (
              <button type="button" disabled={busy !== null} aria-busy={busy === "fetch"} onClick={() => void fetchModels()}>{t("ai.profileDialog.fetchModels")}</button>
            )}
            {info?.examples.map((m) => <button key={m} type="button" disabled={managed} onClick={() => patch({ model: m })}>{m}</button>)}
          </div>
          {models && (models.length === 0 ? <p>{t("ai.profileDialog.noModels")}</p> : (
            <label>{t("ai.profileDialog.fetchedModels")}
              <Dropdown value="" onChange={(model) => model !== "" && patch({ model })}
                options={[{ value: "", label: t("ai.profileDialog.pickModel") }, ...models.map((m) => ({ value: m, label: m }))]} />
            </label>
          ))}
          {keyRows(profile).map((row) => keyRow(row.kind, row.labelKey))}
          {problem?.ask && (
            <div ref={keyProblem} role="alert" className="ai-error">
              <p>{problem.text}</p>
              <div className="ai-command-bar">
                <button type="button" disabled={busy !== null} onClick={() => void askAgainThenKeys(problem.ask!)}>
                  {t(problem.ask === "vault.requestUnlock" ? "ai.profileDialog.unlockVault" : "ai.message.setMaster")}
                </button>
                <button type="button" disabled={busy !== null} onClick={() => void keepThenClose()}>{t("ai.profileDialog.keepForSession")}</button>
              </div>
              <p className="ai-note">{t("ai.profileDialog.sessionNote")}</p>
            </div>
          )}
          <p className="ai-note">{t("ai.profileDialog.keyNote")}</p>
          {agent && <AgentProfileField profile={profile} saved={initial !== null} source={agent} onChange={(agentTools) => patch({ agentTools })} />}
          <button type="button" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>{t("ai.profileDialog.advanced")}</button>
          {advanced && <Advanced api={api} profile={profile} patch={patch} managed={managed} keyRow={keyRow} />}
          {result && <p role="status" className={result.ok ? "ai-ok" : "ai-error"}>{result.text}</p>}
          {problem && !problem.ask && <p role="alert">{problem.text}</p>}
        </form>
      )}
    </Dialog>
  );
}
