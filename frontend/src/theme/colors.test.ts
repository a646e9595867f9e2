import { contrastRatio, mix, overlay, parseColor, raiseContrast, shade, toHex6 } from "./colors";

describe("parseColor", () => {
  it.each([
    ["#abc", { r: 170, g: 187, b: 204, a: 1 }],
    [" #ABCDEF ", { r: 171, g: 205, b: 239, a: 1 }],
    ["#0008", { r: 0, g: 0, b: 0, a: 136 / 255 }],
    ["#11223380", { r: 17, g: 34, b: 51, a: 128 / 255 }],
    ["hsl(120, 100%, 50%)", { r: 0, g: 255, b: 0, a: 1 }],
    ["HSLA(-120 100% 50% / 25%)", { r: 0, g: 0, b: 255, a: 0.25 }],
    ["rgb(1, 2, 3, 0.5)", { r: 1, g: 2, b: 3, a: 0.5 }],
    ["rgba(1 2 3)", { r: 1, g: 2, b: 3, a: 1 }],
    ["rgb(50%, 0, 120%, 7)", { r: 128, g: 0, b: 255, a: 1 }],
    ["rgb(-4, 300, 2.5)", { r: 0, g: 255, b: 3, a: 1 }],
  ])("reads %s", (text, want) => {
    expect(parseColor(text)).toEqual(want);
  });

  it.each(["#12345", "#ggg", "red", "rgb(1,2)", "rgb(1,2,3,4,5)", "rgb(a,b,c)", "rgb (1,2,3)", "rgb(1,2,3", ""])(
    "refuses %j",
    (text) => {
      expect(parseColor(text)).toBeNull();
    },
  );
});

describe("contrast and mixing", () => {
  it("computes WCAG ratios", () => {
    expect(contrastRatio("#ffffff", "#000000")).toBe(21);
    expect(contrastRatio("#777777", "#777777")).toBe(1);
    expect(contrastRatio("nope", "#000000")).toBeNaN();
  });

  it("mixes by weight and passes unparsable colours through", () => {
    expect(mix("#171b21", "#e4e7eb", 93, 7)).toBe("#25292f");
    expect(mix("#ff0000", "#0000ff", 1, 1)).toBe("#800080");
    expect(mix("rgb(nope)", "#000000", 80, 20)).toBe("rgb(nope)");
    expect(mix("#123456", "#000000", 0, 0)).toBe("#123456");
    expect(toHex6(NaN, 300, -2)).toBe("#00ff00");
  });

  it("writes overlays with a short alpha", () => {
    expect(overlay("#e4e7eb", 0.06)).toBe("rgba(228, 231, 235, 0.06)");
    expect(overlay("#e4e7eb", 2)).toBe("rgba(228, 231, 235, 1)");
    expect(overlay("#e4e7eb", 0.12345)).toBe("rgba(228, 231, 235, 0.123)");
    expect(overlay("bad", 0.5)).toBe("bad");
  });

  it("shades towards black, or white for a negative percent", () => {
    expect(shade("#ffffff", 4)).toBe("#f5f5f5");
    expect(shade("#000000", -50)).toBe("#808080");
    expect(shade("#102030", 250)).toBe("#000000");
  });
});

describe("raiseContrast", () => {
  it("keeps a colour that already meets the target, in its own form", () => {
    expect(raiseContrast("rgb(255, 255, 255)", ["#000000"], 7)).toBe("rgb(255, 255, 255)");
    expect(raiseContrast("nope", ["#000000"], 7)).toBe("nope");
  });

  it("lightens on dark backgrounds in 5 % steps", () => {
    // Step 6 reaches #707070, still below 4.5 against black; step 7 is the first to pass.
    expect(contrastRatio("#707070", "#000000")).toBeLessThan(4.5);
    expect(raiseContrast("#333333", ["#000000"], 4.5)).toBe("#7a7a7a");
  });

  it("darkens on light backgrounds and ends at the extreme", () => {
    const out = raiseContrast("#eeeeee", ["#ffffff", "#f0f0f0"], 4.5);
    expect(contrastRatio(out, "#f0f0f0")).toBeGreaterThanOrEqual(4.5);
    expect(contrastRatio(mix("#eeeeee", "#000000", 20 - 1, 1), "#f0f0f0")).toBeLessThan(4.5);
    expect(raiseContrast("#808080", ["#808080"], 21)).toBe("#ffffff");
  });
});
