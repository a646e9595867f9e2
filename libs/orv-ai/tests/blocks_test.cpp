#include "orv_ai/blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_ai/prompt.hpp"

namespace orv_ai::blocks {
namespace {

struct Want {
  std::string lang;
  std::string text;
  std::size_t lines;
};

void expect_blocks(std::string_view answer, bool keep_open, const std::vector<Want>& want) {
  const auto got = extract(answer, keep_open);
  ASSERT_EQ(got.size(), want.size()) << answer;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].index, i) << answer;
    EXPECT_EQ(got[i].lang, want[i].lang) << answer;
    EXPECT_EQ(got[i].text, want[i].text) << answer;
    EXPECT_EQ(got[i].lines, want[i].lines) << answer;
  }
}

TEST(Blocks, FencesOpenAndCloseByTheirCharacterAndLength) {
  const struct {
    std::string answer;
    std::vector<Want> want;
  } cases[] = {
      {"Run:\n```bash\nls -la\n```\nDone.", {{"bash", "ls -la", 1}}},
      {"```sh title\r\ndf -h\r\n\r\n```\r\n", {{"sh", "df -h", 1}}},
      {"````\na\n```\nb\n````", {{"", "a\n```\nb", 3}}},
      {"````\na\n`````\nafter", {{"", "a", 1}}},
      {"~~~\na\n```\nb\n~~~", {{"", "a\n```\nb", 3}}},
      {"```a`b\nx\n```", {}},                    // a backtick in the info string
      {"~~~a`b c\nx\n~~~", {{"a`b", "x", 1}}},  // a tilde fence may hold one
      {"    ```\nx\n```", {}},                     // four spaces: not a fence
      {"   ```\nx\n```", {{"", "x", 1}}},
      {"\t```\nx\n```", {}},
      {"```\n  x\n\n    y\n   \n\n```", {{"", "  x\n\n    y\n   ", 4}}},
      {"```\na\n``` not a close\n```", {{"", "a\n``` not a close", 2}}},
      {"```one\n1\n```\nbetween\n~~~two\n2\n~~~", {{"one", "1", 1}, {"two", "2", 1}}},
      {"```\n```", {{"", "", 0}}},
  };
  for (const auto& c : cases) expect_blocks(c.answer, false, c.want);
}

TEST(Blocks, ABlockLeftOpenIsKeptOnlyWhenAskedFor) {
  const std::string answer = "text\n```bash\nsystemctl restart nginx\nsudo ";
  expect_blocks(answer, true, {{"bash", "systemctl restart nginx\nsudo ", 2}});
  expect_blocks(answer, false, {});
}

TEST(Blocks, RedactionMarksAreFoundOnlyInTheirFullForm) {
  const std::pair<std::string_view, bool> cases[] = {
      {"mysql -p[redacted:password]", true}, {"ssh admin@[IP-2]", true},
      {"cat [가림:토큰]", true},             {"ping [서버-12]", true},
      {"mail [mail-3] [메일-1]", true},      {"scp [server-7]:/x .", true},
      {"[IP-]", false},                      {"[IP-x]", false},
      {"[mail-12", false},                   {"echo [IP]", false},
      {"[IP-1 ] [server-a1]", false},        {"[IP-x] then [IP-4]", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(has_redaction_mark(text), want) << text;
  EXPECT_TRUE(extract("```\nmysql -p[redacted:password]\n```", false).at(0).has_redaction_mark);
}

TEST(Blocks, JsonKeysComeInTheirFixedOrder) {
  const CommandBlock block = make(2, "sh", {"echo [IP-1]", "", ""});
  EXPECT_EQ(orv_core::json::to_ordered(block.to_json()),
            R"({"index":2,"lang":"sh","text":"echo [IP-1]","lines":1,"hasRedactionMark":true})");
}

TEST(ShellFromPrompt, TheFirstMatchingRuleDecides) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"user@host:~$ ", "bash"},  {"root@host:/# ", "bash"},  {"PS C:\\Users\\me> ", "PowerShell"},
      {"C:\\Users\\me>", "cmd"},  {"host% ", "zsh"},          {"\u276F ", "zsh"},
      {"\u279C  ~ ", "zsh"},      {"me@box ~>", "fish"},      {"me@box /srv>", "fish"},
      {"> ", std::nullopt},       {"", std::nullopt},         {" \t\u3000", std::nullopt},
      {"C:>", std::nullopt},      {"PS>", std::nullopt},      {"prompt", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(prompt::shell_from_prompt(line), want) << line;
}

}  // namespace
}  // namespace orv_ai::blocks
