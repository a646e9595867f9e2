/*
 * Follows git aliases across command lines: one function picks out a `git config` call that sets
 * an alias, the other rewrites a call of a known alias as the git line it stands for. Both take
 * the words after `git` and first step over its global options to find the subcommand. Aliases
 * pass between them as pairs of lowered name and unsplit value, and nothing is kept between calls.
 * A value starting with `!`, which git hands to a shell, gives no result in either.
 */
#include "git_aliases.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "orv_core/ascii.hpp"
#include "orv_core/shell_quote.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

// git's own options that take the next word as their value.
constexpr std::array kValued = {"-c"sv, "-C"sv, "--git-dir"sv, "--work-tree"sv, "--namespace"sv,
                                "--config-env"sv, "--super-prefix"sv, "--list-cmds"sv};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = orv_core::ascii::lower(c);
  return out;
}

// Where the subcommand stands among git's words, or their count.
std::size_t subcommand(const std::vector<Arg>& args) {
  std::size_t k = 0;
  // A lone `-` or an empty word ends the scan and counts as the subcommand. `-C dir status` gives
  // 2, while `--git-dir=x` is not in the table and so steps over one word.
  while (k < args.size() && args[k].text.size() > 1 && args[k].text[0] == '-') {
    const std::string_view t = args[k].text;
    k += std::find(kValued.begin(), kValued.end(), t) != kValued.end() ? 2 : 1;
  }
  // A valued option standing last pushes k one past the end.
  return std::min(k, args.size());
}

// An alias's value in words, as git splits it: at blanks, outside quotes;
// a backslash keeps the byte after it.
std::vector<std::string> split_value(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t k = 0; k < value.size(); ++k) {
    const char c = value[k];
    // Within single quotes a backslash is an ordinary byte, as is one that ends the value.
    if (c == '\\' && k + 1 < value.size() && quote != '\'') {
      word.push_back(value[++k]);
      in_word = true;
    } else if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Set at the opening quote, so that `''` still yields an empty word.
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// "alias.NAME" as NAME, lowered as git compares it.
std::optional<std::string> alias_name(std::string_view key) {
  if (key.size() <= 6 || lowered(key.substr(0, 6)) != "alias.") return std::nullopt;
  return lowered(key.substr(6));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> alias_set(const std::vector<Arg>& args) {
  std::size_t k = subcommand(args);
  if (k >= args.size() || args[k].text != "config"sv) return std::nullopt;
  std::vector<std::string_view> operands;
  for (++k; k < args.size(); ++k) {
    const std::string_view t = args[k].text;
    if (t == "-f"sv || t == "--file"sv || t == "--blob"sv || t == "--type"sv || t == "--comment"sv) {
      // Skips the option's value, which would otherwise count as an operand.
      ++k;
    } else if (t.empty() || t[0] != '-') {
      operands.push_back(t);
    }
  }
  // `config set alias.co checkout` is reduced to the older form without `set`.
  if (!operands.empty() && operands.front() == "set"sv) operands.erase(operands.begin());
  if (operands.size() != 2) return std::nullopt;
  const std::optional<std::string> name = alias_name(operands[0]);
  if (!name || operands[1].starts_with('!')) return std::nullopt;
  return std::pair{*name, std::string(operands[1])};
}

std::optional<std::string> alias_run(const std::vector<Arg>& args, const GitAliases& defined) {
  const std::size_t sub = subcommand(args);
  if (sub >= args.size()) return std::nullopt;
  const std::string called = lowered(args[sub].text);
  // The last setting wins: an -c of the call over what the line set before.
  std::optional<std::string_view> value;
  for (const auto& [name, v] : defined) {
    if (name == called) value = v;
  }
  // The bound keeps the setting at k + 1 among the global options, before the subcommand.
  for (std::size_t k = 0; k + 1 < sub; ++k) {
    if (args[k].text != "-c"sv) continue;
    const std::string_view setting = args[k + 1].text;
    const std::size_t eq = setting.find('=');
    if (eq == std::string_view::npos) continue;
    if (alias_name(setting.substr(0, eq)) == called) value = setting.substr(eq + 1);
  }
  if (!value || value->starts_with('!')) return std::nullopt;
  const std::vector<std::string> words = split_value(*value);
  // An alias of itself is refused by git.
  if (words.empty() || lowered(words.front()) == called) return std::nullopt;
  std::string line = "git";
  const auto put = [&](std::string_view w) {
    line.push_back(' ');
    line += orv_core::shell_quote(w);
  };
  // With `co` set to `checkout -q`, `-C d co x` becomes `git -C d checkout -q x`. Only one alias
  // is expanded.
  for (std::size_t k = 0; k < sub; ++k) put(args[k].text);
  for (const std::string& w : words) put(w);
  for (std::size_t k = sub + 1; k < args.size(); ++k) put(args[k].text);
  return line;
}

}  // namespace orv_guard::detail
