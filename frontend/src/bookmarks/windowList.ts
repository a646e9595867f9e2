import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { FrameStore } from "../frame/store";
import { readBookmarks, type Bookmark } from "./model";

/*
 * The window's one list of path favourites, kept in the frame's state so that
 * the palette and the menus read the same list as the favourites views. Every
 * change is a request whose answer (the whole sorted list) replaces it.
 */

interface ListState {
  loaded: boolean;
  loading: Promise<void> | null;
}

const states = new WeakMap<FrameStore, ListState>();

function stateOf(store: FrameStore): ListState {
  let state = states.get(store);
  if (!state) {
    state = { loaded: false, loading: null };
    states.set(store, state);
    // An applied import may have changed the favourites.
    store.api?.backup.onApplied(() => void reloadBookmarks(store));
  }
  return state;
}

/** Replaces the window's list with an answer of a bookmark channel. */
export function replaceBookmarks(store: FrameStore, answer: unknown): void {
  stateOf(store).loaded = true;
  store.acceptBookmarks(readBookmarks(answer));
}

/** Asks the back end for the list again; a failure keeps the old list. */
export function reloadBookmarks(store: FrameStore): Promise<void> {
  const state = stateOf(store);
  const api = store.api;
  if (!api) return Promise.resolve();
  const loading = api.bookmarks.list().then((list) => replaceBookmarks(store, list), () => undefined);
  state.loading = loading;
  return loading;
}

/** The window's favourites; the first user asks for them when they have not been loaded yet. */
export function useBookmarks(store: FrameStore): readonly Bookmark[] {
  useEffect(() => {
    const state = stateOf(store);
    if (!state.loaded && !state.loading) void reloadBookmarks(store);
  }, [store]);
  const list = useSyncExternalStore(store.subscribe, () => store.getState().bookmarks);
  return useMemo(() => readBookmarks(list), [list]);
}
