import { FONT_CANDIDATES } from "./fields";

const SAMPLE = "mmmmmmmmmmlli10OO가나다";
const GENERIC = ["monospace", "sans-serif", "serif"] as const;

/** Measures a text at 72 px in a CSS font family; null where the page cannot draw. */
export type Measure = (family: string) => number | null;

function canvasMeasure(): Measure | null {
  if (typeof document === "undefined") return null;
  const context = document.createElement("canvas").getContext("2d");
  if (!context) return null;
  return (family) => {
    context.font = `72px ${family}`;
    return context.measureText(SAMPLE).width;
  };
}

/**
 * The candidate fonts that are installed: a font counts when the test text
 * drawn in it (with a generic family behind) is not as wide as in the generic
 * family alone.
 */
export function detectFonts(measure: Measure | null = canvasMeasure()): string[] {
  if (!measure) return [];
  const plain = GENERIC.map((g) => measure(g));
  return FONT_CANDIDATES.filter((font) =>
    GENERIC.some((g, i) => {
      const width = measure(`"${font}", ${g}`);
      return width !== null && plain[i] !== null && width !== plain[i];
    }),
  );
}

let cached: string[] | null = null;

/** The detected fonts, measured once per page. */
export function installedFonts(): readonly string[] {
  cached ??= detectFonts();
  return cached;
}
