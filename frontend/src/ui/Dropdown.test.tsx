import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { choose, optionsOf } from "../test/choose";
import { Dialog } from "./Dialog";
import { Dropdown, nextEnabled, typedMatch, type DropdownOption } from "./Dropdown";
import { installEscapeHandler } from "./layers";

const FRUIT: DropdownOption[] = [
  { value: "a", label: "Apple" },
  { value: "b", label: "Banana", disabled: true },
  { value: "c", label: "Cherry" },
  { value: "d", label: "Blueberry" },
  { value: "e", label: "Blackberry" },
];

function Fruit({ onChange = () => undefined, start = "a" }: { onChange?: (v: string) => void; start?: string }) {
  const [value, setValue] = useState(start);
  return (
    <label>
      Fruit
      <Dropdown value={value} options={FRUIT} onChange={(v) => { setValue(v); onChange(v); }} />
    </label>
  );
}

const key = (el: Element, k: string) => fireEvent.keyDown(el, { key: k });
const activeLabel = (button: HTMLElement) => document.getElementById(button.getAttribute("aria-activedescendant") ?? "")?.textContent;

describe("Dropdown", () => {
  it("moves past disabled options, stops at the ends, and finds options by typed letters", () => {
    expect([nextEnabled(FRUIT, 0, 1), nextEnabled(FRUIT, 4, 1), nextEnabled(FRUIT, -1, 1), nextEnabled(FRUIT, 5, -1), nextEnabled(FRUIT, 0, 10)])
      .toEqual([2, 4, 0, 4, 4]);
    const labels = FRUIT.map((f) => String(f.label));
    const off = FRUIT.map((f) => f.disabled === true);
    const cases: [string, number, number][] = [
      ["b", 0, 3], // Banana is off
      ["bb", 3, 4], // the same letter again steps on
      ["bl", 3, 3], // a longer search may stay
      ["bla", 3, 4],
      ["c", 4, 2], // wraps
      ["z", 0, -1],
    ];
    for (const [typed, from, found] of cases) expect([typed, typedMatch(labels, off, typed, from)]).toEqual([typed, found]);
  });

  it("is a named combobox showing its choice; the keyboard opens, moves, chooses and stays on the button", () => {
    const changed = vi.fn();
    render(<Fruit onChange={changed} />);
    const button = screen.getByRole("combobox", { name: "Fruit" });
    expect(button.textContent).toBe("Apple");
    button.focus();
    key(button, "ArrowDown");
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(activeLabel(button)).toBe("Apple");
    key(button, "ArrowDown");
    expect(activeLabel(button)).toBe("Cherry");
    key(button, "End");
    expect(activeLabel(button)).toBe("Blackberry");
    key(button, "Home");
    expect(activeLabel(button)).toBe("Apple");
    key(button, "Enter");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(changed).not.toHaveBeenCalled();
    key(button, "c");
    expect(activeLabel(button)).toBe("Cherry");
    key(button, "Enter");
    expect(changed).toHaveBeenLastCalledWith("c");
    expect(button.textContent).toBe("Cherry");
    expect((button as HTMLButtonElement).value).toBe("c");
    expect(document.activeElement).toBe(button);
  });

  it("takes a click on an option, not on a disabled one, and closes on a press outside", () => {
    const changed = vi.fn();
    render(<Fruit onChange={changed} />);
    const button = screen.getByRole("combobox", { name: "Fruit" });
    const banana = optionsOf(button)[1]!;
    expect(banana.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(banana);
    expect(changed).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
    choose(button, "d");
    expect(changed).toHaveBeenCalledWith("d");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("closes on Escape before the dialog it is in, which the next Escape closes", () => {
    const off = installEscapeHandler();
    const closed = vi.fn();
    try {
      render(<Dialog title="Pick" onClose={closed}><Fruit /></Dialog>);
      const button = screen.getByRole("combobox", { name: "Fruit" });
      button.focus();
      key(button, " ");
      expect(screen.getByRole("listbox")).toBeTruthy();
      act(() => {
        key(button, "Escape");
        fireEvent.keyUp(button, { key: "Escape" });
      });
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(closed).not.toHaveBeenCalled();
      expect(document.activeElement).toBe(button);
      key(button, "Escape");
      fireEvent.keyUp(button, { key: "Escape" });
      expect(closed).toHaveBeenCalled();
    } finally {
      off();
    }
  });
});
