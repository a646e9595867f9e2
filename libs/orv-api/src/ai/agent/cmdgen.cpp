/*
 * Turns tool arguments into shell command lines. Text from the model is checked by check_word and
 * quoted before it goes into a fixed template, and counts are forced into a range. Readers of
 * files build two forms: command is the short one, and guarded does the same work with tests for
 * sensitive paths added. A refused argument comes back as an error sentence and yields no command.
 */
#include "orv_api/ai/agent/cmdgen.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "orv_api/ai/agent/sensitive.hpp"
#include "orv_core/shell_quote.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai::agent::cmdgen {
namespace {

// A request for 0 becomes 1, and one above the limit becomes the limit, so odd numbers are
// corrected and not refused.
std::uint32_t clamp(std::uint32_t n, std::uint32_t most) { return std::clamp<std::uint32_t>(n, 1, most); }

}  // namespace

std::string sq(std::string_view text) { return orv_core::shell_quote(text); }

std::expected<void, std::string> check_word(std::string_view name, std::string_view value, std::size_t max_chars) {
  if (value.empty()) return std::unexpected(fmt::format("{} is empty", name));
  if (orv_core::utf8::count_chars(value) > max_chars) {
    return std::unexpected(fmt::format("{} is longer than {} characters", name, max_chars));
  }
  // The length 3 is given because the text starts with a NUL, which would otherwise end it at
  // once.
  if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return std::unexpected(fmt::format("{} must not contain NUL or line breaks", name));
  }
  return {};
}

Built system_facts() { return Built{"uname -srm; head -n 8 /etc/os-release; uptime; id; df -hP; free -m", std::nullopt}; }

std::expected<Built, std::string> list_dir(std::string_view path, std::uint32_t entries) {
  if (auto ok = check_word("path", path, kMaxPath); !ok) return std::unexpected(ok.error());
  // The double dash keeps a path that starts with a dash from being read as an option. The limit
  // counts output lines, and the "total" line of ls is one of them.
  return Built{fmt::format("ls -la -- {} | head -n {}", sq(path), clamp(entries, 200)), std::nullopt};
}

std::expected<Built, std::string> read_file_in(std::string_view path, bool tail, std::uint32_t lines,
                                               const std::vector<std::string>& extra, const orv_ai::Lang& lang) {
  if (auto ok = check_word("path", path, kMaxPath); !ok) return std::unexpected(ok.error());
  const std::uint32_t count = clamp(lines, 400);
  const std::string_view program = tail ? "tail" : "head";
  // Placed between single quotes in the script below, so neither wording may contain a single
  // quote.
  const std::string_view refusal =
      lang.tag() == orv_ai::Lang::Tag::Ko ? "민감한 경로라 읽지 않았습니다" : "Not read: this is a sensitive path";
  const std::string quoted = sq(path);
  Built out;
  out.command = fmt::format("{} -n {} -- {}", program, count, quoted);
  // Follows links first, so that a harmless name pointing at a sensitive file is caught, and falls
  // back to the given path when that yields nothing. The case statement takes its first match, so
  // *.pub is let through before the sensitive patterns are tried. A match leaves with
  // kSensitiveExit, which tells a refusal from a failed read, and head -c caps the bytes even when
  // single lines are huge.
  out.guarded = fmt::format(
      "p={}; r=$(readlink -f -- \"$p\" 2>/dev/null) || r=$p; [ -n \"$r\" ] || r=$p; case \"$r\" in *.pub) ;; "
      "{}) echo '{}' >&2; exit {};; esac; {} -n {} -- \"$p\" | head -c {}",
      quoted, sensitive::case_patterns(extra), refusal, kSensitiveExit, program, count, kGuardedReadBytes);
  return out;
}

std::expected<Built, std::string> search_text(std::string_view path, std::string_view text, std::uint32_t matches) {
  if (auto ok = check_word("path", path, kMaxPath); !ok) return std::unexpected(ok.error());
  if (auto ok = check_word("text", text, kMaxSearchText); !ok) return std::unexpected(ok.error());
  const std::uint32_t count = clamp(matches, 100);
  const std::string t = sq(text);
  const std::string p = sq(path);
  Built out;
  // -F searches for the text as it stands and not as a pattern, and -e lets it begin with a dash.
  out.command = fmt::format("grep -rInF -e {} -- {} | head -n {}", t, p, count);
  // Leaves out key folders and files by name during the recursive walk, so matches in them do not
  // reach the output.
  out.guarded = fmt::format(
      "grep -rInF --exclude-dir=.ssh --exclude-dir=.gnupg --exclude='*.pem' --exclude='*.key' --exclude='.env*' "
      "-e {} -- {} | head -n {}",
      t, p, count);
  return out;
}

// The command itself goes through unquoted, as it is meant to be shell code. A missing or empty
// cwd leaves it unchanged.
std::expected<Built, std::string> run_command(std::string_view command, std::optional<std::string_view> cwd) {
  if (orv_core::utf8::trim_white_space(command).empty()) return std::unexpected(std::string("command is empty"));
  if (command.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("command must not contain NUL"));
  }
  if (command.size() > kMaxCommand) return std::unexpected(fmt::format("command is longer than {} bytes", kMaxCommand));
  if (!cwd || cwd->empty()) return Built{std::string(command), std::nullopt};
  if (auto ok = check_word("cwd", *cwd, kMaxPath); !ok) return std::unexpected(ok.error());
  // With the folder /srv/app and the command make this gives cd -- '/srv/app' && make, so make
  // does not start when the folder cannot be entered.
  return Built{fmt::format("cd -- {} && {}", sq(*cwd), command), std::nullopt};
}

}  // namespace orv_api::ai::agent::cmdgen
