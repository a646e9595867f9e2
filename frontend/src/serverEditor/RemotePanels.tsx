import { useState } from "react";
import { useI18n } from "../i18n";
import { withSectionField, type Draft } from "./draft";
import { Card, CheckField, NumberField, SelectField, type Choice } from "./fields";
import { chainErrorKey, draftChain, filterCandidates, jumpCandidates, routeText, viaId } from "./jump";
import {
  arrangementOf, COLOR_DEPTHS, isMulti, laidOut, layoutProblems, matchDisplays, MONITOR_LIMITS, NEW_MONITOR,
  policyMonitorMax, readLayout, readRdp, readVnc, RESOLUTION_PRESETS, SCALE_STEPS, totalArea, withCount,
  type Display, type Monitor,
} from "./remoteDesktop";
import type { TabProps } from "./tabProps";
import { isRecord } from "./text";
import "./serverEditor.css";

/** The remote-desktop rules of the administrator policy as the editor reads them. */
export function remoteRules(policy: unknown) {
  const r = isRecord(policy) && isRecord(policy.remoteDesktop) ? policy.remoteDesktop : {};
  return {
    clipboardOff: r.clipboard === "off",
    soundOff: r.audio === false || r.audio === "off",
    maxMonitors: policyMonitorMax(policy),
    requireTunnel: r.requireTunnel === true,
    requireNla: r.requireNla === true,
    blockPlainVnc: r.allowUnencryptedVnc === false,
  };
}

const setRdp = (update: TabProps["update"], key: string, value: unknown) => update((d) => withSectionField(d, "rdp", key, value));
const setVnc = (update: TabProps["update"], key: string, value: unknown) => update((d) => withSectionField(d, "vnc", key, value));

export function RdpDisplay({ draft, update }: TabProps) {
  const { t } = useI18n();
  const v = readRdp(draft.rdp);
  const perfNote = t("serverEditor.rdp.perfNote", { note: t(`serverEditor.rdp.perfNote${v.perf === "speed" ? "Speed" : v.perf === "quality" ? "Quality" : "Balanced"}`) });
  return (
    <>
      <Card title={t("serverEditor.display.size")}>
        <SelectField label={t("serverEditor.display.resize")} value={v.resize} onChange={(x) => setRdp(update, "resize", x)} choices={[
          { value: "fit", label: t("serverEditor.display.resizeFit") },
          { value: "original", label: t("serverEditor.display.resizeOriginal") },
          { value: "dynamic", label: t("serverEditor.rdp.resizeDynamic") },
        ]} />
        <SelectField<string> label={t("serverEditor.rdp.scale")} value={String(v.scale)}
          onChange={(x) => setRdp(update, "scale", x === "auto" ? "auto" : Number(x))}
          choices={[...SCALE_STEPS.map((s) => ({ value: String(s), label: `${s}%` })), { value: "auto", label: t("serverEditor.rdp.scaleAuto") }]} />
      </Card>
      <Card title={t("serverEditor.rdp.perf")}>
        <SelectField label={t("serverEditor.rdp.perf")} value={v.perf} note={perfNote} onChange={(x) => setRdp(update, "perf", x)} choices={[
          { value: "speed", label: t("serverEditor.rdp.perfSpeed") },
          { value: "balanced", label: t("serverEditor.rdp.perfBalanced") },
          { value: "quality", label: t("serverEditor.rdp.perfQuality") },
        ]} />
      </Card>
      <Card title={t("serverEditor.rdp.color")}>
        <SelectField label={t("serverEditor.rdp.colorDepth")} value={v.colorDepth} onChange={(x) => setRdp(update, "colorDepth", x)}
          choices={COLOR_DEPTHS.map((d) => ({ value: d, label: t("serverEditor.rdp.bits", { bits: d }) }))} />
      </Card>
    </>
  );
}

export function VncDisplay({ draft, update }: TabProps) {
  const { t } = useI18n();
  const v = readVnc(draft.vnc);
  const levels: Choice<number>[] = Array.from({ length: 10 }, (_, i) => ({ value: i, label: String(i) }));
  return (
    <>
      <Card title={t("serverEditor.display.size")}>
        <SelectField label={t("serverEditor.display.resize")} value={v.resize} onChange={(x) => setVnc(update, "resize", x)} choices={[
          { value: "fit", label: t("serverEditor.display.resizeFit") },
          { value: "original", label: t("serverEditor.display.resizeOriginal") },
          { value: "dynamic", label: t("serverEditor.vnc.resizeDynamic") },
        ]} />
      </Card>
      <Card title={t("serverEditor.vnc.image")}>
        <SelectField label={t("serverEditor.vnc.quality")} value={v.quality} choices={levels} onChange={(x) => setVnc(update, "quality", x)} />
        <SelectField label={t("serverEditor.vnc.compression")} value={v.compression} choices={levels} onChange={(x) => setVnc(update, "compression", x)} />
      </Card>
    </>
  );
}

/** This computer's monitors: as the desktop lists them (physical pixels), else as the page's engine can tell. */
async function readDisplays(api: TabProps["env"]["api"]): Promise<Display[] | null> {
  try {
    const listed = await api.app.displays();
    if (Array.isArray(listed) && listed.length > 0) {
      return listed.filter(isRecord).map((d) => ({
        w: Number(d.width), h: Number(d.height), x: Number(d.x), y: Number(d.y), primary: d.primary === true,
        ...(typeof d.scale === "number" ? { scale: d.scale * 100 } : {}),
      }));
    }
  } catch {
    // The page's own view follows.
  }
  const details = (window as unknown as { getScreenDetails?: () => Promise<{ screens: readonly Record<string, unknown>[] }> }).getScreenDetails;
  try {
    if (details) {
      const { screens } = await details.call(window);
      return screens.map((s) => ({
        w: Number(s.width), h: Number(s.height), x: Number(s.left), y: Number(s.top), primary: s.isPrimary === true,
        ...(typeof s.devicePixelRatio === "number" ? { scale: s.devicePixelRatio * 100 } : {}),
      }));
    }
    const s = window.screen;
    return s ? [{ w: s.width, h: s.height, x: 0, y: 0, primary: true, scale: window.devicePixelRatio * 100 }] : null;
  } catch {
    return null;
  }
}

export function RdpDevice({ draft, update, env }: TabProps) {
  const { t } = useI18n();
  const rules = remoteRules(env.policy);
  const v = readRdp(draft.rdp);
  return (
    <>
      <Card title={t("serverEditor.rdp.sound")}>
        <SelectField label={t("serverEditor.rdp.sound")} value={rules.soundOff ? "off" : v.sound} disabled={rules.soundOff}
          onChange={(x) => setRdp(update, "sound", x)} choices={[
            { value: "local", label: t("serverEditor.rdp.soundLocal") },
            { value: "off", label: t("serverEditor.rdp.soundOff") },
          ]} />
      </Card>
      <MonitorEditor draft={draft} update={update} api={env.api} max={rules.maxMonitors} policyLimited={isRecord(env.policy) && isRecord(env.policy.remoteDesktop)} />
    </>
  );
}

function MonitorEditor({ draft, update, api, max, policyLimited }: {
  draft: Draft; update: TabProps["update"]; api: TabProps["env"]["api"]; max: number; policyLimited: boolean;
}) {
  const { t } = useI18n();
  const [report, setReport] = useState<string | null>(null);
  const rdp = isRecord(draft.rdp) ? draft.rdp : {};
  const multi = isMulti(rdp.monitors);
  const layout = readLayout(rdp.monitors);
  const locked = max < 2;
  const limit = Math.min(MONITOR_LIMITS.count, max);
  const setMonitors = (mode: "single" | "multi", next: readonly Monitor[]) =>
    update((d) => withSectionField(d, "rdp", "monitors", { mode, layout: next }));
  const chooseMode = (mode: "single" | "multi") => {
    if (mode === "multi" && layout.length < 2) setMonitors("multi", laidOut([NEW_MONITOR, NEW_MONITOR], "side"));
    else setMonitors(mode, layout);
  };
  const arrangement = arrangementOf(layout);
  const counts: Choice<number>[] = Array.from({ length: Math.max(0, limit - 1) }, (_, i) => ({ value: i + 2, label: String(i + 2) }));
  if (layout.length > limit) counts.push({ value: layout.length, label: t("serverEditor.monitors.overLimit", { count: layout.length }) });
  const problems = multi ? layoutProblems(layout, limit) : [];
  const setMonitor = (index: number, patch: Partial<Monitor>) =>
    setMonitors("multi", layout.map((m, i) => (i === index ? { ...m, ...patch } : m)));
  const match = async () => {
    const displays = await readDisplays(api);
    if (!displays || displays.length === 0) return setReport(t("serverEditor.monitors.matchFailed"));
    if (displays.length < 2) return setReport(t("serverEditor.monitors.matchSingle"));
    const matched = matchDisplays(displays, limit);
    if (matched.length < 2) return setReport(t("serverEditor.monitors.matchSingle"));
    setMonitors("multi", matched);
    setReport(matched.length === displays.length
      ? t("serverEditor.monitors.matched", { count: matched.length })
      : t("serverEditor.monitors.matchedSome", { used: matched.length, total: displays.length }));
  };
  return (
    <Card title={t("serverEditor.monitors.title")}>
      <SelectField label={t("serverEditor.monitors.title")} value={multi && !locked ? "multi" : "single"} disabled={locked}
        onChange={chooseMode} choices={[
          { value: "single", label: t("serverEditor.monitors.single") },
          { value: "multi", label: t("serverEditor.monitors.multi") },
        ]} />
      {multi && !locked && (
        <>
          <SelectField label={t("serverEditor.monitors.count")} value={layout.length} choices={counts}
            note={layout.length > limit ? t(policyLimited ? "serverEditor.monitors.policyFirstOnly" : "serverEditor.monitors.firstOnly", { max: limit }) : undefined}
            onChange={(n) => setMonitors("multi", withCount(layout, n))} />
          <SelectField<string> label={t("serverEditor.monitors.arrangement")} value={arrangement}
            onChange={(a) => a !== "custom" && setMonitors("multi", laidOut(layout, a as "side" | "stacked"))} choices={[
              { value: "side", label: t("serverEditor.monitors.side") },
              { value: "stacked", label: t("serverEditor.monitors.stacked") },
              { value: "custom", label: t("serverEditor.monitors.custom"), disabled: true },
            ]} />
          <button type="button" className="button" onClick={() => void match()}>{t("serverEditor.monitors.match")}</button>
          {report && <p className="se-note" role="status">{report}</p>}
          <ol className="se-monitors">
            {layout.map((m, i) => <MonitorRow key={i} index={i} monitor={m} onChange={(patch) => setMonitor(i, patch)} />)}
          </ol>
          {totalArea(layout) > MONITOR_LIMITS.warnArea && <p className="se-warn">{t("serverEditor.monitors.largeWarning")}</p>}
          {problems.length > 0 && (
            <div className="se-problems" role="alert">
              {problems.map((p) => <p key={p.key}>{t(p.key, p.args)}</p>)}
              <p>{t("serverEditor.monitors.opensSingle")}</p>
            </div>
          )}
        </>
      )}
    </Card>
  );
}

function MonitorRow({ index, monitor, onChange }: { index: number; monitor: Monitor; onChange: (patch: Partial<Monitor>) => void }) {
  const { t } = useI18n();
  const preset = RESOLUTION_PRESETS.findIndex(([w, h]) => w === monitor.w && h === monitor.h);
  const [manual, setManual] = useState(preset < 0);
  const title = t(index === 0 ? "serverEditor.monitors.primary" : "serverEditor.monitors.nth", { n: index + 1 });
  const position = t("serverEditor.monitors.position", { x: monitor.x, y: monitor.y });
  const description = monitor.scale !== undefined ? `${position} · ${t("serverEditor.monitors.scale", { scale: monitor.scale })}` : position;
  return (
    <li>
      <SelectField<string> label={title} note={description} value={manual ? "manual" : String(preset)}
        onChange={(x) => {
          if (x === "manual") return setManual(true);
          setManual(false);
          const [w, h] = RESOLUTION_PRESETS[Number(x)]!;
          onChange({ w, h });
        }}
        choices={[...RESOLUTION_PRESETS.map(([w, h], i) => ({ value: String(i), label: `${w}×${h}` })), { value: "manual", label: t("serverEditor.monitors.manual") }]} />
      {manual && (
        <div className="se-row">
          <NumberField label={t("serverEditor.monitors.width")} value={monitor.w} onChange={(w) => w !== undefined && Number.isFinite(w) && onChange({ w })} />
          <NumberField label={t("serverEditor.monitors.height")} value={monitor.h} onChange={(h) => h !== undefined && Number.isFinite(h) && onChange({ h })} />
        </div>
      )}
    </li>
  );
}

/** The Advanced tab of RDP and VNC entries. */
export function RemoteAdvanced(props: TabProps) {
  const { draft, update, env } = props;
  const { t } = useI18n();
  const rdp = draft.protocol === "rdp";
  const rules = remoteRules(env.policy);
  const restrictions = [
    rules.clipboardOff && t("serverEditor.remotePolicy.clipboard"),
    rules.soundOff && rdp && t("serverEditor.remotePolicy.sound"),
    rules.maxMonitors < 2 && rdp && t("serverEditor.remotePolicy.monitors"),
    rules.requireTunnel && t("serverEditor.remotePolicy.tunnel"),
    rules.requireNla && rdp && t("serverEditor.remotePolicy.nla"),
    rules.blockPlainVnc && !rdp && t("serverEditor.remotePolicy.plainVnc"),
  ].filter((x): x is string => typeof x === "string");
  const section = rdp ? "rdp" : "vnc";
  const set = (key: string, value: unknown) => update((d) => withSectionField(d, section, key, value));
  const r = readRdp(draft.rdp);
  const v = readVnc(draft.vnc);
  const clipboard = rdp ? r.clipboard : v.clipboard;
  return (
    <>
      {restrictions.length > 0 && (
        <Card title={t("serverEditor.remotePolicy.title")}>
          <ul className="se-policy">{restrictions.map((x) => <li key={x}>{x}</li>)}</ul>
        </Card>
      )}
      <Card title={t("serverEditor.remote.viaTitle")}>
        <ViaPicker {...props} />
      </Card>
      {rdp && (
        <Card title={t("serverEditor.rdp.security")}>
          <SelectField label={t("serverEditor.rdp.signIn")} value={r.security === "rdp" ? "auto" : r.security}
            onChange={(x) => set("security", x)} choices={[
              { value: "auto", label: t("serverEditor.rdp.securityAuto") },
              { value: "nla", label: t("serverEditor.rdp.securityNla") },
              { value: "tls", label: t("serverEditor.rdp.securityTls") },
            ]} />
          <SelectField label={t("serverEditor.rdp.certPolicy")} value={r.certPolicy} onChange={(x) => set("certPolicy", x)} choices={[
            { value: "ask", label: t("serverEditor.rdp.certAsk") },
            { value: "trust-pinned", label: t("serverEditor.rdp.certStrict") },
          ]} />
        </Card>
      )}
      <Card title={t("serverEditor.remote.clipboard")}>
        <SelectField label={t("serverEditor.remote.clipboard")} value={rules.clipboardOff ? "off" : clipboard} disabled={rules.clipboardOff}
          note={rules.clipboardOff ? t("serverEditor.remote.clipboardPolicy") : undefined}
          onChange={(x) => set("clipboard", x)} choices={[
            { value: "inherit", label: t("serverEditor.remote.clipboardInherit") },
            { value: "text", label: t("serverEditor.remote.clipboardText") },
            { value: "off", label: t("serverEditor.remote.clipboardOff") },
          ]} />
      </Card>
      {rdp ? (
        <Card title={t("serverEditor.rdp.more")}>
          <CheckField label={t("serverEditor.rdp.lossless")} checked={r.codec === "basic"} onChange={(on) => set("codec", on ? "basic" : "auto")} />
          <SelectField label={t("serverEditor.rdp.ime")} value={r.imeMode} onChange={(x) => set("imeMode", x)} choices={[
            { value: "remote", label: t("serverEditor.rdp.imeRemote") },
            { value: "local", label: t("serverEditor.rdp.imeLocal") },
          ]} />
          <CheckField label={t("serverEditor.rdp.console")} checked={r.console} onChange={(on) => set("console", on)} />
        </Card>
      ) : (
        <Card title={t("serverEditor.vnc.more")}>
          <CheckField label={t("serverEditor.vnc.viewOnly")} checked={v.viewOnly} onChange={(on) => set("viewOnly", on)} />
          <CheckField label={t("serverEditor.vnc.shared")} checked={v.shared} onChange={(on) => set("shared", on)} />
        </Card>
      )}
    </>
  );
}

/** The jump-host choice of a remote desktop: direct, or through a saved SSH server. */
const CREATE = "\u0000create";

export function ViaPicker({ draft, original, update, env, search = false, label, onCreate }: TabProps & { search?: boolean; label?: string; onCreate?: () => void }) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const current = viaId(draft);
  const all = jumpCandidates(env.tree.servers, draft);
  const searching = search && all.length >= 8;
  // The chosen one stays listed while a search hides the others.
  const matching = new Set(filterCandidates(all, query));
  const candidates = searching ? all.filter((c) => c.server.id === current || matching.has(c)) : all;
  const missing = current !== null && !all.some((c) => c.server.id === current);
  const choices: Choice<string>[] = [
    { value: "", label: t("serverEditor.jump.direct") },
    ...candidates.map((c) => ({
      value: c.server.id,
      label: c.blocked ? `${c.server.name || c.server.host} (${t(chainErrorKey(c.blocked).key, chainErrorKey(c.blocked).args)})` : c.server.name || c.server.host,
      disabled: c.blocked !== undefined,
    })),
    ...(missing ? [{ value: current, label: t("serverEditor.jump.notFound"), disabled: true }] : []),
    ...(onCreate ? [{ value: CREATE, label: t("serverEditor.jump.create") }] : []),
  ];
  let note: string;
  if (missing) note = t("serverEditor.jump.notFoundNote");
  else if (current === null) note = "";
  else {
    const chain = draftChain(env.tree.servers, draft);
    if (!chain.ok) note = t(chainErrorKey(chain.error).key, chainErrorKey(chain.error).args);
    else {
      const own = typeof draft.name === "string" && draft.name.trim() !== "" ? draft.name.trim() : String(draft.host ?? "");
      note = [search ? "" : t("serverEditor.remote.viaNote"), t("serverEditor.jump.route", { path: routeText(chain.hops, own) }),
        draft.protocol === "vnc" ? t("serverEditor.remote.vncPlain") : ""].filter((x) => x !== "").join(" ");
    }
  }
  return (
    <>
      {searching && (
        <input type="search" className="se-search" aria-label={t("serverEditor.jump.search")} placeholder={t("serverEditor.jump.search")}
          value={query} onChange={(e) => setQuery(e.target.value)} />
      )}
      <SelectField label={label ?? t("serverEditor.remote.via")} value={current ?? ""} choices={choices} note={note || undefined}
      onChange={(id) => id === CREATE ? onCreate?.() : update((d) => {
        const next: Record<string, unknown> = { ...d };
        if (id !== "") next.via = { serverId: id };
        else if (viaId(original) !== null) next.via = null;
        else delete next.via;
        return next;
      })} />
    </>
  );
}
