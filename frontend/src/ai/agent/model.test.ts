import { maskParts } from "./model";

describe("maskParts", () => {
  // The masks as the redaction writes them, in both languages; near misses stay text.
  it.each([
    ["mysql -p[redacted:password] -h db", ["mysql -p", "[redacted:password]", " -h db"]],
    ["cat [가림:토큰]", ["cat ", "[가림:토큰]", ""]],
    ["ssh admin@[IP-2] [server-12]", ["ssh admin@", "[IP-2]", " ", "[server-12]", ""]],
    ["[mail-3] [메일-1] [서버-4]", ["", "[mail-3]", " ", "[메일-1]", " ", "[서버-4]", ""]],
    ["[IP-] [IP-x] [mail-12 echo [IP] [USER_1]", ["[IP-] [IP-x] [mail-12 echo [IP] [USER_1]"]],
    ["[redacted:pass\nword]", ["[redacted:pass\nword]"]],
  ])("%j", (text, parts) => {
    expect(maskParts(text)).toEqual(parts);
  });
});
