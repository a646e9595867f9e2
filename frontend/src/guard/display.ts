/* How a checked command is shown: secrets masked, long texts cut to rows. */
import { oneLinePreview, type GuardHit } from "./model";

const BULLETS = "\u2022".repeat(4);
const VALUE = String.raw`("[^"]*"|'[^']*'|\S+)`;

const MASKS: readonly RegExp[] = [
  new RegExp(String.raw`(--(?:password|passwd|pass|token|secret|api-key|apikey|access-key|secret-key)(?:=|\s+))(?!-)${VALUE}`, "gi"),
  new RegExp(String.raw`((?<![-\w])[A-Za-z0-9_]*(?:PASSWORD|PASSWD|PASS|SECRET|TOKEN|API_KEY|APIKEY)[A-Za-z0-9_]*=)${VALUE}`, "gi"),
  /(Authorization\s*[:=]\s*(?:(?:Bearer|Basic|Token|Digest|Negotiate)\s+)?)("[^"]*"|[^\s'"]+)/gi,
  /((?:X-Api-Key|X-Auth-Token)\s*:\s*)("[^"]*"|'[^']*'|[^\s'"]+)/gi,
  /(\b[a-z][a-z0-9+.-]*:\/\/[^\s:@/]+:)([^\s@/]+)(?=@)/gi,
];
const MYSQL = /(?:^|[\s/;|&])(?:mysql|mariadb)\S*/i;
const MYSQL_PASSWORD = /(\s-p)(\S+)/g;

/** The text with the values of secret options, variables, headers and URL passwords as four bullets. */
export function maskForDisplay(text: string): string {
  let out = text;
  for (const pattern of MASKS) out = out.replace(pattern, (_m, lead: string) => `${lead}${BULLETS}`);
  if (MYSQL.test(out)) out = out.replace(MYSQL_PASSWORD, (_m, lead: string) => `${lead}${BULLETS}`);
  return out;
}

export interface CommandRow {
  /** The line number, for texts of several lines. */
  readonly number: number | null;
  readonly text: string;
  readonly risky: boolean;
}

export const ROWS_SHOWN = 100;

export function hitLines(hits: readonly GuardHit[]): Set<number> {
  const lines = new Set<number>();
  for (const hit of hits) {
    if (hit.lines && hit.lines.length > 0) hit.lines.forEach((n) => lines.add(n));
    else if (typeof hit.line === "number") lines.add(hit.line);
  }
  return lines;
}

/** The rows to show and how many lines were left out of how many. */
export function commandRows(source: string, hits: readonly GuardHit[]): { rows: CommandRow[]; left: number; total: number } {
  const lines = source.replace(/(?:\r\n|\r|\n)+$/, "").split(/\r\n|\r|\n/);
  if (lines.length === 1) return { rows: [{ number: null, text: oneLinePreview(lines[0]!), risky: false }], left: 0, total: 1 };
  const risky = hitLines(hits);
  const rows: CommandRow[] = [];
  lines.forEach((line, i) => {
    const n = i + 1;
    if (n <= ROWS_SHOWN || risky.has(n)) rows.push({ number: n, text: oneLinePreview(line), risky: risky.has(n) });
  });
  return { rows, left: lines.length - rows.length, total: lines.length };
}
