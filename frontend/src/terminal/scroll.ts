/* Fast wheel scrolling with Ctrl or Shift, done by the view (the emulator only knows Alt). */

export interface WheelInput {
  readonly deltaY: number;
  readonly deltaMode: number;
  readonly ctrlKey: boolean;
  readonly shiftKey: boolean;
  readonly altKey: boolean;
}

export class FastScroll {
  private carry = 0;

  /** Whole lines to scroll for the event (the fraction waits for the next one), or null when the emulator scrolls. */
  feed(e: WheelInput, modifier: unknown, rowHeight: number, rows: number, sensitivity: number): number | null {
    if (e.altKey) return null;
    const held = modifier === "ctrl" ? e.ctrlKey && !e.shiftKey : modifier === "shift" ? e.shiftKey && !e.ctrlKey : false;
    if (!held) return null;
    const base = e.deltaMode === 1 ? e.deltaY : e.deltaMode === 2 ? e.deltaY * rows : e.deltaY / (rowHeight > 0 ? rowHeight : 16);
    const total = base * sensitivity * 5 + this.carry;
    const lines = Math.trunc(total);
    this.carry = total - lines;
    return lines;
  }
}
