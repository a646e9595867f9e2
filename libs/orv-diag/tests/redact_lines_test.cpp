#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "orv_diag/redact.hpp"

namespace {

using orv_diag::redact::secrets;

// 1,000 bytes of hyphenated parts: the key=value rule gives up on it.
std::string long_token() {
  std::string token;
  for (int i = 0; i < 500; ++i) token += "a-";
  return token;
}

TEST(RedactLines, ALineThatCannotBeCheckedIsTheOnlyOneGivenUp) {
  std::string log = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nAAAA-BBBB\n"
                    "-----END OPENSSH PRIVATE KEY----- after the key\n";
  std::string want = "[omitted] after the key\n";
  std::size_t line = 0;
  while (log.size() < 1024 * 1024) {
    if (line == 9000) {
      log += "host " + long_token() + " is up\n";
      want += "[omitted]\n";
    }
    log += fmt::format("line {0} connect password=p{0} to db{0}\n", line);
    want += fmt::format("line {0} connect password=[omitted] to db{0}\n", line);
    ++line;
  }
  log += "last line token=abc";
  want += "last line token=[omitted]";
  const std::string got = secrets(log);
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes, want " << want.size();
  EXPECT_EQ(got.find("password=p"), std::string::npos);
}

TEST(RedactLines, UncheckableTextsOfOneLine) {
  const std::string token = long_token();
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {token, "[omitted]"},
      {token + "\n", "[omitted]\n"},
      {"\n" + token + "\n\n", "\n[omitted]\n\n"},
      {"secret=1\r\n" + token + "\r\nok\r\n", "secret=[omitted]\r\n[omitted]\r\nok\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets(c.text), c.want) << c.text.substr(0, 12);
}

}  // namespace
