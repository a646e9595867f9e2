#include "orv_api/ai/agent/validate.hpp"

#include <array>

#include "orv_api/batch/screen.hpp"
#include "orv_guard/normalize.hpp"

namespace orv_api::ai::agent::validate {
namespace {

constexpr std::string_view kNotSudo =
    "Only `sudo -n` is available. doas and pkexec cannot be used because they may ask for a password.";
constexpr std::string_view kStdin =
    "`sudo -S` reads a password from standard input and is not allowed. Use `sudo -n`, or ask the user to run the "
    "command in their terminal.";
constexpr std::string_view kAskpass = "`sudo -A` needs a password helper and is not allowed. Use `sudo -n`.";
constexpr std::string_view kShell =
    "`sudo -i` and `sudo -s` start an interactive shell, which has no terminal here. Run the command with "
    "`sudo -n <command>`.";
constexpr std::string_view kNoN =
    "Use `sudo -n <command>` (it must never ask for a password). If it fails with a password prompt message, ask the "
    "user to run it in their terminal.";
constexpr std::string_view kPassword = "This program asks for a password or a terminal, which is not available here.";

Refusal refuse(std::string_view sentence, std::string_view code) { return Refusal{std::string(sentence), code}; }

std::optional<Refusal> check_elevation(const std::vector<std::string>& prefix) {
  if (prefix.empty() || prefix.front() != "sudo") return refuse(kNotSudo, "sudo");
  const std::vector<std::string> options(prefix.begin() + 1, prefix.end());
  if (flag_has(options, "--stdin", 'S')) return refuse(kStdin, "sudoStdin");
  if (flag_has(options, "--askpass", 'A')) return refuse(kAskpass, "sudo");
  if (flag_has(options, "--login", 'i') || flag_has(options, "--shell", 's')) return refuse(kShell, "interactive");
  if (!flag_has(options, "--non-interactive", 'n')) return refuse(kNoN, "sudo");
  return std::nullopt;
}

bool asks_password(std::string_view program) {
  static constexpr std::array<std::string_view, 4> kPrograms = {"su", "login", "passwd", "visudo"};
  for (const auto p : kPrograms) {
    if (program == p) return true;
  }
  return false;
}

}  // namespace

bool flag_has(const std::vector<std::string>& words, std::string_view long_name, char short_letter) {
  for (const auto& w : words) {
    if (w == long_name) return true;
    if (w.size() > long_name.size() && w.starts_with(long_name) && w[long_name.size()] == '=') return true;
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find(short_letter, 1) != std::string::npos) return true;
  }
  return false;
}

std::optional<Refusal> check_run_command(std::string_view command) {
  const auto analysis = orv_guard::normalize::analyze(command);
  for (const auto& cmd : analysis.cmds) {
    if (cmd.elevation) {
      if (auto refusal = check_elevation(*cmd.elevation)) return refusal;
    }
    if (!cmd.dynamic_program && asks_password(cmd.program)) return refuse(kPassword, "interactive");
  }
  const auto screens = orv_api::batch::screen_commands(command);
  if (!screens.empty()) {
    std::string names;
    for (const auto& name : screens) {
      if (!names.empty()) names += "`, `";
      names += name;
    }
    return Refusal{"`" + names + "` needs a terminal (there is no PTY here). Use a non-interactive form, for example `top -bn1`.",
                   "interactive"};
  }
  return std::nullopt;
}

}  // namespace orv_api::ai::agent::validate
