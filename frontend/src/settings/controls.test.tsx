import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { applyLanguage } from "../i18n";
import { NumberField, numberOnCommit, numberWhileTyping, type NumberFieldProps } from "./controls";

beforeEach(() => applyLanguage("en"));

describe("whole-number entry", () => {
  it.each<[string, number | null, number | null]>([
    // text, stored while typing (0..3650), stored on leaving
    ["12", 12, 12],
    ["2.6", 3, 3],
    ["-5", null, 0],
    ["5000", null, 3650],
    ["3650.4", 3650, 3650],
    ["", null, null],
    ["abc", null, null],
  ])("%j", (text, typing, commit) => {
    expect(numberWhileTyping(text, 0, 3650, true)).toBe(typing);
    expect(numberOnCommit(text, 0, 3650, true)).toBe(commit);
  });
});

type Step = { readonly type?: string; readonly key?: string; readonly shift?: boolean; readonly blur?: boolean };

/** A number field whose owner stores every change, as a settings row does. */
function Owner({ initial, stored, ...props }: Partial<NumberFieldProps> & { initial: number; stored: number[] }) {
  const [value, setValue] = useState(initial);
  return (
    <NumberField label="N" min={10} max={90} {...props} value={value} onChange={(n) => {
      stored.push(n);
      setValue(n);
    }} />
  );
}

function field({ value = 50, ...props }: Partial<NumberFieldProps> = {}) {
  const stored: number[] = [];
  render(<Owner initial={value} stored={stored} {...props} />);
  const input = screen.getByLabelText(props.label ?? "N") as HTMLInputElement;
  const run = (steps: readonly Step[]) => {
    for (const s of steps) {
      if (s.type !== undefined) fireEvent.change(input, { target: { value: s.type } });
      if (s.key) fireEvent.keyDown(input, { key: s.key, shiftKey: s.shift === true });
      if (s.blur) fireEvent.blur(input);
    }
  };
  return { stored, input, run };
}

describe("number field", () => {
  it.each<[string, Partial<NumberFieldProps>, readonly Step[], number[], string]>([
    ["stores a number in range as it is typed", {}, [{ type: "7" }, { type: "70" }], [70], "70"],
    ["clamps a number above the range on leaving", {}, [{ type: "200", blur: true }], [90], "90"],
    ["clamps a number below the range on Enter", {}, [{ type: "3", key: "Enter" }], [10], "10"],
    ["restores the stored value for an empty text", {}, [{ type: "  ", blur: true }], [], "50"],
    ["restores the stored value for a text that means nothing", {}, [{ type: "ten", key: "Enter" }], [], "50"],
    ["stores nothing when the clamped value is the stored one", { value: 90 }, [{ type: "95", blur: true }], [], "90"],
    ["steps by one", {}, [{ key: "ArrowUp" }], [51], "51"],
    ["steps by ten with Shift", {}, [{ key: "ArrowDown", shift: true }], [40], "40"],
    ["steps by its step, keeping the step's precision", { value: 1.2, min: 1, max: 2, step: 0.05 }, [{ key: "ArrowUp" }], [1.25], "1.25"],
    ["clamps a step at the bound", { value: 85 }, [{ key: "ArrowUp", shift: true }], [90], "90"],
    ["steps from the typed number while it is valid", {}, [{ type: "60" }, { key: "ArrowUp" }], [60, 61], "61"],
    ["steps from the stored value while the text is out of range", {}, [{ type: "500" }, { key: "ArrowDown" }], [49], "49"],
    ["has no upper bound unless given one", { max: undefined }, [{ type: "100000", blur: true }], [100000], "100000"],
    ["rounds a whole-number field", { whole: true }, [{ type: "42.6", blur: true }], [43], "43"],
  ])("%s", (_name, props, steps, stored, shown) => {
    const f = field(props);
    f.run(steps);
    expect(f.stored).toEqual(stored);
    expect(f.input.value).toBe(shown);
  });

  it("keeps the typed text while the stored value changes, and shows the stored value after leaving", () => {
    const seen: number[] = [];
    const { rerender } = render(<NumberField label="N" value={50} min={10} max={90} onChange={(n) => seen.push(n)} />);
    const input = screen.getByLabelText("N") as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "60" } });
    // The owner corrects the stored number, as the monitor's warning level does.
    rerender(<NumberField label="N" value={59} min={10} max={90} onChange={(n) => seen.push(n)} />);
    expect(input.value).toBe("60");
    fireEvent.blur(input);
    expect(input.value).toBe("59");
    expect(seen).toEqual([60, 60]);
  });

  it("is a text box by default and a spin button on request, with its unit beside it", () => {
    field({ unit: "days" });
    expect(screen.getByRole("textbox", { name: "N" })).toBeTruthy();
    expect(screen.getByText("days")).toBeTruthy();
    field({ label: "S", spinButtons: true });
    const spin = screen.getByRole("spinbutton", { name: "S" }) as HTMLInputElement;
    expect([spin.min, spin.max]).toEqual(["10", "90"]);
  });
});

