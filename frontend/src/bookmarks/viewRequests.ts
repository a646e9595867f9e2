import { useEffect, useRef, useState } from "react";
import type { Bookmark } from "./model";

/*
 * What the palette and the menu ask of the favourites of a file view (the
 * file-browser tab, or the side panel of a terminal tab). A request waits for
 * its view, which may only be opening, and is taken once.
 */

export type FavoriteRequest = { readonly kind: "save" } | { readonly kind: "manage" } | { readonly kind: "open"; readonly favorite: Bookmark };

const waiting: { readonly tabId: string; readonly request: FavoriteRequest }[] = [];
const listeners = new Set<() => void>();

/** Hands a request to the file view of a tab. */
export function requestFavorites(tabId: string, request: FavoriteRequest): void {
  waiting.push({ tabId, request });
  for (const l of [...listeners]) l();
}

function take(tabId: string): FavoriteRequest[] {
  const taken: FavoriteRequest[] = [];
  for (let i = 0; i < waiting.length; ) {
    if (waiting[i]!.tabId === tabId) taken.push(waiting.splice(i, 1)[0]!.request);
    else i++;
  }
  return taken;
}

/**
 * Takes the requests for a tab's view while it can act on them: favourites go
 * to `onOpen`, save and manage raise the two counters of its favourites control.
 */
export function useFavoriteRequests(tabId: string, ready: boolean, onOpen: (favorite: Bookmark) => void): { saveRequest: number; manageRequest: number } {
  const [counters, setCounters] = useState({ saveRequest: 0, manageRequest: 0 });
  const open = useRef(onOpen);
  open.current = onOpen;
  useEffect(() => {
    if (!ready) return undefined;
    const drain = () => {
      for (const request of take(tabId)) {
        if (request.kind === "open") open.current(request.favorite);
        else setCounters((c) => (request.kind === "save" ? { ...c, saveRequest: c.saveRequest + 1 } : { ...c, manageRequest: c.manageRequest + 1 }));
      }
    };
    drain();
    listeners.add(drain);
    return () => {
      listeners.delete(drain);
    };
  }, [tabId, ready]);
  return counters;
}
