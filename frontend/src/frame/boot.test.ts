import { createFacade } from "../ipc/facade";
import { installFakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { bootEarly, firstScreenReady } from "./boot";
import { FrameStore, type ToastRequest } from "./store";

const BOOT_CHANNELS = ["window:info", "app:info", "servers:load", "settings:load", "settings:userThemes", "vault:status",
  "ssh:listLive", "serial:listLive", "remote:listLive", "localpty:shells"];

beforeEach(() => {
  localStorage.clear();
  window.history.replaceState(null, "", "/");
});

describe("the early start", () => {
  it("asks once, and a view that mounts twice adopts the answers instead of asking again", async () => {
    const backend = installFakeBackend();
    answerStart(backend, {
      "servers:load": () => {
        throw { code: "failed", message: "카탈로그를 읽지 못했습니다" };
      },
      "vault:status": { unlocked: true },
    });
    const api = createFacade();
    bootEarly(api);
    bootEarly(api);
    await settle();
    expect(BOOT_CHANNELS.map((c) => backend.callsOf(c).length)).toEqual(BOOT_CHANNELS.map(() => 1));

    const store = new FrameStore(api);
    const toasts: ToastRequest[] = [];
    store.setToaster((t) => toasts.push(t));
    void store.start();
    store.dispose();
    await store.start();
    await settle();
    expect(BOOT_CHANNELS.map((c) => backend.callsOf(c).length)).toEqual(BOOT_CHANNELS.map(() => 1));
    expect(store.getState().vault).toEqual({ unlocked: true });
    expect(store.getState().info.platform).toBe("linux");
    expect(toasts).toEqual([{ tone: "error", text: "카탈로그를 읽지 못했습니다" }]);

    // Another store on the page starts as it always did.
    await new FrameStore(api).start();
    await settle();
    expect(backend.callsOf("window:info")).toHaveLength(2);
  });

  it("keeps the state events that came after an early answer, and not those it superseded", async () => {
    const backend = installFakeBackend();
    let answerTree!: (tree: unknown) => void;
    answerStart(backend, {
      "servers:load": () => new Promise((resolve) => (answerTree = resolve)),
      "window:info": { platform: "linux", titleBar: "custom", maximized: false, kind: "full" },
    });
    const api = createFacade();
    bootEarly(api);
    await settle();
    backend.emit("window:maximized", [true], "main");
    backend.emit("servers:changed", [{ groups: [], servers: [{ id: "old", name: "Old", host: "a", port: 22 }] }]);
    answerTree({ groups: [], servers: [{ id: "web", name: "Web", host: "b", port: 22 }] });
    await settle();

    const store = new FrameStore(api);
    await store.start();
    await settle();
    expect(store.getState().info.maximized).toBe(true);
    expect(store.getState().tree.servers.map((s) => s.id)).toEqual(["web"]);
  });

  it("makes a store that starts from the answers once they are in, and whose start keeps them", async () => {
    const backend = installFakeBackend();
    answerStart(backend, {
      "servers:load": { groups: [], servers: [{ id: "web", name: "Web", host: "b", port: 22 }] },
      "settings:load": { ui: { language: "en", sidebarCollapsed: true } },
      "vault:status": { unlocked: true },
      "localpty:shells": { enabled: true, shells: [{ id: "bash", label: "bash" }] },
    });
    const api = createFacade();
    await firstScreenReady(bootEarly(api));

    const store = new FrameStore(api);
    const first = store.getState();
    expect(first.info.titleBar).toBe("custom");
    expect(first.tree.servers.map((s) => s.id)).toEqual(["web"]);
    expect(first.vault).toEqual({ unlocked: true });
    expect(first.sidebar).toBeNull();
    expect(first.hasLocalShells).toBe(true);
    await store.start();
    await settle();
    expect(store.getState().tree).toBe(first.tree);
    expect(store.getState().settings).toBe(first.settings);
    expect(backend.callsOf("servers:load")).toHaveLength(1);
  });
});
