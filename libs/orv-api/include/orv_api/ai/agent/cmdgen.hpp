// The fixed shell command lines of the agent's tools. The read tools never
// send model-written text as a command: their arguments are checked and
// single-quoted into fixed lines. run_command's text is checked for size and
// NUL only (its content rules are validate's) and may be prefixed by a cd.
// Every error is one English sentence for the model. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ai/lang.hpp"

namespace orv_api::ai::agent::cmdgen {

inline constexpr std::size_t kMaxPath = 4096;        // characters
inline constexpr std::size_t kMaxSearchText = 1024;  // characters
inline constexpr std::size_t kMaxCommand = 16384;    // bytes
inline constexpr std::size_t kGuardedReadBytes = 65536;
inline constexpr int kSensitiveExit = 77;

struct Built {
  std::string command;
  // The same call with the usual secret files kept out on the server side;
  // run in place of `command` (as a script through "sh -c") while present.
  std::optional<std::string> guarded;
};

// One POSIX shell word: 'text', each ' inside written as '\''.
std::string sq(std::string_view text);

// Not empty, at most `max_chars` code points, no NUL, line feed or carriage
// return; the sentence names the argument.
std::expected<void, std::string> check_word(std::string_view name, std::string_view value, std::size_t max_chars);

Built system_facts();
// `entries` 0 counts as 1, above 200 as 200.
std::expected<Built, std::string> list_dir(std::string_view path, std::uint32_t entries);
// `lines` 0 counts as 1, above 400 as 400. The guarded line resolves the path
// on the server and refuses (exit 77, a line on standard error in `lang`) one
// that matches a sensitive pattern.
std::expected<Built, std::string> read_file_in(std::string_view path, bool tail, std::uint32_t lines,
                                               const std::vector<std::string>& extra, const orv_ai::Lang& lang);
// `matches` 0 counts as 1, above 100 as 100.
std::expected<Built, std::string> search_text(std::string_view path, std::string_view text, std::uint32_t matches);
// The command unchanged, or "cd -- 'cwd' && command" for a non-empty folder.
std::expected<Built, std::string> run_command(std::string_view command, std::optional<std::string_view> cwd);

}  // namespace orv_api::ai::agent::cmdgen
