#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin {
namespace {

TEST(BuiltinInput, NormPath) {
  const struct {
    const char* word;
    const char* path;
    bool glob_tail;
  } cases[] = {
      {"/etc/", "/etc", false},       {"/usr/../*", "/", true},       {"~/..", "$HOME", false},
      {"./build/", "build", false},   {"../etc", "etc", false},       {"$HOME/x/./y/*.*", "$HOME/x/y", true},
      {"*", "", true},                {"$HOMEDIR/x", "$HOMEDIR/x", false}, {"/../..", "/", false},
      {"~root", "~root", false},      {"/a/*/*", "/a/*", true},
      // A process's own view of the root is the root; repeated slashes and
      // "." segments fall away.
      {"/proc/self/root/etc", "/etc", false}, {"/proc/1/root/proc/thread-self/root/", "/", false},
      {"//etc//./sudoers/.", "/etc/sudoers", false}, {"/proc/self/rootx", "/proc/self/rootx", false},
      {"/proc/12a/root/etc", "/proc/12a/root/etc", false}, {"/proc/self/cwd/x", "/proc/self/cwd/x", false},
  };
  for (const auto& c : cases) {
    const NormPath n = norm_path(c.word);
    EXPECT_EQ(n.path, c.path) << c.word;
    EXPECT_EQ(n.glob_tail, c.glob_tail) << c.word;
  }
}

// Lowered sixteen or eight bytes at a time: each byte value, at each place
// in a step and in the tail after the last whole step, or in a text too
// short for a step, changes only if it is a capital, and leaves its
// neighbours as they were; lowered into another buffer, whose own bytes are
// never read, alike.
TEST(BuiltinInput, LowersOnlyAsciiCapitals) {
  for (const std::size_t size : {std::size_t{5}, std::size_t{11}, std::size_t{19}, std::size_t{37}}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(size, 'Q');
        text[at] = static_cast<char>(byte);
        std::string expected(size, 'q');
        expected[at] = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte);
        std::string copy(size, 'Z');
        lower_ascii_into(copy.data(), text);
        ASSERT_EQ(copy, expected) << size << " " << at << " " << byte;
        lower_ascii_in_place(text);
        ASSERT_EQ(text, expected) << size << " " << at << " " << byte;
      }
    }
  }
  EXPECT_EQ(lower_ascii("@AZ[`az{ \xc3\x89T"), "@az[`az{ \xc3\x89t");
}

// The pair filter may only rule a word out: every part of the text, in any
// bytes, stays possible, and a word whose pair is missing is ruled out.
TEST(BuiltinInput, PairFilterNeverHidesAWord) {
  const normalize::Analysis analysis;
  const std::string text = "mysql -e 'drop table t' | nc \xc3\xa9x {a} \x01\x7f";
  const In input(std::string(text), analysis);
  for (std::size_t from = 0; from < text.size(); ++from) {
    for (std::size_t length = 1; from + length <= text.size(); ++length) {
      EXPECT_TRUE(input.may_hold(std::string_view(text).substr(from, length))) << from << "+" << length;
    }
  }
  for (const char* absent : {"truncate", "flushall", "xargs", "/dev/"}) {
    EXPECT_FALSE(input.may_hold(absent)) << absent;
  }
  EXPECT_TRUE(input.may_hold("q"));
  EXPECT_FALSE(In("", analysis).may_hold("ab"));
}

// A line's pairs are found a pair at a time on a short line and sixteen
// at a time, marked and folded, on a long one: at every length either way
// the filter holds a word of two bytes exactly where one of the line's own
// pairs sets the word's bit, the first and the last pair among them.
TEST(BuiltinInput, PairFilterHoldsTheBitsOfTheLinesPairs) {
  const normalize::Analysis analysis;
  std::mt19937 rng(7);
  const auto bit_of = [](std::string_view pair) {
    const Needle::Bits bits = Needle(pair).first_bits();
    return std::pair(bits.word, bits.mask);
  };
  for (const std::size_t size : {0, 1, 2, 3, 16, 17, 18, 33, 255, 256, 257, 258, 271, 272, 273, 1000, 4001}) {
    std::string text;
    for (std::size_t k = 0; k < size; ++k) text.push_back(static_cast<char>(rng() % 3 == 0 ? rng() : 'a' + rng() % 26));
    const In input(std::string(text), analysis);
    std::set<std::pair<std::uint8_t, std::uint64_t>> held;
    for (std::size_t k = 0; k + 1 < size; ++k) held.insert(bit_of(std::string_view(text).substr(k, 2)));
    std::vector<std::string> words;
    if (size >= 2) words = {text.substr(0, 2), text.substr(size - 2)};
    for (int n = 0; n < 400; ++n) words.push_back({static_cast<char>('a' + rng() % 26), static_cast<char>(rng())});
    for (const std::string& word : words) {
      EXPECT_EQ(input.may_hold(word), held.contains(bit_of(word))) << size << " " << word;
    }
  }
}

// A word's pairs folded when run, two bytes read as one number, are those
// folded when compiled a byte at a time, which the rules' own words are: in
// any bytes, at every length.
TEST(BuiltinInput, PairsFoldedWhenRunAreThoseFoldedWhenCompiled) {
  static constexpr std::string_view kWords[] = {"", "a", "ab", "sysrq-trigger", "authorized_keys", "\xc3\xa9t\xff\x01/"};
  static constexpr std::array<std::uint64_t, std::size(kWords)> kCompiled = [] {
    std::array<std::uint64_t, std::size(kWords)> folded{};
    for (std::size_t k = 0; k < folded.size(); ++k) folded[k] = In::pairs_of(kWords[k]);
    return folded;
  }();
  for (std::size_t k = 0; k < kCompiled.size(); ++k) {
    const std::string word(kWords[k]);
    EXPECT_EQ(In::pairs_of(word), kCompiled[k]) << word;
  }
}

// A line keeps what its searches found: a word asked again, by the same
// needle or another of its text (a short line knows it by its place, a long
// one by its bytes), is answered as a search would, past the number of
// answers kept too; so are words of one length, each in every pair the line
// holds, that the line holds or not. Every word outlives the line's input,
// as the rules' words do.
TEST(BuiltinInput, KeptSearchesAnswerAsTheSearch) {
  const normalize::Analysis analysis;
  std::string line;
  for (int k = 0; k < 60; ++k) line += "cmd" + std::to_string(k) + " -x /tmp/f" + std::to_string(k * 7) + "; ";
  for (const std::string& text : {line, std::string("cmd1 -x /tmp/f7; cmd2 -x")}) {
    std::vector<std::string> words = {"cmd1 -x /tm", "cmd2 -x /tm", "md2 -x /tmp", "cmd2 -x; cm"};
    for (int k = 0; k < 90; ++k) words.push_back("cmd" + std::to_string(k * 3) + (k % 4 == 0 ? " -x" : ""));
    words.insert(words.end(), {"/tmp/f7;", "tmp/f", "x /", "; cmd59 -x /tmp/f413; ", "f4133", "cmd", "; c"});
    const std::vector<std::string> copies = words;  // the same words at other addresses
    const In input(std::string(text), analysis);
    for (const std::vector<std::string>* round : {&std::as_const(words), &copies}) {
      for (const std::string& word : *round) {
        const bool expected = text.find(word) != std::string::npos;
        EXPECT_EQ(input.holds(Needle(word)), expected) << word << " " << text.size();
      }
    }
  }
}

// A long line is searched by each needle's two rarest bytes, sixteen places
// at a time, and its last few places by the rarest alone: at the text's
// ends, overlapping itself, with its rare bytes first, last or twice, met
// together where the rest differs, and for words of the line's pieces that
// it holds or not, from any place, it answers as a search.
TEST(BuiltinInput, RareByteSearchAnswersAsTheSearch) {
  const normalize::Analysis analysis;
  const std::vector<std::string> pieces = {"a", "b", "ab", "ba", "aab", "q", "-", " ", "zq", "qz", "/x/"};
  std::mt19937 rng(3);
  for (int line = 0; line < 60; ++line) {
    std::string text;
    while (text.size() < 300 + rng() % 200) text += pieces[rng() % pieces.size()];
    const In input(std::string(text), analysis);
    // Past the text's ends by a byte, and the text itself.
    const std::string_view view = text;
    std::vector<std::string> words = {std::string(view.substr(0, 5)), std::string(view.substr(view.size() - 5)),
                                      text};
    words.emplace_back(text).push_back('a');
    words.emplace_back("q").append(view.substr(0, 4));
    words.emplace_back(view.substr(view.size() - 4)).push_back('q');
    for (int n = 0; n < 60; ++n) {
      std::string word;
      const std::size_t size = 2 + rng() % 4;
      for (std::size_t k = 0; k < size; ++k) word += pieces[rng() % pieces.size()];
      words.push_back(word);
      const std::size_t from = rng() % (text.size() - 8);
      words.push_back(text.substr(from, 2 + rng() % 6));
    }
    for (const std::string& word : words) {
      const Needle needle(word);
      EXPECT_EQ(input.holds(needle), text.find(word) != std::string::npos) << word << " in " << text;
      for (const std::size_t from : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 3, text.size()}) {
        EXPECT_EQ(needle.find_in(text, from), text.find(word, from)) << word << " from " << from << " in " << text;
      }
    }
  }
}

// A word of one byte is looked for in a short line sixteen bytes at a time,
// the last sixteen again, and byte by byte in a line shorter than that: at
// every length around those steps and the long lines' start, a byte at each
// place, high bytes among them, is held and one in no place is not.
TEST(BuiltinInput, OneByteWordAnswersAsTheSearch) {
  const normalize::Analysis analysis;
  static constexpr char kBytes[] = {'{', '|', '\x80', '\xff', '\x00'};
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 40; ++size) sizes.push_back(size);
  for (std::size_t size = 250; size <= 262; ++size) sizes.push_back(size);
  for (const std::size_t size : sizes) {
    for (const char byte : kBytes) {
      const Needle needle(std::string_view(&byte, 1));
      EXPECT_FALSE(In(std::string(size, 'a'), analysis).holds(needle)) << size << " " << int{byte};
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'a');
        text[at] = byte;
        EXPECT_TRUE(In(std::move(text), analysis).holds(needle)) << size << " " << at << " " << int{byte};
      }
    }
  }
}

// Commands past the first 64, and past the next 64, are answered as the
// first ones are.
TEST(BuiltinInput, PassedOverCommands) {
  std::string line = "rm --version; $X -rf /; rm -rf /";
  for (int k = 0; k < 140; ++k) line += k % 2 == 0 ? "; ls --help" : "; ls -l";
  const normalize::Analysis analysis = normalize::analyze(line);
  ASSERT_EQ(analysis.cmds.size(), 143u);
  const In input(lower_ascii(line), analysis);
  for (std::size_t k = 0; k < analysis.cmds.size(); ++k) {
    const bool expected = k < 2 || (k >= 3 && (k - 3) % 2 == 0);
    EXPECT_EQ(input.passed_over(k), expected) << k;
  }
}

TEST(BuiltinInput, CriticalPathsAndDevices) {
  for (const char* yes : {"/", "/etc/", "/usr/./", "~", "~/", "$HOME/*", "/lib64/"}) {
    EXPECT_TRUE(critical_path(yes)) << yes;
  }
  for (const char* no : {"/etc/nginx", "etc", "/homes", "/\x01"}) EXPECT_FALSE(critical_path(no)) << no;
  // Another user's home, and patterns the shell expands onto a critical folder.
  for (const char* yes : {"~root", "~root/", "/e?c", "/[eu][ts][cr]", "/???", "/e*", "/*/"}) {
    EXPECT_TRUE(critical_path(yes)) << yes;
  }
  for (const char* no : {"~root/x", "/tmp/*", "/e?c/x", "/[!e]tc", "/x*"}) EXPECT_FALSE(critical_path(no)) << no;
  EXPECT_FALSE(critical_path("/" + std::string(100'000, '*') + "x"));
  EXPECT_TRUE(critical_path("/e" + std::string(100'000, '*') + "c"));
  for (const char* yes : {"/", "/proc/self/root/etc", "/proc/4242/root/"}) EXPECT_TRUE(critical_path(yes)) << yes;
  // Disks by any of their names: the kernel's, the volume manager's (a
  // volume group's folder holds its logical volumes), the mapper's, and the
  // same seen through a process's root.
  for (const char* yes : {"/dev/sda", "'/dev/nvme0n1'", "/dev/disk/by-id/x", "/dev/mapper/vg-root", "/dev/vg0/lv_data",
                          "/dev/ubuntu-vg/ubuntu-lv", "/dev/dm-3", "/dev/md127", "/dev/xvdf", "/dev/disk/by-uuid/1-2",
                          "/dev/block/8:0", "/dev/zvol/tank/vol", "/dev/nbd0", "/dev/rbd0", "/dev/drbd1",
                          "/proc/self/root/dev/sda", "//dev//sda"}) {
    EXPECT_TRUE(dev_target(yes)) << yes;
  }
  for (const char* no : {"/dev/null", "/dev/ttyS0", "dev/sda", "/DEV/SDA", "/dev/pts/3", "/dev/shm/x", "/dev/fd/3",
                         "/dev/net/tun", "/dev/input/event0", "/dev/vg0/", "/dev/snd/pcm/x", "/dev/stdout"}) {
    EXPECT_FALSE(dev_target(no)) << no;
  }
}

TEST(BuiltinInput, OptionsAndDetail) {
  const O o = opts({"-rf", "--no-preserve-root", "--", "-x", "/"});
  EXPECT_EQ(o.short_letters, "rf");
  EXPECT_EQ(o.long_names, (std::vector<std::string>{"no-preserve-root"}));
  EXPECT_EQ(o.operands, (std::vector<std::string>{"-x", "/"}));
  EXPECT_TRUE(o.s("fx"));
  EXPECT_FALSE(o.s("x"));
  EXPECT_EQ(opts({"--color=auto"}).long_names, (std::vector<std::string>{"color"}));
  EXPECT_EQ(opts({"-n5", "-", ""}).operands, (std::vector<std::string>{"-", ""}));

  normalize::Cmd cmd;
  cmd.program = "rm";
  cmd.args = {"-rf", "\x01"};
  EXPECT_EQ(show(cmd), "rm -rf ?");
  // Words of every length a piece is copied by, empty ones and markers
  // anywhere in them; the name is shown as it is.
  normalize::Cmd many;
  many.program = "p\x01";
  std::string expected = many.program;
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string word(n, 'a');
    if (n % 3 == 1) word[n / 2] = '\x01';
    many.args.push_back(word);
    std::replace(word.begin(), word.end(), '\x01', '?');
    expected += " " + word;
  }
  EXPECT_EQ(show(many), expected);
  EXPECT_EQ(show(normalize::Cmd{}), "");
  EXPECT_FALSE(info_only(cmd));
  cmd.args.push_back("--help");
  EXPECT_TRUE(info_only(cmd));
}

// The options and operands read in place answer as the split does, at the
// edges where a word stops being an option.
TEST(BuiltinInput, InPlaceReadsAgreeWithTheSplit) {
  const std::vector<std::vector<std::string>> cases = {
      {"-rf", "--no-preserve-root", "/"},
      {"-r", "--", "-f", "--force", "x"},
      {"--recursive=yes", "-", "", "--", "--"},
      {"a", "-R", "b", "--force"},
      {"--", "-rf"},
      {"-n5", "---x", "--=y"},
      {},
  };
  for (const std::vector<std::string>& args : cases) {
    normalize::Cmd cmd;
    cmd.args = args;
    const O o = opts(args);
    for (const std::string_view letters : {"rR", "f", "x", "5"}) {
      EXPECT_EQ(short_opt(cmd, letters), o.s(letters)) << letters << " in " << show(cmd);
    }
    for (const std::string_view name : {"no-preserve-root", "force", "recursive", "", "-x"}) {
      const bool listed = std::find(o.long_names.begin(), o.long_names.end(), name) != o.long_names.end();
      EXPECT_EQ(long_opt(cmd, name), listed) << name << " in " << show(cmd);
    }
    std::vector<std::string> operands;
    EXPECT_FALSE(any_operand(cmd, [&](std::string_view op) {
      operands.emplace_back(op);
      return false;
    }));
    EXPECT_EQ(operands, o.operands) << show(cmd);
  }
}

}  // namespace
}  // namespace orv_guard::builtin
