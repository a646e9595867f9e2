// The tokenizer's words beside what bash and dash hand to a program, for
// harmless lines: printf shows each argument it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orv_core/spawn.hpp"
#include "orv_guard/tokenize.hpp"

namespace orv_guard::tokenize {
namespace {

// printf reuses its format for each argument, so every word comes back between angle brackets on a
// line of its own. A word must not itself hold ">", a newline and "<" in a row, or it would be
// split in two.
std::vector<std::string> shell_words(const std::string& shell, const std::string& line) {
  const auto run = orv_core::spawn::run_capture({shell, "-c", "printf '<%s>\\n' " + line},
                                                std::chrono::seconds(10), 1 << 16);
  EXPECT_TRUE(run.has_value());
  std::vector<std::string> words;
  // EXPECT_TRUE does not end the function, so a failed run must return before it is dereferenced.
  if (!run) return words;
  const std::string& out = run->out;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find(">\n<", at);
    // The last word has no "<" after it; its closing ">" and newline are the two bytes left off.
    const std::size_t stop = end == std::string::npos ? out.size() - 2 : end;
    words.push_back(out.substr(at + 1, stop - at - 1));
    // From "<a>\n<b c>\n", the first end is 2 and at becomes 4, the next "<".
    at = stop + 2;
  }
  return words;
}

std::vector<std::string> lex_words(const std::string& line) {
  Vars vars;
  std::vector<std::string> words;
  for (const Tok& tok : lex("printf '<%s>\\n' " + line, vars).tokens) {
    if (const W* w = tok.word()) words.push_back(w->text);
  }
  // Drops printf and its format, which the shell's output does not show either.
  words.erase(words.begin(), words.begin() + 2);
  return words;
}

TEST(LexBesideShells, HarmlessLinesGiveTheWordsTheShellPasses) {
  const char* lines[] = {
      "a 'b c' \"d e\"",
      "'a'\"b\"c\\ d",
      "\"x\\\"y\" \"\\$HOMEx\" \"a\\\\b\" 'a\\b'",
      "\"back\\qslash\"",
      "a\\\nb",
      "$'\\x41\\101\\tB' $'it\\'s'",
      "\"$'no'\"",
      "x#y",
      "\"\" ''",
  };
  for (const char* line : lines) {
    const std::vector<std::string> ours = lex_words(line);
    // "$'no'" inside double quotes goes to dash too, since only a line that begins with $' is
    // skipped.
    for (const char* shell : {"/bin/bash", "/bin/dash"}) {
      // dash has no $'...' quoting; it stays bash's alone.
      if (std::string_view(shell) == "/bin/dash" && std::string_view(line).find("$'") == 0) continue;
      EXPECT_EQ(ours, shell_words(shell, line)) << shell << ": " << line;
    }
  }
}

}  // namespace
}  // namespace orv_guard::tokenize
