import { useSyncExternalStore } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import type { Facade } from "../ipc/facade";
import { ChatStore, type AiChannels, type AiHost, type ChatState } from "./store";
import { aiPolicyOf, aiSettingsOf } from "./target";

const stores = new WeakMap<FrameStore, ChatStore>();

/** The settings with one member of "ai"."notices" changed. */
export function withNotice(settings: unknown, notice: { profileId: string } | { fullText: true }): Record<string, unknown> {
  const all = (typeof settings === "object" && settings !== null ? settings : {}) as Record<string, unknown>;
  const ai = (typeof all.ai === "object" && all.ai !== null ? all.ai : {}) as Record<string, unknown>;
  const notices = (typeof ai.notices === "object" && ai.notices !== null ? ai.notices : {}) as Record<string, unknown>;
  const seen = Array.isArray(notices.profiles) ? notices.profiles.filter((p): p is string => typeof p === "string") : [];
  const next = "profileId" in notice
    ? { ...notices, profiles: seen.includes(notice.profileId) ? seen : [...seen, notice.profileId] }
    : { ...notices, fullText: true };
  return { ...all, ai: { ...ai, notices: next } };
}

function hostOf(frame: FrameStore, api: Facade): AiHost {
  return {
    unlockVault: async () => (await actionHandler("vault.requestUnlock")?.()) === true,
    setupMaster: () => { void actionHandler("vault.requestMasterSetup")?.(); },
    openSettings: (row) => { void frame.openSettings({ category: "ai", row }); },
    openPanel: () => frame.selectSidebar("ai"),
    openLink: (url) => { void api.term.openLink(url).catch(() => undefined); },
    copy: async (text) => {
      try {
        await api.term.clipboardWrite(text);
        return true;
      } catch {
        return false;
      }
    },
    toast: (tone, text) => frame.toast({ tone, text }),
    aiSettings: () => aiSettingsOf(frame.getState()),
    aiPolicy: () => aiPolicyOf(frame.getState()),
    markSeen: async (notice) => {
      frame.acceptSettings(await api.settings.save(withNotice(frame.getState().settings, notice)));
    },
  };
}

/** The window's one chat store. */
export function chatStoreOf(frame: FrameStore): ChatStore | null {
  const found = stores.get(frame);
  if (found) return found;
  const api = frame.api;
  if (!api) return null;
  const store = new ChatStore(api.ai as unknown as AiChannels, hostOf(frame, api));
  stores.set(frame, store);
  return store;
}

const EMPTY: ChatState = { conversations: [], activeId: null, dialog: null, inline: null, status: null, profiles: [] };
const noop = () => () => undefined;

export function useChatStore(): ChatStore | null {
  return chatStoreOf(useFrameStore());
}

export function useChatState(store: ChatStore | null): ChatState {
  return useSyncExternalStore(store ? store.subscribe : noop, store ? store.getState : () => EMPTY);
}
