/*
 * Checks how the raw error output of an external program becomes one short line fit to show. Each
 * row gives cleaned an error text and the secrets handed to the program, and compares the whole
 * result, so anything left over or cut too far fails the row.
 */
#include "orv_extpm/tool_message.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orv_extpm::tool_message::cleaned;

TEST(ToolMessage, KeepsTheFirstLineOfSubstanceWithoutSecretsOrTokens) {
  // Appears in no list of secrets, so its length and shape alone must get it hidden.
  const std::string token = "QmFzZTY0U2Vzc2lvbktleTEyMzQ1Njc4OTBhYmNkZWZnaGlqa2xtbm9w";
  struct Case {
    const char* what;
    std::string err;
    std::vector<std::string_view> secrets;
    std::string want;
  };
  // Where one secret contains another the longer one has to go first, or hunter2hunter2 would
  // leave two marks. The bound is 200 characters plus the ellipsis: 150 a, a blank and 49 b, or
  // one three-byte character and 199 x.
  const Case cases[] = {
      {"plain", "Invalid master password.\n", {}, "Invalid master password."},
      {"nothing", " \n\t\n", {}, ""},
      {"runtime and first-start notes skipped",
       "(node:41) [DEP0040] DeprecationWarning: The `punycode` module is deprecated.\n"
       "(Use `node --trace-deprecation ...` to show where the warning was created)\n"
       "Could not find data file, \"/tmp/x/data.json\"; creating it instead.\n"
       "Account suspended by owner\n  at main (bw.js:1)\n",
       {}, "Account suspended by owner"},
      {"handed values and option values go",
       "login for master-pw with 123456 failed: master-pw\n", {"master-pw", "123456", "ab"},
       "login for \u2026 with \u2026 failed: \u2026"},
      {"a longer secret goes whole", "bad pw hunter2hunter2", {"hunter2", "hunter2hunter2"}, "bad pw \u2026"},
      {"token-like runs go, paths and words stay",
       "session " + token + " expired for /usr/local/lib/node_modules/cli", {},
       "session \u2026 expired for /usr/local/lib/node_modules/cli"},
      {"the values of secret names go, however short",
       "request failed: token=ab12 BW_SESSION=x9 api_key='k1' user=root path=/tmp key=", {},
       "request failed: token=\u2026 BW_SESSION=\u2026 api_key='\u2026' user=root path=/tmp key="},
      {"escapes and controls", "\x1b[31mError:\x1b[0m\tvault\x07 gone\r", {}, "Error: vault gone"},
      {"invalid bytes replaced", "bad \xff byte", {}, "bad \uFFFD byte"},
      {"bounded", std::string(150, 'a') + " " + std::string(150, 'b'), {},
       std::string(150, 'a') + " " + std::string(49, 'b') + "\u2026"},
      {"bounded by characters, not bytes", std::string(300, 'x').replace(0, 3, "\xea\xb0\x80"), {},
       "\xea\xb0\x80" + std::string(199, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned(c.err, c.secrets), c.want) << c.what;
}

}  // namespace
