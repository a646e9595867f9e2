#include "../src/client_shell.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orv_guard::detail {
namespace {

struct Built {
  std::string_view text;
  bool builds;
};

// The words stand alone in any case, at either end of the text or anywhere
// between; a word that is part of a longer one, or follows a letter, a digit
// or an underscore, is none of them. A later EXECUTE may build where an
// earlier one does not.
TEST(ClientShell, StatementsBuiltAsTheyRunAreFoundByTheirStandingWords) {
  const Built cases[] = {
      {"PREPARE s FROM @q; EXECUTE s", true},
      {"prepare s from 'select 1'", true},
      {"Prepare `s` From @q", true},
      {"prepare s", false},
      {"prepared s from @q", false},
      {"unprepare s from @q", false},
      {"_prepare s from @q", false},
      {"prepare s fromage", false},
      {"EXECUTE 'drop table t'", true},
      {"execute format('truncate %I', t)", true},
      {"EXECUTE IMMEDIATE q", true},
      {"execute concat('a', 'b')", true},
      {"execute(q)", true},
      {"execute @q", true},
      {"execute $1", true},
      {"execute q", false},
      {"execute q; execute 'x'", true},
      {"executed 'x'", false},
      {"reexecute 'x'", false},
      {"9execute 'x'", false},
      {"\xc3\xa9" "execute 'x'", true},
      {"execute", false},
      {"select 1; execute q", false},
      {"DO $$ begin execute q; end $$", true},
      {"do begin execute q; end", true},
      {"Do begin execute q; end", true},
      {"done; execute q", false},
      {"redo; execute q", false},
      {"execute q; do", true},
      {"select 1 do", false},
      {"", false},
      {"e", false},
  };
  for (const Built& c : cases) EXPECT_EQ(builds_statements(c.text), c.builds) << c.text;
}

// COPY's PROGRAM runs only after TO or FROM, in any case, and as a word.
TEST(ClientShell, CopyProgramIsFoundAsAStandingWord) {
  struct Case {
    std::string_view text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"COPY t FROM PROGRAM 'crontab -r'", {"crontab -r"}},
      {"copy t to  Program 'gzip > /tmp/x'", {"gzip > /tmp/x"}},
      {"copy t to programs 'gzip'", {}},
      {"copy t to myprogram 'gzip'", {}},
      {"copy t with program 'gzip'", {}},
      {"copy t from program 'it''s'; copy u to program 'ls'", {"it's", "ls"}},
      {"program 'ls'", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_lines(Client::Psql, c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace orv_guard::detail
