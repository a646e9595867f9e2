import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { commandRegistry } from "../commands/registry";
import { installKeyDispatch } from "../commands/keyDispatch";
import { bindingResolver, readKeybindings } from "../commands/shortcuts";
import type { Facade } from "../ipc/facade";
import { Palette } from "../palette/Palette";
import { PaneArea } from "../panes/PaneArea";
import { installEscapeHandler, setFocusFallback } from "../ui/layers";
import { installTips } from "../ui/tips";
import { lazyView, loadDeferred } from "../ui/lazyView";
import { useToast } from "../ui/toast";
import { followKeybindings, registerAppCommands, registerDataCommands, registerFrameCommands } from "./appCommands";
import { useWindowAppearance } from "./appearance";
import { DamagedFilesBanner } from "./DamagedFilesBanner";
import { FrameProvider, useFrameState, useFrameStore } from "./FrameContext";
import { ModalHost } from "./ModalHost";
import { bannerList, bannersVersion, frameSlot, onBannersChange, onFrameSlotsChange, type FrameSlot } from "./registrations";
import { Rail, Sidebar } from "./Sidebar";
import { StatusBar } from "./StatusBar";
import { FrameStore } from "./store";
import { TitleBar } from "./TitleBar";
import { Welcome } from "./Welcome";

/** The settings page comes with its sections, which the areas register when the page first opens. */
const SettingsPage = lazyView(async () => {
  const [page] = await Promise.all([import("../settings/SettingsPage"), loadDeferred("settings")]);
  return page.SettingsPage;
}, null);

/** One window's application frame over the facade (absent outside the desktop window). */
export function Frame({ api }: { api: Facade | undefined }) {
  const store = useMemo(() => new FrameStore(api), [api]);
  return (
    <FrameProvider value={store}>
      <FrameBody />
    </FrameProvider>
  );
}

function FrameBody() {
  const store = useFrameStore();
  const toast = useToast();
  const { info, layout, paletteOpen, settingsPage, zoomFlash } = useFrameState();
  const area = useRef<HTMLDivElement>(null);
  useWindowAppearance();

  useEffect(() => {
    store.setToaster((request) => toast.show(
      { tone: request.tone, text: request.text, ...(request.id ? { id: request.id } : {}), ...(request.action ? { action: request.action } : {}) },
      request.duration !== undefined ? { duration: request.duration } : {},
    ));
  }, [store, toast]);

  useEffect(() => {
    const host = {
      store,
      api: store.api,
      paneArea: () => {
        const r = area.current?.getBoundingClientRect();
        return { width: r?.width ?? 0, height: r?.height ?? 0 };
      },
    };
    const offs = [
      registerAppCommands(host),
      registerFrameCommands(host),
      registerDataCommands(store),
      followKeybindings(store, (bindings) => commandRegistry.setShortcutResolver(bindingResolver(readKeybindings(bindings)))),
      installKeyDispatch(commandRegistry, () => store.mac),
      installEscapeHandler(),
      installTips(),
      setFocusFallback(() => store.requestPaneFocus()),
    ];
    void store.start();
    return () => {
      offs.forEach((off) => off());
      store.dispose();
    };
  }, [store]);

  const tabWindow = info.kind === "tabs";
  return (
    <div className={`app-frame${tabWindow ? " app-frame-tabs" : ""}`}>
      <TitleBar />
      <div className="frame-body">
        {!tabWindow && <Rail />}
        {!tabWindow && <Sidebar />}
        <main className="frame-main" ref={area}>
          {!tabWindow && <DamagedFilesBanner />}
          <Banners />
          <SlotView slot="updateBanner" />
          {layout.tabs.length === 0 ? <Welcome /> : <PaneArea />}
        </main>
      </div>
      <StatusBar />
      {zoomFlash !== null && <div className="zoom-flash" role="status">{zoomFlash}%</div>}
      {paletteOpen && <Palette />}
      {settingsPage && <SettingsPage />}
      <ModalHost />
      <SlotView slot="serverEditor" />
      <SlotView slot="vault" />
      <SlotView slot="about" />
      <SlotView slot="catalogue" />
      <SlotView slot="authNotices" />
      <SlotView slot="prompts" />
      <SlotView slot="transfers" />
      <SlotView slot="edit" />
      <SlotView slot="serial" />
      <SlotView slot="externalViewer" />
      <SlotView slot="localShell" />
      <SlotView slot="knownHosts" />
      <SlotView slot="extpm" />
      <SlotView slot="backup" />
    </div>
  );
}

/** The banners other areas register, each deciding itself whether it shows. */
function Banners() {
  useSyncExternalStore(onBannersChange, bannersVersion);
  return <>{bannerList().map(([id, { component: Banner }]) => <Banner key={id} />)}</>;
}

/** A part of the frame that another area provides (the server editor, the vault's dialogs). */
function SlotView({ slot }: { readonly slot: FrameSlot }) {
  const Component = useSyncExternalStore(onFrameSlotsChange, () => frameSlot(slot));
  return Component ? <Component /> : null;
}
