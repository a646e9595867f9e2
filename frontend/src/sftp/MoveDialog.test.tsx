import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import type { DirListing } from "./entries";
import { MoveDialog } from "./MoveDialog";
import type { SideOps } from "./sideOps";

const ops = (side: "local" | "remote"): SideOps => ({
  side,
  ...(side === "remote" ? { serverId: "s1" } : {}),
  scope: side === "remote" ? "srv:s1" : "local",
  home: async () => "/",
  list: async (path) => ({ path, entries: [] }) as DirListing,
  mkdir: async () => undefined,
  rename: async () => undefined,
  remove: async () => undefined,
});

const FAVORITES = [
  { id: "own", serverId: "s1", name: "Web", order: 1, remotePath: "/srv/www", localPath: "/home/me/www" },
  { id: "other", serverId: "s2", name: "Other", order: 1, remotePath: "/opt", localPath: "/home/me/opt" },
  { id: "global", serverId: null, name: "Logs", order: 2, remotePath: "/var/log" },
  { id: "localOnly", serverId: "s1", name: "Here", order: 3, localPath: "/home/me/here" },
];

let h: Harness;
beforeEach(async () => {
  h = await startedStore();
});
afterEach(() => h.store.dispose());

const shortcuts = () => within(screen.getByRole("list", { name: "Path favorites" })).getAllByRole("button").map((b) => b.textContent);

describe("move dialog", () => {
  it.each<[ "local" | "remote", string[]]>([
    // the server's own and the global ones that have a remote folder
    ["remote", ["★ Web /srv/www", "★ Logs /var/log"]],
    // every favourite with a local folder
    ["local", ["★ Web /home/me/www", "★ Other /home/me/opt", "★ Here /home/me/here"]],
  ])("asks for the favourites as it opens and offers those with a %s folder", async (side, expected) => {
    h.backend.answer("bookmarks:list", FAVORITES);
    const before = h.backend.callsOf("bookmarks:list").length;
    render(<FrameProvider value={h.store}><MoveDialog ops={ops(side)} start="/" onMove={() => undefined} onClose={() => undefined} /></FrameProvider>);
    await act(() => settle());
    expect(h.backend.callsOf("bookmarks:list").length).toBe(before + 1);
    expect(shortcuts()).toEqual(expected);
    fireEvent.click(screen.getAllByRole("button", { name: /★/ })[0]!);
    expect(screen.getByRole<HTMLInputElement>("textbox").value).toBe(expected[0]!.split(" ").pop());
  });
});
