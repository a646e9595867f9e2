#include "../src/sql_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::builtin::detail {
namespace {

using namespace std::string_view_literals;

// The marks one byte pair at a time, the last byte paired with a NUL.
std::size_t next_mark_by_pairs(std::string_view text, std::size_t from) {
  const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  for (std::size_t k = from; k < text.size(); ++k) {
    const char c = text[k];
    const char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (c == '#' || (c == '-' && next == '-') || (c == '/' && next == '*') || (c == '*' && next == '/') ||
        (quote(c) && quote(next))) {
      return k;
    }
  }
  return text.size();
}

// Texts of the marks' bytes and a few others, long and short, so that marks
// fall in every lane, across the edge of a block and at the last byte.
TEST(SqlText, MarksAreFoundAsPairByPair) {
  const std::string_view bytes = "#-/*\"'`a \n!\0"sv;
  std::mt19937 random(23);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 70, ' ');
    for (char& c : text) c = bytes[random() % (round % 2 == 0 ? bytes.size() : 4)];
    const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    ASSERT_EQ(next_mark(text, from), next_mark_by_pairs(text, from)) << text << " from " << from;
  }
}

// Where none of a long text's dashes, slashes and stars pair up, there is no
// mark; each pair is found wherever it is put.
TEST(SqlText, EachPairIsFoundInALongTextOfNearMarks) {
  const std::string plain = [] {
    std::string text;
    while (text.size() < 300) text += "ls -l /etc/x* -a \"x\" ";
    return text;
  }();
  EXPECT_EQ(next_mark(plain, 0), plain.size());
  for (const std::string_view pair : {"--", "/*", "*/", "#", "\"\"", "'`"}) {
    for (std::size_t at = 0; at + pair.size() <= plain.size(); at += 7) {
      std::string text = plain;
      text.replace(at, pair.size(), pair);
      ASSERT_EQ(next_mark(text, 0), next_mark_by_pairs(text, 0)) << text;
      ASSERT_LE(next_mark(text, 0), at) << text;
    }
  }
}

// Each SQL client as the program and as a word, at the start of a line and
// past another client and many commands; a client of no SQL has none, and a
// word a byte short, long or off of a name names nothing.
TEST(SqlText, TheDialectsAreThoseOfEveryClientTheLineNames) {
  const auto named = [](const std::string& line) { return named_clients(normalize::analyze(line).cmds); };
  std::string many;
  for (int k = 0; k < 40; ++k) many += "docker logs --tail 5 db" + std::to_string(k) + "; sysctl -a; ";
  const std::vector<std::vector<std::string>> dialects = {{"psql", "pgcli"}, {"mysql", "mycli", "mariadb"}, {"sqlite3"}};
  std::uint8_t every = 0;
  for (const std::vector<std::string>& names : dialects) {
    const std::uint8_t dialect = named(names.front() + " x").dialects;
    EXPECT_NE(dialect, 0) << names.front();
    EXPECT_EQ(every & dialect, 0) << names.front();
    every |= dialect;
    for (const std::string& name : names) {
      for (const std::string& line : {name + " x", "sudo -u app " + name + " x", "redis-cli ping; " + many + "docker exec db " + name}) {
        const NamedClients n = named(line);
        EXPECT_TRUE(n.any) << line;
        EXPECT_EQ(n.dialects, dialect) << line;
      }
      std::string capitals = name;
      for (char& c : capitals) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      for (const std::string& near : {name + "x", "x" + name, name.substr(0, name.size() - 1), name.substr(1), capitals}) {
        EXPECT_EQ(named(many + "echo " + near).dialects, 0) << near;
      }
    }
  }
  EXPECT_EQ(named("psql x; " + many + "mysql y; sqlite3 z").dialects, every);
  const NamedClients redis = named(many + "redis-cli ping");
  EXPECT_TRUE(redis.any);
  EXPECT_EQ(redis.dialects, 0);
  EXPECT_FALSE(named(many).any);
}

// A dialect's reading a byte at a time: the comments made blanks, quotes
// side by side dropped.
struct PlainDialect {
  bool nests, bare_dash, hash, executable;
};
std::string plain_reading(std::string_view t, PlainDialect d, bool& joins, bool& nested) {
  const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  const auto at = [&](std::size_t k, std::string_view pair) { return t.substr(k).starts_with(pair); };
  std::string out;
  bool statements = false;
  std::size_t k = 0;
  while (k < t.size()) {
    if (at(k, "/*")) {
      std::size_t p = k + 2;
      if (p < t.size() && t[p] == 'm') ++p;
      if (d.executable && p < t.size() && t[p] == '!') {
        for (++p; p < t.size() && t[p] >= '0' && t[p] <= '9';) ++p;
        statements = true;
        k = p;
      } else {
        std::size_t depth = 1;
        for (k += 2; depth > 0 && k < t.size();) {
          if (d.nests && at(k, "/*")) {
            ++depth;
            nested = true;
            k += 2;
          } else if (at(k, "*/")) {
            --depth;
            k += 2;
          } else {
            ++k;
          }
        }
      }
      out += ' ';
    } else if (statements && at(k, "*/")) {
      statements = false;
      k += 2;
      out += ' ';
    } else if ((at(k, "--") && (d.bare_dash || k + 2 >= t.size() || static_cast<unsigned char>(t[k + 2]) <= ' ' ||
                                t[k + 2] == '\x7f')) ||
               (d.hash && t[k] == '#')) {
      for (++k; k < t.size() && t[k] != '\n' && !quote(t[k]);) ++k;
      out += ' ';
    } else if (k + 1 < t.size() && quote(t[k]) && quote(t[k + 1])) {
      joins = true;
      k += 2;
    } else {
      out += t[k++];
    }
  }
  return out;
}

// PostgreSQL's, MySQL's and SQLite's readings a byte at a time, SQLite's only
// where a comment nests, each given once; none where nothing is read.
std::vector<std::string> plain_readings(std::string_view t, bool& joins) {
  joins = false;
  std::vector<std::string> out;
  bool nested = false;
  for (const PlainDialect d : {PlainDialect{true, true, false, false}, PlainDialect{false, false, true, true},
                               PlainDialect{false, true, false, false}}) {
    if (!d.nests && d.bare_dash && !nested) continue;
    std::string read = plain_reading(t, d, joins, nested);
    if (std::find(out.begin(), out.end(), read) == out.end()) out.push_back(std::move(read));
  }
  return out;
}

// Random texts of the marks' bytes, with every dialect asked, read as a byte
// at a time; every other one of slashes and stars alone, where comments nest
// and their pairs overlap ("/*/", "*/*").
TEST(SqlText, ReadingsAreTheTextReadAByteAtATime) {
  const std::string_view bytes = "/*a-#!m5'\"`a \n\x01"sv;
  std::mt19937 random(29);
  for (int round = 0; round < 40000; ++round) {
    std::string text(random() % (round % 4 < 2 ? 90 : 20), ' ');
    for (char& c : text) c = bytes[random() % (round % 2 == 0 ? bytes.size() : 3)];
    bool joins = false;
    const std::vector<std::string> readings = sql_readings(text, 0, joins);
    bool plain_joins = false;
    std::vector<std::string> plain = plain_readings(text, plain_joins);
    // Nothing is read where no comment opens and no quotes stand side by
    // side.
    const bool marked = [&] {
      for (std::size_t k = next_mark_by_pairs(text, 0); k < text.size(); k = next_mark_by_pairs(text, k + 1)) {
        if (text[k] != '*') return true;
      }
      return false;
    }();
    if (!marked) {
      plain.clear();
      plain_joins = false;
    }
    ASSERT_EQ(readings, plain) << text;
    ASSERT_EQ(joins, plain_joins) << text;
  }
}

// What a statement compares is data; a literal that may reach past its
// shell word, or that the shell assigns, is not blanked.
TEST(SqlText, CompareLiteralsAreBlankedOnlyWithinTheirWord) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> blanked;
  };
  const Case cases[] = {
      {"mysql -e \"select * from u where email like '%drop table%' limit 5\"",
       "mysql -e \"select * from u where email like '____________' limit 5\""},
      {"psql -c \"select 1 where a ilike 'it''s' and b = 'x'\"", "psql -c \"select 1 where a ilike '_____' and b = 'x'\""},
      {"mysql -e \"set @q = 'drop table t'; prepare s from @q; execute s\"", std::nullopt},
      {"psql -c \"select 1 where a <> 'drop' or a != 'x'\"", "psql -c \"select 1 where a <> '____' or a != '_'\""},
      {"q='drop table users'; mysql -e \"$q\"", std::nullopt},
      {"mysql --init-command='drop table x'", std::nullopt},
      {"mysql -e \"select 1 where a like '\" -e \"'; drop table t\"", std::nullopt},
      {"mysql -e \"select 1 where a like 'x;drop table t'\"", std::nullopt},
      {"psql -c \"select 'drop table x'\"", std::nullopt},
      {"mysql -e \"select 1 where unlike 'x'\"", std::nullopt},
  };
  for (const auto& [text, blanked] : cases) {
    EXPECT_EQ(compared_literals_blanked(text), blanked) << text;
  }
}

}  // namespace
}  // namespace orv_guard::builtin::detail
