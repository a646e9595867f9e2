import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { applyLanguage } from "../i18n";
import { ContextChip } from "./ContextChip";

function Chip({ lock = null }: { lock?: string | null }) {
  const [on, setOn] = useState(false);
  return <ContextChip label="web-01 Screen 40 lines" on={on} lock={lock} tip="tip" blocked={false} onToggle={() => setOn(!on)} />;
}

describe("context chip", () => {
  it.each([
    ["en", "not sent", "sent"],
    ["ko", "안 보냄", "보냄"],
  ] as const)("shows off and on by a check mark and words, keeping its name (%s)", (lang, off, on) => {
    applyLanguage(lang);
    render(<Chip />);
    const chip = screen.getByRole("switch", { name: "web-01 Screen 40 lines" });
    expect(chip.getAttribute("aria-checked")).toBe("false");
    expect(chip.querySelector(".ai-chip-box")!.textContent).toBe("");
    expect(chip.querySelector(".ai-chip-state")!.textContent).toBe(off);
    fireEvent.click(chip);
    expect(chip.getAttribute("aria-checked")).toBe("true");
    expect(chip.querySelector(".ai-chip-box")!.textContent).toBe("\u2713");
    expect(chip.querySelector(".ai-chip-state")!.textContent).toBe(on);
  });

  it("says a locked chip sends nothing and gives the lock as its tip", () => {
    applyLanguage("en");
    render(<Chip lock="Available once you open a terminal tab." />);
    const chip = screen.getByRole("switch");
    expect(chip).toHaveProperty("disabled", true);
    expect(chip.dataset.tip).toBe("Available once you open a terminal tab.");
    expect(chip.textContent).toContain("not sent");
  });
});
