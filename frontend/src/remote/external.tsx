import { useEffect, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { CatalogueServer } from "../frame/catalogue";
import { actionHandler, registerAction, registerFrameSlot } from "../frame/registrations";
import { useI18n } from "../i18n";
import { isLockedError } from "../vault/model";
import { section, type Settings } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { Dropdown } from "../ui/Dropdown";

/** One entry of "remote:externalViewers". */
export interface ViewerEntry {
  readonly id: string;
  readonly name: string;
  readonly path: string;
}

type Translate = (key: string, args?: Record<string, string | number>) => string;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function viewerEntries(value: unknown): ViewerEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) =>
    isRecord(v) && typeof v.id === "string" && typeof v.name === "string"
      ? [{ id: v.id, name: v.name, path: typeof v.path === "string" ? v.path : "" }]
      : [],
  );
}

const VIEWER_LABELS: Record<string, string | undefined> = {
  tigervnc: "TigerVNC",
  freerdp: "FreeRDP",
  mstsc: "remote.remoteModel.viewerMstsc",
  macScreenSharing: "remote.remoteModel.viewerMacScreenSharing",
};

/** The front end's name of a viewer, with the service's name in brackets when that differs. */
export function viewerLabel(entry: ViewerEntry, t: Translate): string {
  const known = VIEWER_LABELS[entry.id];
  const own = known === undefined ? entry.name : known.startsWith("remote.") ? t(known) : known;
  return own === entry.name ? own : `${own} (${entry.name})`;
}

export interface ExternalNotes {
  /** Why opening is refused before asking the back end. */
  readonly blocked: string | null;
  readonly tempPort: boolean;
  readonly password: string;
}

/** The dialog's notes from the server, the policy's remote rules and the "remote" settings. */
export function externalNotes(server: CatalogueServer, policy: unknown, settings: Settings | null, t: Translate): ExternalNotes {
  const rules = isRecord(policy) && isRecord(policy.remoteDesktop) ? policy.remoteDesktop : {};
  const remote = section(settings, "remote");
  const rdp = server.protocol === "rdp";
  const via = isRecord(server.via) && typeof server.via.serverId === "string" && server.via.serverId !== "";
  let blocked: string | null = null;
  if (rules.externalViewer === false) blocked = t("remote.external.policyBlocked");
  else if ((rdp ? rules.allowRdp : rules.allowVnc) === false) blocked = t("remote.external.protocolBlocked", { protocol: rdp ? "RDP" : "VNC" });
  else if (via && remote.externalTunnel === false) blocked = t("remote.external.needsTempPort");
  const password = remote.externalPassword === "auto"
    ? t(rdp ? "remote.external.passwordPassMstsc" : "remote.external.passwordPass")
    : t("remote.external.passwordAsk");
  return { blocked, tempPort: via && blocked === null, password };
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function ExternalViewerDialog({ server, onClose }: { readonly server: CatalogueServer; readonly onClose: () => void }) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { api } = store;
  const { policy, settings } = useFrameState();
  const [viewers, setViewers] = useState<ViewerEntry[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [selected, setSelected] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const notes = externalNotes(server, policy, settings, t);

  useEffect(() => {
    let live = true;
    api?.remote.externalViewers(server.id).then(
      (value) => {
        if (!live) return;
        const list = viewerEntries(value);
        setViewers(list);
        setSelected(list[0]?.id ?? "");
      },
      (e: unknown) => {
        if (!live) return;
        setViewers([]);
        setListError(errorText(e));
      },
    );
    return () => { live = false; };
  }, [api, server.id]);

  const chosen = viewers?.find((v) => v.id === selected);
  const open = async () => {
    if (!api || !chosen) return;
    setBusy(true);
    setFailure(null);
    const attempt = () => api.remote.openExternal(server.id, chosen.id);
    try {
      let result: unknown;
      try {
        result = await attempt();
      } catch (e) {
        const unlock = actionHandler("vault.requestUnlock");
        if (!isLockedError(e) || !unlock || (await unlock()) !== true) throw e;
        result = await attempt();
      }
      const r = isRecord(result) ? result : {};
      const message = typeof r.message === "string" && r.message !== "" ? r.message : null;
      if (r.ok === true) {
        store.toast({ tone: "success", text: message ?? t("remote.external.opened", { viewer: viewerLabel(chosen, t) }) });
        onClose();
        return;
      }
      setFailure(message ?? t("remote.external.openFailed"));
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const noViewer = viewers !== null && viewers.length === 0 && listError === null;
  return (
    <Dialog
      title={t("remote.external.openExternal")}
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "open", label: t("remote.external.open"), style: "primary", disabled: !chosen || busy || notes.blocked !== null },
      ]}
      onButton={(id) => (id === "open" ? void open() : onClose())}
    >
      <p className="external-server">
        {server.name} · {(server.protocol ?? "").toUpperCase()} {server.host}:{server.port}
      </p>
      {viewers === null && <p role="status">{t("remote.external.findingViewers")}</p>}
      {listError !== null && <p role="alert">{listError}</p>}
      {noViewer && (
        <p role="alert">
          {notes.blocked ?? t(server.protocol === "rdp" ? "remote.external.noRdpViewer" : "remote.external.noVncViewer")}
        </p>
      )}
      {viewers !== null && viewers.length > 0 && (
        <label className="field">
          <span>{t("remote.external.viewer")}</span>
          <Dropdown value={selected} onChange={setSelected} options={viewers.map((v) => ({ value: v.id, label: viewerLabel(v, t) }))} />
          {chosen && <small className="external-path">{chosen.path}</small>}
        </label>
      )}
      {notes.blocked !== null && !noViewer && <p role="alert">{notes.blocked}</p>}
      {notes.tempPort && (
        <p>
          <strong>{t("remote.external.tempLocalPort")}</strong> {t("remote.external.tempPortNote")}
        </p>
      )}
      <p>{notes.password}</p>
      {failure !== null && <p role="alert">{failure}</p>}
    </Dialog>
  );
}

/** Holds the dialog and answers "remote.openExternal" (server id) while mounted. */
export function ExternalViewerHost() {
  const store = useFrameStore();
  const [serverId, setServerId] = useState<string | null>(null);
  useEffect(() => registerAction("remote.openExternal", (id) => {
    if (typeof id === "string") setServerId(id);
  }), []);
  const server = serverId === null ? undefined : store.server(serverId);
  if (!server) return null;
  return <ExternalViewerDialog key={server.id} server={server} onClose={() => setServerId(null)} />;
}

registerFrameSlot("externalViewer", ExternalViewerHost);
