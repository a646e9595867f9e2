import { useState } from "react";
import { actionHandler } from "../frame/registrations";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import {
  CHOICES, choiceText, keyRows, newProfile, PROVIDERS, testFailure, validate, type Choice, type EditedProfile,
} from "./profiles";

/** The channels the dialog calls. */
export interface ProfileChannels {
  saveProfile(profile: unknown): Promise<unknown>;
  setKey(id: string, kind: string, value: string): Promise<unknown>;
  clearKey(id: string, kind: string): Promise<unknown>;
  test(input: unknown): Promise<unknown>;
  models(input: unknown): Promise<unknown>;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const errMessage = (e: unknown, fallback: string) => (e instanceof Error && e.message !== "" ? e.message : fallback);

export function ProfileDialog({ api, initial, storedKeys = {}, managed = false, onSaved, onClose }: {
  api: ProfileChannels;
  initial: EditedProfile | null;
  storedKeys?: Readonly<Record<string, boolean>>;
  managed?: boolean;
  onSaved: () => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [profile, setProfile] = useState<EditedProfile | null>(initial);
  const [keys, setKeys] = useState<Readonly<Record<string, boolean>>>(storedKeys);
  const [typed, setTyped] = useState<[string, string][]>([]);
  const [changing, setChanging] = useState<ReadonlySet<string>>(new Set());
  const [models, setModels] = useState<readonly string[] | null>(null);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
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
      if (bad) { setProblem(bad); return; }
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
        const secs = (typeof r.durationMs === "number" ? r.durationMs : 0) / 1000;
        setResult({ ok: true, text: t("ai.profileDialog.testOk", { time: `${secs.toFixed(1)} s`, model: typeof r.model === "string" && r.model !== "" ? r.model : "-" }) });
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
      else setProblem((isObj(r) && isObj(r.error) && typeof r.error.message === "string" ? r.error.message : "") || t("ai.profileDialog.listFailed"));
    } catch (e) {
      setProblem(errMessage(e, t("ai.profileDialog.listFailed")));
    }
  });

  const storeKey = async (id: string, kind: string, value: string): Promise<string | null> => {
    for (let attempt = 0; attempt < 2; attempt++) {
      let r: unknown;
      try {
        r = await api.setKey(id, kind, value);
      } catch (e) {
        return errMessage(e, t("ai.profileDialog.saveFailed"));
      }
      if (isObj(r) && r.ok === true) return null;
      const error = isObj(r) && isObj(r.error) ? r.error : {};
      const message = typeof error.message === "string" ? error.message : t("ai.profileDialog.saveFailed");
      const ask = error.code === "vaultLocked" ? "vault.requestUnlock" : error.code === "masterRequired" ? "vault.requestMasterSetup" : null;
      if (attempt > 0 || !ask || (await actionHandler(ask)?.()) !== true) return message;
    }
    return null;
  };

  const save = () => run("save", async (p) => {
    let saved: unknown;
    try {
      saved = await api.saveProfile(p);
    } catch (e) {
      setProblem(errMessage(e, t("ai.profileDialog.saveFailed")));
      return;
    }
    const id = isObj(saved) && typeof saved.id === "string" ? saved.id : isObj(saved) && isObj(saved.profile) && typeof saved.profile.id === "string" ? saved.profile.id : p.id;
    for (const [kind, value] of typed) {
      if (value.trim() === "") continue;
      const failed = await storeKey(id, kind, value);
      if (failed !== null) {
        setProblem(t("ai.profileDialog.keyAfterSave", { reason: failed }));
        patch({ id });
        onSaved();
        return;
      }
      setTyped((list) => list.filter(([k]) => k !== kind));
    }
    onSaved();
    onClose();
  });

  const clearKey = async (kind: string) => {
    if (!profile) return;
    try {
      const r = await api.clearKey(profile.id, kind);
      const map = isObj(r) && isObj(r.keys) ? r.keys : r;
      if (isObj(map)) setKeys(Object.fromEntries(Object.entries(map).map(([k, v]) => [k, v === true])));
      onSaved();
    } catch (e) {
      setProblem(errMessage(e, t("ai.profileDialog.saveFailed")));
    }
  };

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
              return <button key={c} type="button" onClick={() => choose(c)}><strong>{title}</strong> <span>{subtitle}</span></button>;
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
                <select disabled={managed} value={String(azure.urlStyle ?? "v1")} onChange={(e) => patch({ azure: { ...azure, urlStyle: e.target.value } })}>
                  <option value="v1">{t("ai.profileDialog.azureStyleV1")}</option>
                  <option value="deployment">{t("ai.profileDialog.azureStyleDeploy")}</option>
                </select>
              </label>
              <label>{t("ai.profileDialog.azureResource")}
                <input disabled={managed} value={String(azure.resource ?? "")} onChange={(e) => patch({ azure: { ...azure, resource: e.target.value } })} />
              </label>
              {azure.urlStyle === "deployment" && (
                <>
                  <label>{t("ai.profileDialog.azureDeployment")}
                    <input disabled={managed} value={String(azure.deployment ?? "")} onChange={(e) => patch({ azure: { ...azure, deployment: e.target.value } })} />
                  </label>
                  <label>{t("ai.profileDialog.azureApiVersion")}
                    <input disabled={managed} placeholder="2024-10-21" value={String(azure.apiVersion ?? "")} onChange={(e) => patch({ azure: { ...azure, apiVersion: e.target.value } })} />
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
                <select disabled={managed} value={String(bedrock.authMode ?? "apiKey")} onChange={(e) => patch({ bedrock: { ...bedrock, authMode: e.target.value } })}>
                  <option value="apiKey">{t("ai.profileDialog.authApiKey")}</option>
                  <option value="sigv4">{t("ai.profileDialog.authSigv4")}</option>
                </select>
              </label>
            </>
          ) : (
            <label>{t(profile.provider === "azureOpenai" ? "ai.profileDialog.addressOptional" : "ai.profileDialog.address")}
              <input disabled={managed} value={profile.baseUrl} placeholder={info?.baseUrl || "https://ai.example.internal/v1"}
                onChange={(e) => patch({ baseUrl: e.target.value })} />
            </label>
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
              <select value="" onChange={(e) => e.target.value !== "" && patch({ model: e.target.value })}>
                <option value="" />
                {models.map((m) => <option key={m} value={m}>{m}</option>)}
              </select>
            </label>
          ))}
          {keyRows(profile).map((row) => (
            keys[row.kind] && !changing.has(row.kind) ? (
              <div key={row.kind} className="ai-command-bar">
                <span>{t(row.labelKey)}: {t("ai.profileDialog.keySaved")}</span>
                <button type="button" onClick={() => setChanging(new Set([...changing, row.kind]))}>{t("ai.profileDialog.keyChange")}</button>
                <button type="button" onClick={() => void clearKey(row.kind)}>{t("common.action.clear")}</button>
              </div>
            ) : (
              <label key={row.kind}>{t(row.labelKey)}
                <input type="password" autoComplete="off" value={typedValue(row.kind)} onChange={(e) => setTypedValue(row.kind, e.target.value)} />
              </label>
            )
          ))}
          <p className="ai-note">{t("ai.profileDialog.keyNote")}</p>
          {result && <p role="status" className={result.ok ? "ai-ok" : "ai-error"}>{result.text}</p>}
          {problem && <p role="alert">{problem}</p>}
        </form>
      )}
    </Dialog>
  );
}
