/*
 * Turns a tool call from a model into a command with its flags, or into a `Rejection` holding a
 * sentence and a code. `check_call` matches the name and validates the arguments against the
 * tool's schema; `prepare_command` builds the command and applies the sensitivity and command
 * checks. The argument readers do not fail on a missing or mistyped value but return a default,
 * which leaves refusal to the builders and the checks.
 */
#include "orv_api/ai/agent/prepare.hpp"

#include <cstdint>

#include "orv_ai/schema.hpp"
#include "orv_api/ai/agent/cmdgen.hpp"
#include "orv_api/ai/agent/sensitive.hpp"
#include "orv_api/ai/agent/validate.hpp"

namespace orv_api::ai::agent::prepare {
namespace {

constexpr std::string_view kSensitivePath =
    "That path holds secrets (keys, passwords, credentials) and is not read by the assistant. Ask the user if you "
    "need it.";

// A non-negative whole number, taken modulo 2^32; anything else the default.
std::uint32_t count_arg(const Json& args, std::string_view key, std::uint32_t fallback) {
  if (!args.is_object()) return fallback;
  const auto it = args.find(key);
  if (it == args.end()) return fallback;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // Numbers parsed from JSON text are unsigned when not negative; a signed one comes from a value
  // built in code. Negative numbers and fractions end at the fallback.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return fallback;
}

// The pointer leads into `args` and lives only as long as that value. Null means absent or not a
// string, which a caller can tell from an empty string; `text_arg` merges the two.
const std::string* text_ptr(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string text_arg(const Json& args, std::string_view key) {
  const std::string* p = text_ptr(args, key);
  return p != nullptr ? *p : std::string();
}

Rejection schema(std::string text) { return Rejection{std::move(text), std::nullopt, "schema"}; }

}  // namespace

std::expected<const orv_ai::ToolSpec*, Rejection> check_call(const std::vector<orv_ai::ToolSpec>& tools,
                                                             std::string_view name, const Json& args) {
  for (const auto& tool : tools) {
    if (tool.name != name) continue;
    if (auto ok = orv_ai::schema::validate_args(tool.parameters, args); !ok) return std::unexpected(schema(ok.error()));
    // The result points into the caller's vector, which must outlive it and must not be resized
    // meanwhile.
    return &tool;
  }
  // The names are listed so that the model can pick an existing tool on its next try.
  std::string text = "There is no tool named that. Available: ";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) text += ", ";
    text += tools[i].name;
  }
  return std::unexpected(Rejection{std::move(text), std::nullopt, "unknownTool"});
}

std::expected<Prepared, Rejection> prepare_command(std::string_view name, const Json& args, const PrepareContext& context) {
  const bool reads_path = name == "list_dir" || name == "read_file" || name == "search_text";
  std::expected<cmdgen::Built, std::string> built;
  if (name == "system_facts") {
    built = cmdgen::system_facts();
  } else if (name == "list_dir") {
    built = cmdgen::list_dir(text_arg(args, "path"), count_arg(args, "maxEntries", 100));
  } else if (name == "read_file") {
    built = cmdgen::read_file_in(text_arg(args, "path"), text_arg(args, "mode") == "tail",
                                 count_arg(args, "lines", 100), context.extra_patterns, context.lang);
  } else if (name == "search_text") {
    built = cmdgen::search_text(text_arg(args, "path"), text_arg(args, "text"), count_arg(args, "maxMatches", 50));
  } else {
    // Any name not matched above is built as a shell command, so the name has to be checked
    // beforehand.
    const std::string* cwd = text_ptr(args, "cwd");
    built = cmdgen::run_command(text_arg(args, "command"),
                                cwd != nullptr ? std::optional<std::string_view>(*cwd) : std::nullopt);
  }
  if (!built) return std::unexpected(schema(std::move(built.error())));

  Prepared out;
  out.command = std::move(built->command);
  out.script = std::move(built->guarded);
  if (reads_path) {
    out.path = text_arg(args, "path");
    // With `deny_sensitive` the call ends here. Otherwise it goes on, marked as sensitive and as
    // something the user may allow.
    if (sensitive::is_sensitive(*out.path, context.extra_patterns)) {
      if (context.deny_sensitive) return std::unexpected(Rejection{std::string(kSensitivePath), std::nullopt, "sensitivePath"});
      // The user may allow the read on the card, so the server-side refusal goes.
      out.script.reset();
      out.sensitive = true;
      out.sensitive_allowable = true;
    }
    return out;
  }
  // This tool takes nothing from the arguments, so there is no text left to check.
  if (name == "system_facts") return out;

  const std::string command = text_arg(args, "command");
  if (auto refusal = validate::check_run_command(command)) {
    Rejection r{std::move(refusal->sentence), std::nullopt, std::string(refusal->code)};
    // The `sudo` refusal also carries the command the model asked for; other refusals leave
    // `detail` empty.
    if (r.code == "sudo") r.detail = command;
    return std::unexpected(std::move(r));
  }
  // Checked again here: an empty folder, which the builder lets pass, is refused.
  if (const std::string* cwd = text_ptr(args, "cwd")) {
    if (auto ok = cmdgen::check_word("cwd", *cwd, cmdgen::kMaxPath); !ok) return std::unexpected(schema(ok.error()));
  }
  // A mention of a sensitive path in a free command marks the call without refusing it, and
  // `sensitive_allowable` is not set here.
  out.sensitive = sensitive::command_mentions_sensitive(out.command, context.extra_patterns);
  return out;
}

}  // namespace orv_api::ai::agent::prepare
