/** A fuzzy match: its score and the matched positions of the text. */
export interface FuzzyMatch {
  readonly score: number;
  readonly positions: readonly number[];
}

const WORD_BREAKS = new Set(["-", "_", ".", "/", "\\", ":", ">", "(", ")", "[", "]"]);

function startsWord(text: string, h: number): boolean {
  if (h === 0) return true;
  const prev = text[h - 1]!;
  if (/\s/.test(prev) || WORD_BREAKS.has(prev)) return true;
  const here = text[h]!;
  const lowerLetter = prev !== prev.toUpperCase();
  const upperLetter = here !== here.toLowerCase();
  return lowerLetter && upperLetter;
}

// Lower-cases unit by unit so that positions stay those of the text as written.
const lowerUnit = (text: string, i: number) => {
  const c = text[i]!.toLowerCase();
  return c.length === 1 ? c : text[i]!;
};
const lower = (text: string) => Array.from({ length: text.length }, (_, i) => lowerUnit(text, i));

/**
 * Whether the lowered query's units come in order in the text: exactly when
 * the full match finds one. The palette tries every field of every command at
 * each key, and most fail here without the match's tables being made.
 */
function inOrder(q: readonly string[], text: string): boolean {
  let i = 0;
  for (let h = 0; h < text.length && i < q.length; h++) {
    const code = text.charCodeAt(h);
    // ASCII lowers by arithmetic; other units as `lower` does.
    const unit = code < 0x80 ? String.fromCharCode(code >= 0x41 && code <= 0x5a ? code + 0x20 : code) : lowerUnit(text, h);
    if (unit === q[i]) i++;
  }
  return i === q.length;
}

/** Matches one query word against a text, favouring word starts and runs. */
export function fuzzyWord(query: string, text: string): FuzzyMatch | null {
  const q = lower(query);
  const n = q.length;
  if (n === 0) return { score: 0, positions: [] };
  if (n > text.length || !inOrder(q, text)) return null;
  const t = lower(text);
  const m = t.length;
  const bonus = (h: number) => 1 + (startsWord(text, h) ? 6 : 0) + (h === 0 ? 4 : 0);
  // score[i][h]: best score with q[i] at h; from[i][h]: the position of q[i-1] on that path.
  const score: (number | undefined)[][] = [];
  const from: number[][] = [];
  for (let i = 0; i < n; i++) {
    score.push(new Array<number | undefined>(m));
    from.push(new Array<number>(m).fill(-1));
    for (let h = 0; h < m; h++) {
      if (t[h] !== q[i]) continue;
      if (i === 0) {
        score[0]![h] = bonus(h) - 0.5 * Math.min(h, 6);
        continue;
      }
      let best: number | undefined;
      let bestW = -1;
      for (let w = 0; w < h; w++) {
        const prev = score[i - 1]![w];
        if (prev === undefined) continue;
        const value = prev + (w === h - 1 ? 8 : -Math.min(h - w - 1, 5));
        if (best === undefined || value > best) {
          best = value;
          bestW = w;
        }
      }
      if (best !== undefined) {
        score[i]![h] = bonus(h) + best;
        from[i]![h] = bestW;
      }
    }
  }
  let end = -1;
  let top: number | undefined;
  for (let h = 0; h < m; h++) {
    const value = score[n - 1]![h];
    if (value !== undefined && (top === undefined || value > top)) {
      top = value;
      end = h;
    }
  }
  if (top === undefined) return null;
  const positions: number[] = [];
  for (let i = n - 1, h = end; i >= 0; h = from[i]![h]!, i--) positions.unshift(h);
  return { score: top - 0.05 * m, positions };
}

/** Every word of the query must match; scores add up and positions join. */
export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  const words = query.split(/\s+/).filter((w) => w !== "");
  let score = 0;
  const positions = new Set<number>();
  for (const word of words) {
    const match = fuzzyWord(word, text);
    if (!match) return null;
    score += match.score;
    for (const p of match.positions) positions.add(p);
  }
  return { score, positions: [...positions].sort((a, b) => a - b) };
}
