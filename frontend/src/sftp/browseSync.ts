/*
 * Browse sync: a folder change of one pane, mapped from its base folder onto
 * the other pane's base folder.
 */

const parts = (p: string) => p.split(/[/\\]+/).filter((x) => x !== "");

function styled(otherBase: string, segs: readonly string[]): string {
  const backslash = otherBase.includes("\\") || (/^[A-Za-z]:$/.test(otherBase));
  if (!backslash) return `/${segs.join("/")}`;
  if (segs.length === 1) return `${segs[0]}\\`;
  return segs.join("\\");
}

const same = (a: string, b: string, caseless: boolean) => (caseless ? a.toLowerCase() === b.toLowerCase() : a === b);

/** The other pane's folder, or null when the new folder lies outside the link. */
export function mapAcross(base: string, next: string, otherBase: string): string | null {
  const b = parts(base);
  const n = parts(next);
  const o = parts(otherBase);
  const caseless = base.includes("\\") || /^[A-Za-z]:/.test(base);
  const common = Math.min(b.length, n.length);
  for (let i = 0; i < common; i++) if (!same(b[i], n[i], caseless)) return null;
  if (n.length >= b.length) return styled(otherBase, [...o, ...n.slice(b.length)]);
  const up = b.length - n.length;
  // A backslash path keeps its drive: climbing past it is outside.
  const floor = otherBase.includes("\\") || /^[A-Za-z]:/.test(otherBase) ? 1 : 0;
  if (o.length - up < floor) return null;
  return styled(otherBase, o.slice(0, o.length - up));
}
