/*
 * Pointer, wheel and keyboard of an RDP screen, and the hidden text box of
 * the local input-method mode. Every user event becomes one buffer of input
 * messages; whatever was pressed is released towards the server when the
 * focus leaves, so no key stays down on the remote desktop.
 */
import {
  buttonOf, charMessages, classifyLocalKey, isEchoOfCommit, lockState, sendableCode, wheelAmount, type InputMessage,
} from "./input";

export interface InputHooks {
  readonly send: (messages: InputMessage[]) => void;
  /** Connected with an attached stream and not view-only. */
  readonly enabled: () => boolean;
  /** The input-method mode in force. */
  readonly local: () => boolean;
  readonly position: (e: PointerEvent | WheelEvent) => { x: number; y: number };
  /** A key press the view takes for itself (the monitor keys); true when taken. */
  readonly viewKey?: (e: KeyboardEvent) => boolean;
  readonly preview: (text: string) => void;
}

export class RdpInput {
  private keys = new Set<string>();
  private buttons = new Set<number>();
  private pending: { x: number; y: number } | null = null;
  private frame: number | null = null;
  private locks: number | null = null;
  private composing = false;
  private commit: { text: string; at: number } | null = null;
  private readonly offs: (() => void)[] = [];

  constructor(
    private readonly target: HTMLElement,
    private readonly box: HTMLTextAreaElement | null,
    private readonly hooks: InputHooks,
  ) {
    const on = <K extends keyof HTMLElementEventMap>(el: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void) => {
      el.addEventListener(type, fn as EventListener);
      this.offs.push(() => el.removeEventListener(type, fn as EventListener));
    };
    on(target, "pointermove", (e) => this.move(e));
    on(target, "pointerdown", (e) => this.press(e));
    on(target, "pointerup", (e) => this.release(e));
    on(target, "pointercancel", (e) => this.release(e));
    on(target, "wheel", (e) => this.wheel(e));
    on(target, "keydown", (e) => this.keyDown(e));
    on(target, "keyup", (e) => this.keyUp(e));
    on(target, "blur", () => this.leave());
    on(target, "focus", () => (this.locks = null));
    on(target, "contextmenu", (e) => e.preventDefault());
    if (box) {
      on(box, "keydown", (e) => this.localKeyDown(e));
      on(box, "keyup", (e) => this.localKeyUp(e));
      on(box, "compositionstart", () => {
        this.composing = true;
        hooks.preview("");
      });
      on(box, "compositionupdate", (e) => hooks.preview(e.data ?? ""));
      on(box, "compositionend", (e) => this.compositionEnd(e));
      on(box, "beforeinput", (e) => {
        if (!this.localEnabled() || (!this.composing && e.inputType !== "insertText")) e.preventDefault();
      });
      on(box, "input", (e) => this.input(e as InputEvent));
      on(box, "blur", () => this.leaveLocal());
      on(box, "focus", () => (this.locks = null));
    }
    const hidden = () => {
      if (document.visibilityState === "hidden") this.leave();
    };
    document.addEventListener("visibilitychange", hidden);
    this.offs.push(() => document.removeEventListener("visibilitychange", hidden));
  }

  dispose(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    for (const off of this.offs.splice(0)) off();
  }

  /** Moves and presses of the pending position, then `more`, as one buffer. */
  private flush(more: InputMessage[], lockEvent?: KeyboardEvent | PointerEvent): void {
    const out: InputMessage[] = [];
    if (lockEvent) {
      const state = lockState(lockEvent);
      if (state !== this.locks) {
        this.locks = state;
        out.push({ t: "locks", state });
      }
    }
    if (this.pending) out.push({ t: "move", ...this.pending });
    this.pending = null;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    out.push(...more);
    if (out.length) this.hooks.send(out);
  }

  private move(e: PointerEvent) {
    if (!this.hooks.enabled()) return;
    this.pending = this.hooks.position(e);
    if (this.frame === null) {
      this.frame = requestAnimationFrame(() => {
        this.frame = null;
        if (this.pending) this.flush([]);
      });
    }
  }

  private press(e: PointerEvent) {
    if (!this.hooks.enabled()) return;
    const button = buttonOf(e.button);
    e.preventDefault();
    (this.hooks.local() && this.box ? this.box : this.target).focus({ preventScroll: true });
    try {
      this.target.setPointerCapture(e.pointerId);
    } catch {
      // capture is a convenience; without it the release may land elsewhere
    }
    this.pending = this.hooks.position(e);
    if (button === null) return this.flush([], e);
    this.buttons.add(button);
    this.flush([{ t: "button", button, down: true }], e);
  }

  private release(e: PointerEvent) {
    const button = buttonOf(e.button);
    if (button === null || (!this.hooks.enabled() && !this.buttons.has(button))) return;
    e.preventDefault();
    this.buttons.delete(button);
    if (this.hooks.enabled()) this.pending = this.hooks.position(e);
    this.flush([{ t: "button", button, down: false }]);
  }

  private wheel(e: WheelEvent) {
    if (!this.hooks.enabled()) return;
    e.preventDefault();
    const out: InputMessage[] = [];
    const v = wheelAmount(e.deltaY, e.deltaMode, true);
    const h = wheelAmount(e.deltaX, e.deltaMode, false);
    if (v !== 0) out.push({ t: "wheel", vertical: true, delta: v });
    if (h !== 0) out.push({ t: "wheel", vertical: false, delta: h });
    this.pending = this.hooks.position(e);
    this.flush(out);
  }

  private keyDown(e: KeyboardEvent) {
    if (!this.hooks.enabled() || this.hooks.local()) return;
    if (this.hooks.viewKey?.(e)) return;
    e.preventDefault();
    e.stopPropagation();
    const more: InputMessage[] = [];
    if (sendableCode(e.code)) {
      this.keys.add(e.code);
      more.push({ t: "key", code: e.code, down: true });
    }
    this.flush(more, e);
  }

  private keyUp(e: KeyboardEvent) {
    const noted = this.keys.has(e.code);
    if (!noted && (!this.hooks.enabled() || this.hooks.local())) return;
    if (this.hooks.viewKey?.(e)) return;
    e.preventDefault();
    e.stopPropagation();
    this.keys.delete(e.code);
    this.flush(sendableCode(e.code) ? [{ t: "key", code: e.code, down: false }] : []);
  }

  private leave() {
    this.keys.clear();
    this.buttons.clear();
    this.pending = null;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.hooks.send([{ t: "releaseAll" }]);
  }

  // ---- local input method ----

  private localEnabled() {
    return this.hooks.enabled() && this.hooks.local();
  }

  private localKeyDown(e: KeyboardEvent) {
    if (!this.localEnabled()) return;
    e.stopPropagation();
    if (this.hooks.viewKey?.(e)) return;
    if (classifyLocalKey(e) !== "key") return;
    e.preventDefault();
    const more: InputMessage[] = [];
    if (sendableCode(e.code)) {
      this.keys.add(e.code);
      more.push({ t: "key", code: e.code, down: true });
    }
    this.flush(more, e);
  }

  private localKeyUp(e: KeyboardEvent) {
    if (!this.keys.has(e.code)) return;
    e.preventDefault();
    e.stopPropagation();
    this.keys.delete(e.code);
    this.flush([{ t: "key", code: e.code, down: false }]);
  }

  private compositionEnd(e: CompositionEvent) {
    this.composing = false;
    this.hooks.preview("");
    const text = e.data ?? "";
    if (this.localEnabled() && text) {
      this.commit = { text, at: performance.now() };
      this.sendText(text);
    }
    if (this.box) this.box.value = "";
  }

  private input(e: InputEvent) {
    if (!this.box) return;
    if (!this.localEnabled()) {
      this.box.value = "";
      return;
    }
    if (this.composing || e.isComposing) return;
    if (e.inputType === "insertText" && e.data) {
      if (!isEchoOfCommit(e.data, this.commit, performance.now())) this.sendText(e.data);
    }
    this.box.value = "";
  }

  private sendText(text: string) {
    const chars = charMessages(text);
    if (chars.length) this.hooks.send(chars);
  }

  private leaveLocal() {
    this.composing = false;
    this.hooks.preview("");
    this.keys.clear();
    this.hooks.send([{ t: "releaseAll" }]);
    if (this.box) this.box.value = "";
  }
}
