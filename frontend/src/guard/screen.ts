/*
 * What the input gate reads of the terminal emulator: the active buffer's rows
 * and cells, the cursor, markers that follow scrolling and the parser's flush.
 * Both the window's emulator and the headless one used in tests offer it.
 */

export interface GateCell {
  getChars(): string;
  getWidth(): number;
  isDim(): number;
  isFgDefault(): boolean;
  isFgPalette(): boolean;
  isFgRGB(): boolean;
  getFgColor(): number;
}

export interface GateRow {
  readonly isWrapped: boolean;
  getCell(x: number): GateCell | undefined;
}

export interface GateBuffer {
  readonly type: "normal" | "alternate";
  readonly baseY: number;
  readonly cursorX: number;
  readonly cursorY: number;
  readonly length: number;
  getLine(y: number): GateRow | undefined;
}

export interface GateMarker {
  readonly line: number;
  readonly isDisposed: boolean;
  dispose(): void;
}

export interface GateTerm {
  readonly cols: number;
  readonly buffer: { readonly active: GateBuffer };
  registerMarker(cursorYOffset?: number): GateMarker | undefined;
  write(data: string, callback?: () => void): void;
}
