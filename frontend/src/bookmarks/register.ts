import { registerAction } from "../frame/registrations";
import { readBookmarks } from "./model";
import { requestFavorites } from "./viewRequests";

// The palette's and the menu's favourite commands, each for the file view of a tab.
registerAction("bookmark.save", (tabId) => {
  if (typeof tabId === "string") requestFavorites(tabId, { kind: "save" });
});
registerAction("bookmark.manage", (tabId) => {
  if (typeof tabId === "string") requestFavorites(tabId, { kind: "manage" });
});
registerAction("bookmark.open", (favorite, tabId) => {
  const [read] = readBookmarks([favorite]);
  if (read && typeof tabId === "string") requestFavorites(tabId, { kind: "open", favorite: read });
});
