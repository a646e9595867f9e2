// The check's cost grows with the line, never faster: each shape that once
// made it quadratic or worse is timed at 4 KiB and at 64 KiB, and the long
// line may cost no more than its length's share with room for a busy
// machine, nor more than many times an everyday line of its length. Times are
// the thread's processor time, the least of a few runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "orv_guard/engine.hpp"

namespace orv_guard::engine {
namespace {

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// `head` once, then `piece(k)` for k = 0, 1, ... up to `size` bytes.
std::string filled(std::size_t size, const std::string& head, const std::function<std::string(std::size_t)>& piece) {
  std::string line = head;
  for (std::size_t k = 0; line.size() < size; ++k) line += piece(k);
  line.resize(size);
  return line;
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> line;  // of about that many bytes
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"an alias of many client texts used many times",
       [](std::size_t size) {
         const std::string body =
             filled(size / 2, "alias q=\"", [](std::size_t) { return "psql -c 'SELECT 1'; mysql -e 'SELECT 2'; "; });
         return filled(size, body + "\"\n", [](std::size_t) { return "q; "; });
       }},
      {"an alias of hundreds of commands used thousands of times",
       [](std::size_t size) {
         std::string body = "alias a='x";
         for (int k = 1; k < 450; ++k) body += ";x";
         return filled(size, body + "'\n", [](std::size_t) { return "a;"; });
       }},
      {"an alias of client texts and odd bytes used thousands of times",
       [](std::size_t size) {
         const std::string body = filled(size / 4, "alias q=\"", [](std::size_t k) {
           return "psql -c 'DROP TABLE t" + std::to_string(k) + "'; \x7f\xc3\xa9 mysql -e 'SELECT 1' | wc -l; ls \\; ";
         });
         return filled(size, body + "\"\n", [](std::size_t) { return "q;"; });
       }},
      {"prefixes removed by patterns from a long value",
       [](std::size_t size) {
         return filled(size, "x=" + std::string(2000, 'a') + "b; ", [](std::size_t) { return "echo ${x##*a*?*b} "; });
       }},
      {"substitutions of literals",
       [](std::size_t size) {
         return filled(size, "", [](std::size_t k) {
           return "echo \"$(printf '%s\\n' " + std::to_string(k) + " | base64 -d)\" $(echo a b c); ";
         });
       }},
      {"substitutions nested in arithmetic, never closed, a here-string at the end",
       [](std::size_t size) {
         std::string line = filled(size - 9, "", [](std::size_t) { return "(($(&"; });
         return line + "`ll'' <<<";
       }},
      {"substitutions printing numbers padded to widths of millions",
       [](std::size_t size) {
         return filled(size, "", [](std::size_t k) {
           return "echo $(printf '%99999999d' " + std::to_string(k) + ") $(printf '%.99999999f' 1); ";
         });
       }},
      {"brace sequences",
       [](std::size_t size) { return filled(size, "echo ", [](std::size_t) { return "{1..999} "; }); }},
      {"words of nested braces",
       [](std::size_t size) {
         std::string word = "{a,";
         while (word.size() < 4000) word += "{a,";
         word += "b";
         word.append((word.size() - 1) / 3, '}');
         return filled(size, "echo ", [&](std::size_t) { return word + " "; });
       }},
      {"many recursive deletes",
       [](std::size_t size) {
         return filled(size, "cd /srv/app; ",
                       [](std::size_t k) { return "rm -rf ./build-" + std::to_string(k) + "; "; });
       }},
      {"many aliases defined",
       [](std::size_t size) {
         return filled(size, "", [](std::size_t k) { return "alias a" + std::to_string(k) + "=ls; "; });
       }},
      {"a chain of aliases",
       [](std::size_t size) {
         return filled(size, "alias ",
                       [](std::size_t k) { return "a" + std::to_string(k) + "='a" + std::to_string(k + 1) + "' "; });
       }},
      {"many names bound by hash",
       [](std::size_t size) {
         return filled(size, "", [](std::size_t k) { return "hash -p /bin/ls h" + std::to_string(k) + "; "; });
       }},
      {"quoted texts to an unknown program, each firing a rule",
       [](std::size_t size) {
         return filled(size, "deploytool ", [](std::size_t k) {
           return "'rm -rf /srv/" + std::to_string(k) + "' 'shutdown -h now' 'mkfs.ext4 /dev/sdb' ";
         });
       }},
  };
  return all;
}

// The least processor time of a few checks of each line, the lines checked
// turn about: a busy machine slows some checks (a shared core, its caches
// taken), rarely all five of a line, and alike for lines checked side by
// side, which the ratios between them then hold to.
std::vector<double> least_costs(const RuleSet& set, const std::vector<std::string>& lines) {
  model::ServerCtx prod = model::ServerCtx::unsaved("web-1");
  prod.grade = Grade::Prod;
  model::GuardContext agent;
  agent.from_ai = true;
  agent.source = model::Source::Agent;
  std::vector<double> least(lines.size(), 1e9);
  for (int k = 0; k < 5; ++k) {
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const double start = cpu_ms();
      check(set, lines[l], prod, agent);
      least[l] = std::min(least[l], cpu_ms() - start);
    }
  }
  return least;
}

TEST(Cost, EveryShapeGrowsWithTheLineNoFaster) {
  const RuleSet set = RuleSet::compile({});
  const std::string everyday =
      filled(65536, "", [](std::size_t k) { return "ls -la /var/log/app" + std::to_string(k) + " | grep -i error; "; });
  for (const Shape& shape : shapes()) {
    const std::vector<double> least = least_costs(set, {everyday, shape.line(4096), shape.line(65536)});
    // A floor, so that a check too quick to time well is not held to a ratio.
    const double baseline = std::max(least[0], 1.0);
    const double at_4k = std::max(least[1], baseline / 16);
    const double at_64k = least[2];
    // 16 times the bytes: linear is 16 times the time, quadratic 256.
    EXPECT_LT(at_64k, 48 * at_4k) << shape.name << ": " << at_4k << " ms at 4 KiB, " << at_64k << " ms at 64 KiB";
    // Under 30 ms at 64 KiB where an everyday line of as many bytes takes
    // about 1 ms: a shape that reads memory more than the everyday line
    // does is slowed more by neighbours that share the caches.
    EXPECT_LT(at_64k, 30 * baseline) << shape.name << ": " << at_64k << " ms, an everyday line " << baseline << " ms";
  }
}

// A word read again through arithmetic expands back to itself: the reading
// is bounded, past which the line is unread, not read until the stack ends.
TEST(Cost, AWordReadAgainWithoutEndIsUnread) {
  const RuleSet set = RuleSet::compile({});
  model::ServerCtx prod = model::ServerCtx::unsaved("web-1");
  prod.grade = Grade::Prod;
  for (const char* line : {"X=let,\nIFS=,($'\\0'$X", "X=let,\nIFS=,\n$'\\0'$X"}) {
    const model::Verdict typed = check(set, line, prod, model::GuardContext{});
    EXPECT_GE(typed.action, Action::Warn) << line;
    EXPECT_TRUE(typed.unparseable) << line;
  }
}

// The room a long line's check grew is given back after it: the next lines
// do not hold it for the thread's life.
TEST(Cost, ALongLineHoldsNoRoomAfterIt) {
  const RuleSet set = RuleSet::compile({});
  const model::ServerCtx server = model::ServerCtx::unsaved("web-1");
  const auto in_use = [] { return mallinfo2().uordblks; };
  check(set, "ls -la /var/log", server, model::GuardContext{});
  const std::size_t before = in_use();
  {
    std::string line;
    for (std::size_t k = 0; line.size() < kMaxCheckedText - 16; ++k) line += "echo a" + std::to_string(k % 10) + "; ";
    check(set, line, server, model::GuardContext{});
  }
  check(set, "ls -la /var/log", server, model::GuardContext{});
  const std::size_t after = in_use();
  EXPECT_LT(after, before + 512 * 1024) << before << " bytes in use before the long line, " << after << " after";
}

}  // namespace
}  // namespace orv_guard::engine
