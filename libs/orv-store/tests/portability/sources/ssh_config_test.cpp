/*
 * Tests the ssh config reader on two levels: read_config, whose Config lists aliases and resolves
 * the options of one alias, and parse, which turns the same text into servers, accounts and
 * warnings. Where possible the expected answer is computed rather than written down: resolution is
 * compared with the installed ssh, and pattern matching with a simple matcher kept in this test.
 * Cases with Include files are laid out in a scratch home; the others pass their text directly
 * with a folder that need not exist. Tables, fixed-seed random input and very large inputs cover
 * conversion, matching, order and running time.
 */
#include "orv_store/portability/sources/ssh_config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>

#include "orv_store/text.hpp"
#include "portability/sources/testing.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources::ssh_config {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

// Looks the name up by user id, not in the environment, and ssh's default user is compared with
// it. The text is copied into a string because getpwuid returns storage that a later call may
// overwrite. Without an entry the result is empty.
std::string local_name() {
  const struct passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "";
}

// Changes ASCII letters only, by adding 32 ('A' is 65, 'a' is 97), whatever the locale; other
// bytes stay as they are.
std::string lower(std::string s) {
  for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return s;
}

// A configuration laid out in a scratch home: "config" is the chosen file
// in .ssh, other names are written beside it (or where their path says).
using Files = std::map<std::string, std::string>;

// Owns the scratch folder for as long as it lives. A Config has to be complete once read returns,
// since some tests read through a temporary Home and look at the result after the folder's owner
// is gone.
struct Home {
  test_support::ScratchDir dir{"sshcfg"};
  // "{home}" in a name or text stands for the scratch home.
  explicit Home(const std::map<std::string, std::string>& files) {
    fs::create_directories(dir / ".ssh");
    // Replaces every "{home}", 6 characters long, searching from the start each time. This ends
    // because the scratch path doesn't contain the marker itself.
    auto placed = [&](std::string t) {
      for (auto at = t.find("{home}"); at != std::string::npos; at = t.find("{home}")) t.replace(at, 6, dir.path().string());
      return t;
    };
    for (const auto& [name, text] : files) {
      const std::string path = placed(name);
      // The path is tested after the marker is filled in, so "{home}/abs/a.conf" is absolute and
      // lands beside .ssh, while "conf.d/a" lands inside it.
      test_support::write_file(path.starts_with("/") ? fs::path(path) : dir / ".ssh" / path, placed(text));
    }
  }
  fs::path config() const { return dir / ".ssh" / "config"; }
  // Passes the folder that relative Include paths start from and the home that "~" stands for, so
  // the user's real configuration stays out of the test.
  Config read() const {
    return read_config(test_support::read_file(config()), dir / ".ssh", dir.path());
  }
  // The same inputs as read, taken all the way to servers and warnings.
  ParsedSource parsed() const {
    return parse(test_support::read_file(config()), dir / ".ssh", dir.path());
  }
};

// Asks the installed ssh which options it would use, without connecting. HOME leads "~" to the
// scratch home, and -F names the config to read. A multimap is needed because keys such as
// identityfile come several times. Error output is discarded, so a failure shows as an empty
// result, which the caller checks.
std::multimap<std::string, std::string> ssh_g(const Home& home, const std::string& alias) {
  std::multimap<std::string, std::string> out;
  std::istringstream lines(output_of("HOME=" + sh(home.dir.path()) + " ssh -F " + sh(home.config()) +
                                     " -o CanonicalizeHostname=no -G " + sh(alias) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    // Splits at the first space, so a value with spaces stays whole: "proxycommand nc %h 22" gives
    // the value "nc %h 22".
    if (space != std::string::npos) out.emplace(line.substr(0, space), line.substr(space + 1));
  }
  return out;
}

// Equal keys in a multimap keep the order they were added in, so the result follows ssh's output.
// A missing key gives an empty list, which the ProxyJump check relies on.
std::vector<std::string> values(const std::multimap<std::string, std::string>& m, const std::string& key) {
  std::vector<std::string> out;
  for (auto [it, end] = m.equal_range(key); it != end; ++it) out.push_back(it->second);
  return out;
}

// The first argument of a raw option value. Absent options and values without a word both give
// nullopt, so callers can add the default with value_or.
std::optional<std::string> word(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  auto words = split_args(*raw);
  return words.empty() ? std::nullopt : std::optional(words[0]);
}

// Holds no expected values: they come from ssh when the row is run.
struct OracleRow {
  const char* what;
  std::map<std::string, std::string> files;
  std::vector<std::string> aliases;
};

// What we resolve for each alias against what OpenSSH itself resolves, before
// any expansion of ours (ssh -G prints IdentityFile and ProxyCommand as
// written and HostName lower-cased).
TEST(SshConfigText, ResolvesAsOpenSshDoes) {
  // In the glob row conf.d/a is read before conf.d/b, so web gets port 2001, and "*" doesn't match
  // .hidden. An Include inside "Host web" applies to web alone, so zzz keeps port 22 although inc
  // gives it port 1. Options before the first Host hold for all hosts and, being first, win: web1
  // logs in as root, not alice.
  const OracleRow rows[] = {
      {"host lists", {{"config", "Host web1 web2\n  User u1\n  Port 2201\nHost web2\n  User u2\n"}}, {"web1", "web2"}},
      {"negated pattern",
       {{"config", "Host * !bastion\n  User deploy\nHost bastion web\n  HostName %h.Example.org\n"}},
       {"bastion", "web"}},
      {"first value wins", {{"config", "Host web\n  Port 2222\n  Port 3333\nHost *\n  Port 4444\n"}}, {"web"}},
      {"options before the first Host", {{"config", "User root\nHost web1\n  User alice\n"}}, {"web1"}},
      {"separators", {{"config", "HOST=web1\n  Port = 2022\nhost web2 # a comment\n  user=bob\n"}}, {"web1", "web2"}},
      {"jump chain", {{"config", "Host web\n  ProxyJump a,admin@b:2200\n"}}, {"web"}},
      {"proxy command with a hash",
       {{"config", "Host web\n  ProxyCommand ssh -W %h:%p jump#1\nHost db\n  ProxyCommand \"nc %h 22\"\n"}},
       {"web", "db"}},
      {"identity files",
       {{"config", "Host web\n  IdentityFile ~/.ssh/one\n  IdentityFile /keys/%h_two\nHost *\n  IdentityFile three\n"}},
       {"web"}},
      {"none in any case", {{"config", "Host web\n  ProxyJump NONE\nHost *\n  ProxyJump b\n"}}, {"web"}},
      {"quoted host name beside a plain one", {{"config", "Host \"web one\" web2\n  Port 2300\n"}}, {"web2"}},
      {"relative include in glob order",
       {{"config", "Include conf.d/*\nHost web\n  User x\n"},
        {"conf.d/b", "Host web\n  Port 2002\n"},
        {"conf.d/a", "Host web\n  Port 2001\n  User from-a\n"},
        {"conf.d/.hidden", "Host web\n  Port 9999\n"}},
       {"web"}},
      {"include by tilde", {{"config", "Include ~/.ssh/extra\n"}, {"extra", "Host web\n  Port 2100\n"}}, {"web"}},
      {"absolute include", {{"config", "Include {home}/abs/*.conf\n"}, {"{home}/abs/a.conf", "Host web\n  Port 2400\n"}}, {"web"}},
      {"include inside a host block",
       {{"config", "Host web\n  Include inc\n  Port 2222\nHost db\n  Port 2300\n"},
        {"inc", "User carol\nHost zzz\n  Port 1\n"}},
       {"web", "db", "zzz"}},
      {"nested includes",
       {{"config", "Include one\n"},
        {"one", "Include two\n"},
        {"two", "Include three\n"},
        {"three", "Host deep\n  Port 2003\n"}},
       {"deep"}},
      {"match that does not apply",
       {{"config", "Match host nomatch\n  Port 1\nMatch exec false\n  User m\nHost web\n  Port 2\n  User w\n"}},
       {"web"}},
      {"match user that does not apply", {{"config", "Match user nobody-here\n  Port 1\nHost web\n"}}, {"web"}},
  };
  for (const OracleRow& row : rows) {
    SCOPED_TRACE(row.what);
    const Home home(row.files);
    const Config config = home.read();
    for (const std::string& alias : row.aliases) {
      SCOPED_TRACE(alias);
      const auto theirs = ssh_g(home, alias);
      // Stops here when ssh is missing or refuses the config; otherwise every comparison below
      // would fail with a less clear message.
      ASSERT_FALSE(theirs.empty()) << "ssh -G gave nothing";
      const Resolved r = config.resolve(alias);
      // resolve returns values as written, so the test fills in the default and %h itself. For
      // bastion, "%h.Example.org" becomes "bastion.Example.org", and lower makes it the form that
      // ssh prints.
      std::string host = word(r.first("hostname")).value_or(alias);
      for (auto at = host.find("%h"); at != std::string::npos; at = host.find("%h")) host.replace(at, 2, alias);
      EXPECT_EQ(values(theirs, "hostname"), std::vector{lower(host)});
      EXPECT_EQ(values(theirs, "port"), std::vector{word(r.first("port")).value_or("22")});
      EXPECT_EQ(values(theirs, "user"), std::vector{word(r.first("user")).value_or(local_name())});
      std::vector<std::string> ids;
      // The dereference needs a value on every IdentityFile line in the table; an empty one would
      // have no word.
      for (const auto raw : r.all("identityfile")) ids.push_back(*word(raw));
      // Without a configured key ssh -G prints its built-in list of default files, which has no
      // counterpart on our side.
      if (!ids.empty()) {
        EXPECT_EQ(values(theirs, "identityfile"), ids);
      }
      const auto jump = word(r.first("proxyjump"));
      // "none" still counts as the first value: with NONE for web and b under "Host *", the result
      // must be no jump at all, not b. ssh prints no proxyjump line then, hence the empty list.
      const bool jump_none = jump && lower(*jump) == "none";
      EXPECT_EQ(values(theirs, "proxyjump"),
                jump && !jump_none ? std::vector{*jump} : std::vector<std::string>{});
      if (const auto command = r.first("proxycommand")) {
        // Pinned: OpenSSH keeps a command's enclosing quotes (its shell then
        // reads the whole command as one word); we take what they enclose.
        std::vector<std::string> commands;
        for (const std::string& c : values(theirs, "proxycommand")) commands.push_back(command_value(c));
        EXPECT_EQ(commands, std::vector{command_value(*command)});
      }
    }
  }
}

// Aliases are the plain names of Host lines: "*.x" and "web*" are patterns, "!bad" is a negation,
// and the second web2 adds nothing. The Match block between them doesn't stop the search, so tail
// is found.
TEST(SshConfigText, FindsAliasesAndKeepsQuotedNamesWhole) {
  const Home home(Files{{"config", "Host \"web one\" web2 web2 *.x !bad\nHost web* db\nMatch all\nHost tail\n"}});
  EXPECT_EQ(home.read().aliases, (std::vector<std::string>{"web one", "web2", "db", "tail"}));
}

TEST(SshConfigText, StopsIncludeLoopsDepthAndCount) {
  English en;
  {
    // config includes a, a includes b, and b includes a again. That last step is the loop: it is
    // reported with the path of a, and a is not read twice, so from-a appears once.
    const Home home(Files{{"config", "Include a\n"}, {"a", "Host from-a\nInclude b\n"}, {"b", "Include a\n"}});
    const Config c = home.read();
    EXPECT_EQ(c.warnings, std::vector<std::string>{"Skipped an Include loop: " + (home.dir / ".ssh/a").string()});
    EXPECT_EQ(c.aliases, std::vector<std::string>{"from-a"});
  }
  {
    std::map<std::string, std::string> files{{"config", "Include l1\n"}};
    for (int i = 1; i <= 10; ++i) {
      // File l1 is the first level and each file includes the next, so l8 is the deepest one read
      // and level8 the last alias. The Include of l9 gives the warning, and nothing beyond it is
      // reached.
      files["l" + std::to_string(i)] = "Host level" + std::to_string(i) + "\nInclude l" + std::to_string(i + 1) + "\n";
    }
    const Config c = Home(files).read();
    EXPECT_EQ(c.warnings, std::vector<std::string>{"Include goes deeper than 8 levels, so it was not followed further."});
    EXPECT_EQ(c.aliases.size(), 8u);
    EXPECT_EQ(c.aliases.back(), "level8");
  }
  {
    std::map<std::string, std::string> files{{"config", "Include many/*\nHost after\n"}};
    // Counting from 1000 gives all names four digits, so their sorted order is their numeric
    // order. With 200 files let in, f1000 to f1199, the last name is h1199.
    for (int i = 0; i < 250; ++i) files["many/f" + std::to_string(1000 + i)] = "Host h" + std::to_string(1000 + i) + "\n";
    const Config c = Home(files).read();
    EXPECT_EQ(c.warnings, std::vector<std::string>{"Too many Include files, so some were skipped."});
    EXPECT_EQ(c.aliases.size(), 200u);
    EXPECT_EQ(c.aliases.back(), "h1199");
  }
}

TEST(SshConfigText, RunsNothingAndOpensOnlyRegularFiles) {
  English en;
  // If the Match condition were run it would create MARKER; the two checks below look for it in
  // .ssh and in the scratch home.
  const Home home(Files{{"config", "Match exec \"touch MARKER\"\n  Port 1\nInclude fifo\nHost web\n"}});
  // Opening a FIFO for reading waits for a writer, and there is none, so a reader that opened it
  // would hang the test.
  ASSERT_EQ(::mkfifo((home.dir / ".ssh/fifo").c_str(), 0600), 0);
  const Config c = home.read();  // a FIFO is no regular file: not opened, so nothing waits
  EXPECT_FALSE(fs::exists(home.dir / ".ssh/MARKER"));
  EXPECT_FALSE(fs::exists(home.dir / "MARKER"));
  // This is the whole list, so passing over the FIFO adds no warning of its own.
  EXPECT_EQ(c.warnings, std::vector<std::string>{"Skipped 1 Match block because their conditions are not evaluated."});
  EXPECT_EQ(c.aliases, std::vector<std::string>{"web"});
}

// The matcher the compiled patterns replaced: it remembers the last star and
// retries from there. Their answers are held to it.
bool backtracking_match(std::string_view pattern, std::string_view text) {
  // Patterns without a wildcard are compared byte by byte, without decoding. So "\xfe" doesn't
  // match the text "\xff", while "x*\xff" does match "x\xfe", because both bytes decode to the
  // replacement character.
  if (pattern.find_first_of("*?") == std::string_view::npos) return pattern == text;
  // Both sides become code points, so that "?" takes one whole character even when it is several
  // bytes long, such as "\xc3\xa9".
  std::u32string p, s;
  for (std::size_t i = 0; i < pattern.size();) p += orv_store::text::decode_next(pattern, i);
  for (std::size_t i = 0; i < text.size();) s += orv_store::text::decode_next(text, i);
  std::size_t pi = 0, si = 0;
  // star is the place of the last "*" in the pattern, or npos before there is one; mark is where
  // in the text the part after that star was last tried.
  std::size_t star = std::u32string::npos, mark = 0;
  while (si < s.size()) {
    // A "*" in the pattern is kept out of the literal comparison, so it stays a wildcard even when
    // the text has a "*" at the same place.
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == s[si]))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == U'*') {
      // The star first takes no characters at all; the branch below lets it take more when the
      // rest doesn't fit.
      star = pi++;
      mark = si;
    } else if (star != std::u32string::npos) {
      // Gives the star one more character and starts again behind it. For "*ab" on "aab", the b
      // fails against the second a, so mark moves to 1 and "ab" then fits. Going back to the last
      // star is enough, since an earlier one couldn't make more fit.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // The text is used up and trailing stars are skipped, so whatever is left of the pattern has
  // nothing to match.
  return pi == p.size();
}

// Words made of a few characters, so that patterns and texts meet often;
// "\xff" and "\xfe" are both a replacement character to the matcher.
std::string random_word(std::mt19937& rng, std::span<const std::string_view> alphabet, std::size_t max) {
  // Picks 0 to max entries, counted in characters rather than bytes, as an entry may have two
  // bytes. Plain remainders of mt19937 give the same words on every platform, which the library's
  // distributions don't promise.
  std::string out;
  for (std::size_t n = rng() % (max + 1); n > 0; --n) out += alphabet[rng() % alphabet.size()];
  return out;
}

TEST(SshConfigPatterns, MatchAsTheBacktrackingMatcherDid) {
  // Includes the empty pattern, runs of stars, characters of several bytes and invalid bytes. Each
  // is tried on every text below, so cases that must not match are covered as well.
  const char* patterns[] = {"",          "*",      "**",        "?",         "??",     "*?",       "?*",
                            "a",         "a*",     "*a",        "*a*",       "a*b",    "a*b*c",    "a?c",
                            "*.example", "web-??", "w*b*",      "*ab*ab*",   "a**b",   "\xc3\xa9*", "?\xed\x95\x9c",
                            "*\xff*",    "\xfe",   "x*\xff",    "ab*ba",     "*aab",   "a*a*a*a*b", "*?*?*"};
  const char* texts[] = {"",       "a",        "b",        "ab",           "abc",      "aXbYbZc", "web-01",
                         "web-1",  "h.example", ".example", "\xc3\xa9\xc3\xa9", "a\xed\x95\x9c", "\xff",    "\xfe",
                         "x\xfe",  "abba",     "aba",      "aaab",         "aaaaaaab", "aaaaaaa", "aab"};
  for (const char* p : patterns) {
    for (const char* t : texts) EXPECT_EQ(glob_match(p, t), backtracking_match(p, t)) << p << " ~ " << t;
  }
  // The seed is fixed, so a failure comes back on the next run with the same pair.
  std::mt19937 rng(75);
  // "*" and "a" are listed twice and so come up twice as often, which makes patterns with several
  // stars over repeated letters common. Those are the ones that need retrying.
  const std::string_view pattern_chars[] = {"a", "b", "*", "?", "\xc3\xa9", "\xff", "*", "a"};
  const std::string_view text_chars[] = {"a", "b", "\xc3\xa9", "\xff", "\xfe", "a"};
  for (int i = 0; i < 50000; ++i) {
    const std::string p = random_word(rng, pattern_chars, 8);
    const std::string t = random_word(rng, text_chars, 10);
    // ASSERT stops at the first difference, as a broken matcher could otherwise print thousands.
    ASSERT_EQ(glob_match(p, t), backtracking_match(p, t)) << p << " ~ " << t;
  }
}

// Random Host lines of plain, wildcard and negated words, each block with its
// own Port: the ports an alias gets name the blocks the index found for it,
// against every block tried one by one.
TEST(SshConfigPatterns, IndexFindsWhatTryingEveryBlockFinds) {
  std::mt19937 rng(78);
  const std::string_view chars[] = {"a", "b", "a", "*", "?", "\xc3\xa9"};
  // Starts with the empty word and appends three longer ones for each word reached, so short words
  // come first. Up to five characters that is 1+3+9+27+81+243 = 364 words, and 36 of six
  // characters fill the list to 400.
  std::vector<std::string> probes{""};
  for (std::size_t i = 0; i < probes.size() && probes.size() < 400; ++i) {
    for (const char* c : {"a", "b", "\xc3\xa9"}) probes.push_back(probes[i] + c);
  }
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::vector<std::vector<std::string>> blocks;
    for (std::size_t b = rng() % 8 + 1; b > 0; --b) {
      std::vector<std::string> words;
      for (std::size_t w = rng() % 4 + 1; w > 0; --w) {
        std::string word = random_word(rng, chars, 4);
        // An empty word would vanish from the Host line, or leave a bare "!", and the text would
        // no longer say what blocks holds.
        if (word.empty()) word = "*";
        // About one word in four is negated, so some blocks have nothing but negations; these must
        // match no alias.
        words.push_back(rng() % 4 == 0 ? "!" + word : word);
      }
      text += "Host";
      for (const auto& w : words) text += " " + w;
      // The port is the block's number counted from 1, set before the block is added, so a list of
      // ports names the blocks that applied.
      text += "\n  Port " + std::to_string(blocks.size() + 1) + "\n";
      blocks.push_back(std::move(words));
    }
    const Config config = read_config(text, "/nonexistent", std::nullopt);
    for (const std::string& alias : probes) {
      std::vector<std::string> expected;
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        // A block applies when at least one plain word matches and no negated word does, wherever
        // on the line the negation stands. For "a* !ab", the alias aa gets the port and ab
        // doesn't.
        bool positive = false, vetoed = false;
        for (std::string_view w : blocks[b]) {
          if (w.starts_with('!')) {
            vetoed = vetoed || backtracking_match(w.substr(1), alias);
          } else {
            positive = positive || backtracking_match(w, alias);
          }
        }
        if (positive && !vetoed) expected.push_back(std::to_string(b + 1));
      }
      // Asks for all ports, not just the first, because the first alone would hide a block wrongly
      // found or missed further down. The Resolved is a temporary, so what got holds has to stay
      // valid through config.
      const auto got = config.resolve(alias).all("port");
      ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()), expected) << text << "alias " << alias;
    }
  }
}

TEST(SshConfigPatterns, SkipsHostWordsOverOpenSshsPatternLimit) {
  English en;
  // The two lengths sit around the limit of 1022 bytes: 1021 letters and a star just fit, 1022
  // letters and a star are one too many. The same 1022 letters alone, or behind a "!", still fit,
  // since the "!" isn't counted.
  const std::string a1021(1021, 'a'), a1022(1022, 'a');
  // The limit holds for the pattern after a "!", and for plain names too.
  const Config c = read_config("Host " + a1021 + "*\n  Port 2\nHost " + a1022 + "*\n  Port 3\nHost * !" + a1022 +
                                   "\n  User u\nHost * !" + a1022 + "*\n  User v\nHost " + a1022 + " " + a1022 +
                                   "b\n",
                               "/nonexistent", std::nullopt);
  const std::string skipped = "Skipped a Host pattern longer than 1022 bytes: ";
  // Warnings show the first 40 characters of the word and an ellipsis. A "!" takes one of the 40,
  // so 39 letters follow it.
  const std::string start = std::string(40, 'a') + "\u2026";
  EXPECT_EQ(c.warnings,
            (std::vector<std::string>{skipped + start, skipped + "!" + start.substr(1), skipped + start}));
  EXPECT_EQ(c.aliases, std::vector<std::string>{a1022});
  // Port 2 comes from the pattern that fits. User u is absent because the negation that fits
  // excludes this alias, and user v is present because the negation that is too long was dropped,
  // leaving "Host *".
  const Resolved r = c.resolve(a1022);
  EXPECT_EQ(r.all("port"), std::vector<std::string_view>{"2"});
  EXPECT_EQ(r.all("user"), std::vector<std::string_view>{"v"});
}

// Shapes that kept the backtracking matcher busy for minutes: long patterns
// it retried at every place of long aliases, and every alias tried against
// every pattern block.
TEST(SshConfigPatterns, LongAndManyPatternsStayCheap) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Host " + std::string(1000, 'a') + std::to_string(1000 + i) + "\n";
  // These patterns fit the long names above up to the "b" and then fail, so a matcher that retries
  // would compare the long run again from every starting place.
  for (int i = 0; i < 300; ++i) text += "Host *" + std::string(1000, 'a') + "b" + std::to_string(i) + "\n  Port 2\n";
  for (int i = 0; i < 10000; ++i) text += "Host h" + std::to_string(i) + ".z" + std::to_string(i % 100) + "\n";
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    // Three shapes take turns: a fixed start, a fixed middle and a fixed end. An alias gets its
    // User from the first block that matches: h2.z2 passes "h0.*" and "*1.z*" and takes u2 from
    // "*.z2".
    text += (i % 3 == 0 ? "Host h" + n + ".*" : i % 3 == 1 ? "Host *" + n + ".z*" : "Host *.z" + std::to_string(i % 100)) +
            "\n  User u" + n + "\n";
  }
  // steady_clock doesn't jump when the system time is set, so the measured span can't go wrong
  // that way.
  const auto start = std::chrono::steady_clock::now();
  const ParsedSource r = parse(text, "/nonexistent", std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(server_list(r).size(), 10000u);  // the long names are refused as names, after matching
  EXPECT_EQ(line_of(r, *server_named(r, "h1.z1")), "h1.z1 h1.z1:22 u=u1");
  EXPECT_EQ(line_of(r, *server_named(r, "h2.z2")), "h2.z2 h2.z2:22 u=u2");
  EXPECT_EQ(line_of(r, *server_named(r, "h3.z3")), "h3.z3 h3.z3:22 u=u3");
  EXPECT_EQ(line_of(r, *server_named(r, "h98.z98")), "h98.z98 h98.z98:22 u=u98");
  // A wide limit: it separates work that grows with names times patterns from work that doesn't,
  // and leaves room for a slow machine.
  EXPECT_LT(seconds, 30.0);
}

// An empty expanded means the value holds a token that can't be filled in; the conversion table
// shows what follows then: the key is left out with a warning.
struct TokenRow {
  const char* value;
  std::optional<std::string> expanded;  // "~" stands for the home folder
};

TEST(SshConfigText, ExpandsIdentityTokensInOnePass) {
  // Each token gets a different value, so a mix-up shows: %h is web1.example, %p 2222, %r admin,
  // %u me and %d /home/me.
  const TokenContext context{"web1.example", 2222, std::string("admin"), LocalUser{"me", "/home/me"}};
  const TokenContext no_user{"h", 22, std::nullopt, LocalUser{"me", "/home/me"}};
  // One pass means that what a token produced isn't read again: "%%h" gives "%h", not the host
  // name. "~" counts when it stands alone or before a slash, so "~other/key" stays as written. An
  // unknown token and a single "%" at the end both refuse the whole value.
  const TokenRow rows[] = {
      {"~/.ssh/%h_key", "/home/me/.ssh/web1.example_key"},
      {"~/.ssh/%%h", "/home/me/.ssh/%h"},
      {"%d/k/%u-%r-%p", "/home/me/k/me-admin-2222"},
      {"100%%", "100%"},
      {"~", "/home/me"},
      {"~other/key", "~other/key"},
      {"relative/%h", "relative/web1.example"},
      {"%x_key", std::nullopt},
      {"key%", std::nullopt},
  };
  for (const TokenRow& row : rows) {
    EXPECT_EQ(expand_identity(row.value, context), row.expanded) << row.value;
  }
  EXPECT_EQ(expand_identity("%r", no_user), "me");  // OpenSSH's remote user defaults to the local one
}

// Servers, warnings and keys are compared in full and in order, so a row also states that nothing
// else comes out.
struct ConvertRow {
  const char* config;
  std::vector<std::string> servers;
  std::vector<std::string> warnings;
  std::vector<std::string> keys = {};  // "server user path" per account
};

TEST(SshConfigServers, ConvertsHostsByTable) {
  English en;
  // A jump list is read from the near end: for "a,,b" the empty item is skipped, web goes through
  // b and b through a. Jump hosts differing only in case share one new server, and an ssh -W
  // command counts as a jump too. If a and b name each other, a loses its jump and b keeps its
  // own. "LocalCommand none" is a first value, so the later "echo hi" doesn't count, whereas
  // IdentityFile adds up and "none" merely drops out of the list.
  const ConvertRow rows[] = {
      {"Host web1\n  HostName %h-prod\n  User deploy\n  Port 0\nHost web2\n", {"web1 web1-prod:22 u=deploy", "web2 web2:22"},
       {"web1: the port value is not valid, so 22 was used."}},
      {"Host web\n  LocalCommand none\n  LocalCommand echo hi\n  RemoteCommand top\n",
       {"web web:22 notes=\"[Imported from ssh config] RemoteCommand: top\""},
       {"web: the RemoteCommand command is not run; it was kept as a note only."}},
      {"Host web\n  LocalCommand echo a\n  RemoteCommand b\n",
       {"web web:22 notes=\"[Imported from ssh config] LocalCommand: echo a\\nRemoteCommand: b\""},
       {"web: the LocalCommand command is not run; it was kept as a note only.",
        "web: the RemoteCommand command is not run; it was kept as a note only."}},
      {"Host web\n  User ops\n  IdentityFile /k/one\n  IdentityFile NONE\n  IdentityFile \"/k/t w o\"\nHost db\n  IdentityFile none\n",
       {"web web:22 u=ops auth=key", "db db:22"}, {}, {"web ops /k/one", "web ops /k/t w o"}},
      {"Host web\n  IdentityFile /k/%x\n", {"web web:22"},
       {"web: skipped IdentityFile \"/k/%x\" because it holds a token that can't be expanded."}},
      {"Host web\n  ProxyJump bastion\nHost bastion\n  HostName 10.0.0.1\n", {"web web:22 via=bastion", "bastion 10.0.0.1:22"}, {}},
      {"Host web\n  ProxyJump admin@Bastion:2222\nHost db\n  ProxyJump admin@bastion:2222\n",
       {"web web:22 via=Bastion", "db db:22 via=Bastion", "Bastion Bastion:2222 u=admin"}, {}},
      {"Host web\n  ProxyJump a,,b\n", {"web web:22 via=b", "a a:22", "b b:22 via=a"}, {}},
      {"Host web\n  ProxyJump a,host:bad\n", {"web web:22", "a a:22"},
       {"web: couldn't understand the jump host \"host:bad\", so it was imported without a jump host."}},
      {"Host web\n  ProxyJump None\n  ProxyCommand ssh -q -W %h:%p -l admin -p 2200 bastion\n",
       {"web web:22 via=bastion", "bastion bastion:2200 u=admin"}, {}},
      {"Host web\n  ProxyCommand C:/Windows/System32/OpenSSH/ssh.exe -W %h:%p jump\n", {"web web:22 via=jump", "jump jump:22"}, {}},
      {"Host web\n  ProxyCommand nc %h %p\nHost db\n  ProxyCommand NONE\n",
       {"web web:22 proxy={\"command\":\"nc %h %p\"}", "db db:22"},
       {"web: ProxyCommand was imported but not run. Review the command in Edit server, then allow it to run."}},
      {"Host web\n  LocalForward 8080 db:5432\n  LocalForward *:8081 db 5432\n  RemoteForward localhost:9000 localhost:22\n"
       "  LocalForward localhost:8082 db:1\n  DynamicForward 1080 extra\n  LocalForward 8083\n  LocalForward 0 db:1\n",
       {"web web:22"
        " fwd={\"kind\":\"local\",\"bindPort\":8080,\"targetHost\":\"db\",\"targetPort\":5432}"
        " fwd={\"kind\":\"local\",\"bindPort\":8081,\"targetHost\":\"db\",\"targetPort\":5432}"
        " fwd={\"kind\":\"local\",\"bindHost\":\"localhost\",\"bindPort\":8082,\"targetHost\":\"db\",\"targetPort\":1}"
        " fwd={\"kind\":\"remote\",\"bindPort\":9000,\"targetHost\":\"localhost\",\"targetPort\":22}"
        " fwd={\"kind\":\"dynamic\",\"bindPort\":1080}"},
       {"web: couldn't understand the target of the local rule \"8083\".",
        "web: couldn't understand the local rule \"0 db:1\".",
        "web: a forwarded port that was open to other computers now opens on this computer only. If needed, change it in Edit server."}},
      {"Host web\n  GatewayPorts yes\n", {"web web:22"}, {}},
      {"Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n", {"a a:22", "b b:22 via=a"},
       {"a: The jump hosts go through each other, which creates a loop. Imported without a jump host."}},
      {"Host self\n  ProxyJump self\n", {"self self:22"}, {}},
      // Aliases of one Host line told apart by a negation, a pattern and a
      // later block of their own.
      {"Host a b cc dd ee\n  HostName %h.lan\nHost * !b\n  User u\nHost c*\n  Port 2\nHost a\n  Port 3\n",
       {"a a.lan:3 u=u", "b b.lan:22", "cc cc.lan:2 u=u", "dd dd.lan:22 u=u", "ee ee.lan:22 u=u"}, {}},
      // A quote left open: OpenSSH refuses the line; the value is kept as written.
      {"Host web\n  Port 22\"\n  User a\"b\n  IdentityFile /k/a\"b c\n  GatewayPorts \"yes\n",
       {"web web:22 u=a\"b auth=key"},
       {"web: the Port value 22\" has a double quote without its pair; it was read as written.",
        "web: the port value is not valid, so 22 was used.",
        "web: the User value a\"b has a double quote without its pair; it was read as written.",
        "web: the IdentityFile value /k/a\"b c has a double quote without its pair; it was read as written.",
        "web: the GatewayPorts value \"yes has a double quote without its pair; it was read as written."},
       {"web a\"b /k/a\"b c"}},
  };
  for (const ConvertRow& row : rows) {
    SCOPED_TRACE(row.config);
    // The rows have no Include, so the folder is not needed, and no home is given because no path
    // in them starts with "~".
    const ParsedSource r = parse(row.config, "/nonexistent", std::nullopt);
    std::vector<std::string> lines;
    for (const Json& s : server_list(r)) lines.push_back(line_of(r, s));
    EXPECT_EQ(lines, row.servers);
    EXPECT_EQ(r.warnings, row.warnings);
    std::vector<std::string> keys;
    // The vault may be absent when there are no accounts; keys then stays empty, which is what
    // rows without keys expect.
    if (r.data.vault) {
      for (const auto& a : r.data.vault->accounts) {
        keys.push_back(a.server->name + " " + a.username + " " + a.key_path.value_or("-"));
        // The config text supplies key files and no passwords, so an account of another kind would
        // be wrong here.
        EXPECT_EQ(a.kind, PortableKind::Key);
      }
    }
    EXPECT_EQ(keys, row.keys);
  }
}

// A chain through hosts that other aliases reach directly leaves those
// aliases' own connections as they were.
TEST(SshConfigServers, ChainsNeverRerouteOtherAliases) {
  English en;
  // c needs b to go through a, but b is also an alias that connects directly. A second server
  // named b is made for the chain, and the alias stays as it was. In the same way x uses a direct
  // j1, while y and z share another j1 that goes through j0.
  const ParsedSource r = parse(
      "Host c\n  ProxyJump a,b\nHost a\nHost b\nHost x\n  ProxyJump j1\nHost y\n  ProxyJump j0,j1\nHost z\n  ProxyJump j0,j1\n",
      "/nonexistent", std::nullopt);
  EXPECT_TRUE(r.warnings.empty());
  std::vector<std::string> lines;
  for (const Json& s : server_list(r)) lines.push_back(line_of(r, s));
  // The six aliases come first in the order of the file, and the servers made for the chains
  // follow.
  EXPECT_EQ(lines, (std::vector<std::string>{"c c:22 via=b", "a a:22", "b b:22", "x x:22 via=j1", "y y:22 via=j1",
                                             "z z:22 via=j1", "b b:22 via=a", "j1 j1:22", "j0 j0:22",
                                             "j1 j1:22 via=j0"}));
  const Json* b_alias = server_named(r, "b");
  EXPECT_FALSE(b_alias->contains("via"));
  const Json* x = server_named(r, "x");
  // Looked up by id, because two servers are named j1 and the name wouldn't tell which one x uses.
  const Json* direct_j1 = server_id(r, (*x)["via"]["serverId"].get<std::string>());
  EXPECT_FALSE(direct_j1->contains("via"));
  // Equal links show that the same chain is built once and shared; the next check shows that it
  // isn't the j1 that x uses.
  EXPECT_EQ(server_named(r, "y")->at("via"), server_named(r, "z")->at("via"));
  EXPECT_NE(server_named(r, "y")->at("via"), x->at("via"));
}

// Enough aliases to be made in several parts: servers, orders, warnings and
// accounts come in alias order, and jumps reach aliases of other parts.
TEST(SshConfigServers, ManyAliasesKeepTheirOrderAndLinks) {
  English en;
  constexpr int kAliases = 40000;
  std::string text;
  std::vector<std::string> lines, warnings, keys;
  for (int i = 0; i < kAliases; ++i) {
    const std::string a = "a" + std::to_string(i);
    text += "Host " + a + "\n";
    std::string line = a + " " + a + ":22";
    // Holds for 7, 1007 and so on up to 39007, which spreads 40 warnings over the list. Warnings
    // gathered out of alias order would fail the comparison at the end.
    if (i % 1000 == 7) {
      text += "  Port x\n";
      warnings.push_back(a + ": the port value is not valid, so 22 was used.");
    }
    // Gives a key to 5, 9005, 18005, 27005 and 36005. These numbers never meet the ones with a
    // warning or a jump, so each expected line has one addition at most.
    if (i % 9000 == 5) {
      text += "  IdentityFile /k/" + std::to_string(i) + "\n";
      line += " auth=key";
      keys.push_back(a + " /k/" + std::to_string(i));
    }
    // One jump leads from near the start to the last alias, the other from the last back to the
    // first, so links are tested in both directions. Together they form a1, a39999, a0, which is a
    // chain and not a loop.
    if (i == 1 || i == kAliases - 1) {
      const std::string to = i == 1 ? "a" + std::to_string(kAliases - 1) : "a0";
      text += "  ProxyJump " + to + "\n";
      line += " via=" + to;
    }
    lines.push_back(line);
  }
  const ParsedSource r = parse(text, "/nonexistent", std::nullopt);
  std::vector<std::string> got;
  std::set<std::string> ids;
  for (const Json& s : server_list(r)) {
    // The order field has to be the position in the whole list; counting anew in each part would
    // repeat numbers.
    EXPECT_EQ(s["order"], got.size());
    got.push_back(line_of(r, s));
    ids.insert(s["id"].get<std::string>());
  }
  EXPECT_EQ(got, lines);
  // The set drops repeats, so equal sizes mean that no two servers share an id.
  EXPECT_EQ(ids.size(), lines.size());
  EXPECT_EQ(r.warnings, warnings);
  std::vector<std::string> got_keys;
  if (r.data.vault) {
    for (const auto& acc : r.data.vault->accounts) got_keys.push_back(acc.server->name + " " + acc.key_path.value_or("-"));
  }
  EXPECT_EQ(got_keys, keys);
}

TEST(SshConfigServers, IncludeInsideHostBlockKeepsLaterLinesThere) {
  // The included file ends inside "Host other", yet the Port line after the Include still belongs
  // to "Host web". User carol comes before any Host line in inc, so it applies to web as well.
  const Home home(Files{{"config", "Host web\n  Include inc\n  Port 2222\n"}, {"inc", "User carol\nHost other\n  User x\n"}});
  const ParsedSource r = home.parsed();
  EXPECT_EQ(line_of(r, *server_named(r, "web")), "web web:2222 u=carol");
  // The included file is read only where its Include line's block applies.
  EXPECT_EQ(line_of(r, *server_named(r, "other")), "other other:22");
}

}  // namespace
}  // namespace orv_store::portability::sources::ssh_config
