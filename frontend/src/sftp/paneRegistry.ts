/*
 * The mounted file panes of the window: drags look up the pane under the
 * pointer here, and panes of one scope reload each other after changes.
 */

export interface DragItem {
  readonly path: string;
  readonly isDir: boolean;
  readonly size: number;
  readonly mtime: number;
}

export interface PaneDrag {
  readonly paneId: number;
  readonly side: "local" | "remote";
  /** Panes of one view accept each other's drags as transfers. */
  readonly group: string;
  readonly items: readonly DragItem[];
}

export interface DropSpot {
  readonly dir: string;
  readonly key: string;
}

export interface RegisteredPane {
  readonly id: number;
  readonly element: HTMLElement;
  readonly side: "local" | "remote";
  readonly group: string;
  readonly scope: string;
  currentPath(): string | null;
  spotAt(x: number, y: number): DropSpot | null;
  accepts(drag: PaneDrag, spot: DropSpot): "move" | "transfer" | null;
  drop(drag: PaneDrag, spot: DropSpot, kind: "move" | "transfer"): void;
  hover(key: string | null): void;
  reloadIfShowing(dirs: readonly string[]): void;
}

let nextPaneId = 1;
const panes = new Map<number, RegisteredPane>();

export function newPaneId(): number {
  return nextPaneId++;
}

export function registerPane(pane: RegisteredPane): () => void {
  panes.set(pane.id, pane);
  return () => {
    panes.delete(pane.id);
  };
}

export function paneAt(x: number, y: number): RegisteredPane | null {
  for (const pane of panes.values()) {
    const r = pane.element.getBoundingClientRect();
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return pane;
  }
  return null;
}

/** Tells the other panes of the scope which folders changed. */
export function notifyChanged(fromPane: number, scope: string, dirs: readonly string[]): void {
  for (const pane of panes.values()) if (pane.id !== fromPane && pane.scope === scope) pane.reloadIfShowing(dirs);
}
