import { fireEvent } from "@testing-library/react";

/** The options of a Dropdown's list, opened by a click on its button when closed. */
export function optionsOf(combobox: HTMLElement): HTMLElement[] {
  if (combobox.getAttribute("aria-expanded") !== "true") fireEvent.click(combobox);
  const list = document.getElementById(combobox.getAttribute("aria-controls") ?? "");
  if (!list) throw new Error("the list did not open");
  return [...list.querySelectorAll<HTMLElement>("[role=option]")];
}

/** Chooses the option of `value` in a Dropdown with the pointer, as a user does. */
export function choose(combobox: HTMLElement, value: string): void {
  const option = optionsOf(combobox).find((o) => o.dataset.value === value);
  if (!option) throw new Error(`no option ${JSON.stringify(value)}`);
  fireEvent.click(option);
}

/** Sets a field as a user would: picks from a Dropdown's list, or types into any other field. */
export function enter(field: HTMLElement, value: string): void {
  if (field.getAttribute("role") === "combobox" && field.getAttribute("aria-haspopup") === "listbox") choose(field, value);
  else fireEvent.change(field, { target: { value } });
}
