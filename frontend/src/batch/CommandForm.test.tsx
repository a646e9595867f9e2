import { fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../i18n";
import { CommandForm } from "./CommandForm";
import { DEFAULT_DRAFT, readLimits, type Draft } from "./model";

const limits = readLimits(undefined);

/** The form as a parent draws it with the draft it has, which may be older than the last key. */
function drawn(command: string, script = false) {
  const onChange = vi.fn<(patch: Partial<Draft>) => void>();
  const field = createRef<HTMLInputElement & HTMLTextAreaElement>();
  const draw = (text: string) => (
    <CommandForm draft={{ ...DEFAULT_DRAFT, script, command: text }} runnable={2} limits={limits} field={field}
      onChange={onChange} onRun={() => undefined} onHistory={() => undefined} />
  );
  const view = render(draw(command));
  const box = screen.getByRole("textbox", { name: script ? "Script to run" : "Command to run" }) as HTMLInputElement;
  return { onChange, field, box, redraw: (text: string) => view.rerender(draw(text)) };
}

beforeEach(() => applyLanguage("en"));

describe("batch command field", () => {
  it.each([false, true])("keeps what was typed when a late draw hands an older command back (script %s)", (script) => {
    const { onChange, field, box, redraw } = drawn("sudo systemctl", script);
    expect(field.current).toBe(box);
    box.focus();
    fireEvent.change(box, { target: { value: "sudo systemctl r" } });
    fireEvent.change(box, { target: { value: "sudo systemctl re" } });
    expect(onChange).toHaveBeenLastCalledWith({ command: "sudo systemctl re" });
    // A draw from before the last key: the text stays, and the draft is given it again.
    onChange.mockClear();
    redraw("sudo systemctl r");
    expect(box.value).toBe("sudo systemctl re");
    expect(onChange).toHaveBeenCalledWith({ command: "sudo systemctl re" });
    redraw("sudo systemctl re");
    expect(box.value).toBe("sudo systemctl re");
  });

  it("takes a command handed to it from elsewhere, with or without the keyboard", () => {
    const { onChange, box, redraw } = drawn("uptime");
    box.focus();
    fireEvent.change(box, { target: { value: "uptime -p" } });
    // Edit from a result group: a command the field never showed replaces the text.
    redraw("df -h");
    expect(box.value).toBe("df -h");
    fireEvent.blur(box);
    // Picked from the history while the keyboard is elsewhere, even one typed before.
    onChange.mockClear();
    redraw("uptime");
    expect(box.value).toBe("uptime");
    expect(onChange).not.toHaveBeenCalled();
  });
});
