/*
 * Judges from a parsed command's words whether it sends local data to another host, through wget's
 * file options or through a pipe into ssh. For ssh, the words after the host are joined and parsed
 * again as a command line, and each command found there goes through the same storing test.
 */
#include "uploads.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

// ssh's options that take the next word as their value.
constexpr std::string_view kSshValued = "BbcDEeFIiJLlmOopQRSWw";

bool option_value(std::string_view arg, std::string_view name) {
  // The size test goes first so that the index stays inside the word: "--post-file" alone gives
  // false.
  return arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=';
}

// A command that writes what it reads to a file.
bool stores_input(const Cmd& c) {
  if (c.program == "cat") {
    // With no words this holds too, so "cat > f" counts, while "cat a > f" copies a file already
    // there.
    const bool reads_input = std::all_of(c.args.begin(), c.args.end(),
                                         [](const std::string& a) { return a == "-" || a.starts_with('-'); });
    return reads_input && std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) {
             return (r.first == ">" || r.first == ">>" || r.first == ">|") && !r.second.starts_with("/dev/");
           });
  }
  if (c.program == "tee") {
    return std::any_of(c.args.begin(), c.args.end(),
                       [](const std::string& a) { return !a.starts_with('-') && !a.starts_with("/dev/"); });
  }
  if (c.program == "dd") {
    return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      // An "if=" names another source, so dd then leaves the pipe unread.
      return a.starts_with("of=") && !a.starts_with("of=/dev/");
    }) && std::none_of(c.args.begin(), c.args.end(), [](const std::string& a) { return a.starts_with("if="); });
  }
  return false;
}

}  // namespace

bool wget_sends_file(const Cmd& cmd) {
  if (cmd.program != "wget") return false;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    for (const std::string_view name : {"--post-file"sv, "--body-file"sv}) {
      if (option_value(a, name) || (a == name && k + 1 < cmd.args.size())) return true;
    }
  }
  return false;
}

bool ssh_stores_input(const Cmd& cmd, bool (*remote)(std::string_view host)) {
  if (cmd.program != "ssh" || !cmd.piped || cmd.pipe_from.empty()) return false;
  std::size_t k = 0;
  for (; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    if (a == "--"sv) {
      ++k;
      break;
    }
    if (!a.starts_with('-') || a.size() < 2) break;
    // "-p 22" skips two words; "-p22" holds its value and skips one.
    if (a.size() == 2 && kSshValued.find(a[1]) != std::string_view::npos) ++k;
  }
  // A host with no command after it gives false. The host is passed with a colon added, "box" as
  // "box:".
  if (k + 1 >= cmd.args.size() || !remote(cmd.args[k] + ":")) return false;
  std::string text;
  for (std::size_t j = k + 1; j < cmd.args.size(); ++j) {
    if (!text.empty()) text += ' ';
    text += cmd.args[j];
  }
  const normalize::Analysis there = normalize::analyze(text);
  return std::any_of(there.cmds.begin(), there.cmds.end(), stores_input);
}

}  // namespace orv_guard::builtin::detail
