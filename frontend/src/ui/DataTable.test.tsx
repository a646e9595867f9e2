import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import { DataTable, type DataColumn } from "./DataTable";

interface Item {
  readonly id: string;
  readonly n: number;
  readonly flag: boolean;
}

const ITEMS: Item[] = Array.from({ length: 500 }, (_, i) => ({ id: `r${i}`, n: (i * 7) % 500, flag: i % 2 === 0 }));

const COLUMNS: DataColumn<Item>[] = [
  { id: "id", label: "Id", width: 80, cell: (r) => r.id },
  { id: "n", label: "Number", width: 80, grow: true, compare: (a, b) => a.n - b.n, cell: (r) => String(r.n) },
  {
    id: "flag", label: "Flag", width: 60, compare: (a, b) => Number(a.flag) - Number(b.flag),
    compareDescending: (a, b) => Number(b.flag) - Number(a.flag) || a.n - b.n, cell: (r) => (r.flag ? "yes" : ""),
  },
];

const keys = () => [...document.querySelectorAll(".dt-body [role=row]")].map((r) => r.getAttribute("data-key"));

beforeEach(() => applyLanguage("en"));

describe("DataTable", () => {
  it("renders only the rows in view and a few around them", () => {
    render(<DataTable rows={ITEMS} columns={COLUMNS} rowKey={(r) => r.id} selected={null} onSelect={() => undefined} emptyText="None" label="Items" />);
    const shown = keys().length;
    expect(shown).toBeGreaterThan(0);
    expect(shown).toBeLessThan(60);
  });

  it("sorts by a column, reverses on the second press and uses a column's own descending order", () => {
    render(<DataTable rows={ITEMS.slice(0, 6)} columns={COLUMNS} rowKey={(r) => r.id} selected={null} onSelect={() => undefined} emptyText="None" label="Items" />);
    fireEvent.click(screen.getByRole("button", { name: "Number" }));
    expect(keys()).toEqual(["r0", "r1", "r2", "r3", "r4", "r5"]);
    fireEvent.click(screen.getByRole("button", { name: /^Number/ }));
    expect(document.querySelector("[data-column=n][role=columnheader]")?.getAttribute("aria-sort")).toBe("descending");
    expect(keys()).toEqual(["r5", "r4", "r3", "r2", "r1", "r0"]);
    fireEvent.click(screen.getByRole("button", { name: "Flag" }));
    fireEvent.click(screen.getByRole("button", { name: /^Flag/ }));
    expect(keys()).toEqual(["r0", "r2", "r4", "r1", "r3", "r5"]);
  });

  it("folds a column and selects a row by click or keyboard", () => {
    const picked: string[] = [];
    render(<DataTable rows={ITEMS.slice(0, 3)} columns={COLUMNS} rowKey={(r) => r.id} selected="r1" onSelect={(r) => picked.push(r.id)} emptyText="None" label="Items" />);
    fireEvent.click(screen.getByRole("button", { name: "Collapse column Id" }));
    expect(within(document.querySelector("[data-key=r0]") as HTMLElement).queryByText("r0")).toBeNull();
    expect(screen.getByRole("button", { name: "Expand column Id" })).toBeTruthy();
    expect(document.querySelector("[data-key=r1]")?.getAttribute("aria-selected")).toBe("true");
    fireEvent.click(document.querySelector("[data-key=r2] [data-column=n]")!);
    fireEvent.keyDown(document.querySelector("[data-key=r0]")!, { key: "Enter" });
    expect(picked).toEqual(["r2", "r0"]);
  });

  it("says so when there are no rows", () => {
    render(<DataTable rows={[]} columns={COLUMNS} rowKey={(r) => r.id} selected={null} onSelect={() => undefined} emptyText="Nothing here" label="Items" />);
    expect(screen.getByText("Nothing here")).toBeTruthy();
  });
});
