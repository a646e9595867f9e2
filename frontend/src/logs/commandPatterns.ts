/*
 * Screen lines that look like shell prompts, secret prompts and a terminal
 * multiplexer's status line, for the command list. "\w" is ASCII here.
 */

export interface PromptMatch {
  readonly command: string;
  readonly host?: string;
}

const REVERSE_SEARCH = /^\((?:failed )?(?:reverse-i-search|bck-i-search|i-search)\)`[^']*': ?(.*)$/;

/** Tried in order; the first that matches decides. `host` is the group holding the host name. */
const SHAPES: readonly { re: RegExp; host?: number }[] = [
  { re: REVERSE_SEARCH },
  { re: /^(?:\([^)]*\) )?[\w.-]+@([\w.-]+)[: ][^\n]*?[$#%] (.+)$/, host: 1 },
  { re: /^\[[^\]\s@]+@([^\]\s]+)[^\]]*\][$#%] (.+)$/, host: 1 },
  { re: /^PS [^>\n]*> (.+)$/ },
  { re: /^[A-Za-z]:\\[^>\n]*>(.+)$/ },
  { re: /^(?:\([^)]*\) )?(?:[~/\w.@:[\]-]{1,60})?[$#>] (.+)$/ },
  { re: /^(?:\([^)]*\) )?(?:[~/@][~/\w.@:[\]-]{0,59})?% (.+)$/ },
];

export function matchPrompt(line: string): PromptMatch | null {
  for (const { re, host } of SHAPES) {
    const m = re.exec(line);
    if (!m) continue;
    const command = m[m.length - 1] ?? "";
    return host !== undefined && m[host] !== undefined ? { command, host: m[host] } : { command };
  }
  return null;
}

export const matchReverseSearch = (line: string): string | null => REVERSE_SEARCH.exec(line)?.[1] ?? null;

const CONTINUATION = /^(?:\w+(?: \w+)?)?> /;
export const isContinuationPrompt = (line: string) => CONTINUATION.test(line);

const SECRET_PROMPT =
  /(pass(word|phrase|code|wd)|암호|비밀\s?번호|패스워드|\bpin\b|\botp\b|verification code|인증\s?(코드|번호)|token|secret|\bmfa\b|\b2fa\b)[^\n]*[:：]\s*$/i;
export const isSecretPrompt = (line: string) => SECRET_PROMPT.test(line);

const MULTIPLEXER_STATUS = /^\[[^\]\s]+\]\s+\d+:\S/;
export const isMultiplexerStatus = (line: string) => MULTIPLEXER_STATUS.test(line);

const BULLETS = "\u2022\u2022\u2022\u2022";
const VALUE = String.raw`("[^"]*"|'[^']*'|[^\s"']+)`;
const SECRET_RULES: readonly [RegExp, (match: string, ...groups: string[]) => string][] = [
  [new RegExp(String.raw`(--(?:password|passwd|pass|token|secret|api-key|apikey|access-key|secret-key)(?:=|\s+))(?!-)${VALUE}`, "gi"), (_m, lead) => `${lead}${BULLETS}`],
  [new RegExp(String.raw`(\b[A-Za-z_][A-Za-z0-9_]*(?:PASSWORD|PASSWD|PASS|SECRET|TOKEN|API_KEY|APIKEY)[A-Za-z0-9_]*=)${VALUE}`, "gi"), (_m, lead) => `${lead}${BULLETS}`],
  [new RegExp(String.raw`(\bAuthorization\s*[:=]\s*(?:(?:Bearer|Basic|Token|Digest|Negotiate)\s+)?)${VALUE}`, "gi"), (_m, lead) => `${lead}${BULLETS}`],
  [new RegExp(String.raw`(\bX-(?:Api-Key|Auth-Token)\s*:\s*)${VALUE}`, "gi"), (_m, lead) => `${lead}${BULLETS}`],
  [/(\/\/[^\s:@/]+:)[^\s@/]+(@)/g, (_m, lead, at) => `${lead}${BULLETS}${at}`],
];
const MYSQL = /(?:^|[\s/;&|(])(?:mysql|mariadb)[\w-]*(?=\s|$)/i;

/** A command line with its secrets (password options, secret assignments, credentials, URL passwords) replaced by bullets. */
export function maskCommandSecrets(command: string): string {
  let out = command;
  for (const [re, replace] of SECRET_RULES) out = out.replace(re, replace as (m: string, ...g: string[]) => string);
  if (MYSQL.test(out)) out = out.replace(/(\s-p)(?=\S)("[^"]*"|'[^']*'|\S+)/gi, (_m, lead: string) => `${lead}${BULLETS}`);
  return out;
}
