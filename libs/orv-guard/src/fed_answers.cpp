#include "fed_answers.hpp"

#include <string_view>
#include <vector>

#include "printed.hpp"

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// What the feeding command prints, its first line.
std::optional<std::string> printed_first(const Cmd& feeder) {
  if (feeder.dynamic_args) return std::nullopt;
  const std::vector<std::string_view> words(feeder.args.begin(), feeder.args.end());
  std::optional<std::string> out;
  if (feeder.program == "yes"sv) {
    // Its words joined by blanks, on every line; "y" without any.
    if (words.empty()) return "y";
    std::string line;
    for (const std::string_view w : words) {
      if (!line.empty()) line.push_back(' ');
      line += w;
    }
    return line;
  }
  if (feeder.program == "echo"sv) out = orv_guard::detail::echo_output(words);
  if (feeder.program == "printf"sv) out = orv_guard::detail::printf_output(words);
  if (!out) return std::nullopt;
  return first_line(*out);
}

}  // namespace

std::optional<std::string> first_answer(const In& input, std::size_t k) {
  const Cmd& c = input.analysis.cmds[k];
  for (const auto& [op, target] : c.redirects) {
    if (op == "<<<"sv) return first_line(target);
  }
  if (!c.piped || c.pipe_from.empty()) return std::nullopt;
  // The command before the pipe is the nearest earlier record of its name:
  // those of a substitution in the command's words come before it.
  const std::string& feeder = c.pipe_from.back();
  for (std::size_t j = k; j-- > 0;) {
    const Cmd& prev = input.analysis.cmds[j];
    if (prev.program == feeder) return printed_first(prev);
  }
  return std::nullopt;
}

std::optional<std::string> applies_answered_yes(const In& input) {
  const auto& cmds = input.analysis.cmds;
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const Cmd& c = cmds[k];
    if (input.passed_over(k) ||
        (c.program != "terraform"sv && c.program != "tofu"sv && c.program != "terragrunt"sv)) {
      continue;
    }
    const std::string* verb = nullptr;
    bool asks = true;
    for (const std::string& a : c.args) {
      if (a == "-input=false"sv || a == "--input=false"sv) asks = false;
      if (!verb && !a.starts_with('-')) verb = &a;
    }
    if (!asks || !verb || (*verb != "apply"sv && *verb != "destroy"sv)) continue;
    const std::optional<std::string> answer = first_answer(input, k);
    if (answer && *answer == "yes"sv) return show(c);
  }
  return std::nullopt;
}

}  // namespace orv_guard::builtin::detail
