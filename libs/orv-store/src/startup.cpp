/*
 * Collects what a terminal session needs at its start from a set of overrides, and turns the
 * folder and commands into the lines to type. Without an overrides object the plan keeps its
 * defaults.
 */
#include "orv_store/startup.hpp"

#include "orv_store/terminal.hpp"
#include "record.hpp"
#include "orv_core/shell_quote.hpp"

namespace orv_store::terminal {

StartupPlan StartupPlan::of(const orv_core::Json* overrides) {
  StartupPlan plan;
  if (!overrides || !overrides->is_object()) return plan;
  const orv_core::Json& o = *overrides;
  if (auto env = sanitize_env(record::member(o, "env"))) {
    for (const auto& e : *env) {
      plan.env.emplace_back(e["name"].get<std::string>(), e["value"].get<std::string>());
    }
  }
  if (auto cmds = sanitize_startup_commands(record::member(o, "startupCommands"))) {
    plan.commands = std::move(*cmds);
  }
  // Only a plain non-negative integer counts; 1500.0 falls back like a text.
  if (auto delay = record::integer_form(record::member(o, "startupDelayMs"))) {
    plan.delay_ms = *delay;
  }
  plan.start_dir = sanitize_start_dir(record::member(o, "startDir"));
  return plan;
}

std::vector<std::string> StartupPlan::lines() const {
  std::vector<std::string> out;
  // The folder change comes first, so that the commands run inside it.
  if (start_dir) out.push_back(cd_start_command(*start_dir));
  out.insert(out.end(), commands.begin(), commands.end());
  return out;
}

// The "--" keeps a folder named like "-x" from being read as an option.
std::string cd_start_command(std::string_view folder) { return "cd -- " + orv_core::shell_quote(folder); }

}  // namespace orv_store::terminal
