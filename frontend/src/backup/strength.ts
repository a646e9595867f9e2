/*
 * The password-strength meter's rule: a score from 0 to 4 and whether the
 * password is a common one. Shared by the backup export and the vault's
 * master-password dialogs.
 */

export type StrengthScore = 0 | 1 | 2 | 3 | 4;

export interface Strength {
  readonly score: StrengthScore;
  readonly common: boolean;
}

export const STRENGTH_LABEL_KEYS: readonly string[] = [
  "backup.strength.veryWeak",
  "backup.strength.weak",
  "backup.strength.fair",
  "backup.strength.good",
  "backup.strength.veryGood",
];

const RUNS = ["01234567890123456789", "abcdefghijklmnopqrstuvwxyz", "qwertyuiopasdfghjklzxcvbnm", "09876543210987654321"];

const COMMON_WORDS: ReadonlySet<string> = new Set([
  // widely used weak passwords
  "password", "passw0rd", "p@ssword", "123456", "12345678", "123456789", "1234567890", "111111", "000000",
  "iloveyou", "admin", "administrator", "letmein", "welcome", "welc0me", "monkey", "dragon", "master",
  "sunshine", "princess",
  // keyboard rows and columns
  "qwerty", "qwerty123", "qwertyuiop", "asdfgh", "asdfghjkl", "zxcvbn", "zxcvbnm", "1q2w3e4r", "1qaz2wsx", "qazwsx",
  // the product's name
  "varnhelm",
  // Korean: password, love, hello
  "비밀번호", "사랑해", "안녕하세요",
]);

function isCommonWord(lower: string): boolean {
  if (COMMON_WORDS.has(lower)) return true;
  const lettersOnly = lower.replace(/[^a-z\uAC00-\uD7A3]/gu, "");
  if (COMMON_WORDS.has(lettersOnly)) return true;
  const length = [...lower].length;
  for (const word of COMMON_WORDS) {
    if (lower.startsWith(word) && length - [...word].length <= 6) return true;
  }
  return false;
}

export function isCommonPassword(password: string): boolean {
  const lower = password.toLowerCase();
  const chars = [...lower];
  if (chars.length > 0 && chars.every((c) => c === chars[0])) return true;
  if (lower !== "" && RUNS.some((run) => run.includes(lower))) return true;
  return isCommonWord(lower);
}

export function passwordStrength(password: string): Strength {
  if (isCommonPassword(password)) return { score: 0, common: true };
  const chars = [...password];
  const length = chars.length;
  const classes = [/\p{Ll}/u, /\p{Lu}/u, /\p{Nd}/u].filter((re) => chars.some((c) => re.test(c))).length +
    (chars.some((c) => !/[\p{Ll}\p{Lu}\p{Nd}]/u.test(c)) ? 1 : 0);
  let points = (length >= 8 ? 1 : 0) + (length >= 12 ? 1 : 0) + (length >= 16 ? 1 : 0) + (classes >= 3 ? 1 : 0);
  if (length < 12) points = Math.min(points, 1);
  return { score: Math.min(points, 4) as StrengthScore, common: false };
}
