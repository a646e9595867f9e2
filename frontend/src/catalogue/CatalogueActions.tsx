import { useEffect } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { newGroup } from "./newGroup";

/** The catalogue's window actions, present whether or not the sidebar shows the tree. */
export function CatalogueActions() {
  const store = useFrameStore();
  useEffect(() => registerAction("file.newGroup", () => newGroup(store, null)), [store]);
  return null;
}
