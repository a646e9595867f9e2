// Level filters of the diagnostic log: which events pass for which target, the
// caps on the third-party libraries, and the "VARNHELM_LOG" filter text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_diag/log.hpp"

namespace orv_diag::core {

// Off or a level and everything less verbose; the value is the verbosity rank.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr std::uint8_t rank(LevelFilter f) { return static_cast<std::uint8_t>(f); }
constexpr std::uint8_t rank(EventLevel l) { return static_cast<std::uint8_t>(l); }
constexpr bool passes(LevelFilter f, EventLevel l) { return rank(f) >= rank(l); }

// "TRACE", "DEBUG", "INFO ", "WARN ", "ERROR".
std::string_view level_text(EventLevel level);

struct Directive {
  std::string pattern;
  LevelFilter level;
  bool operator==(const Directive&) const = default;
};

// One immutable filter snapshot.
struct FilterCfg {
  LevelFilter default_level = LevelFilter::Info;
  std::vector<Directive> directives;  // the first match decides

  // Longest pattern (trailing '*' not counted) first; stable.
  void sort();
  // The filter for a target: the first directive matching the full or the
  // short target, else the default.
  LevelFilter level_for(std::string_view target) const;
  // Highest rank over the default and every directive.
  std::uint8_t max_verbosity() const;
};

// The caps on the libraries that log through the facade, each at warn; the SSH
// library is at debug when `trace` is set.
std::vector<Directive> caps(bool trace);

// A filter of the given default level followed by the caps, sorted.
FilterCfg with_caps(LevelFilter default_level);

// "off"/"none", "error", "warn"/"warning", "info", "debug", "trace" (trimmed,
// ASCII case ignored).
std::optional<LevelFilter> parse_level(std::string_view text);

// Non-empty, and only Unicode letters and digits or "_", ":", ".", "-", "*".
bool is_target(std::string_view text);

// "orv_ssh::connect" -> "ssh.connect", "varnhelm::shell" -> "varnhelm.shell".
std::string short_target(std::string_view target);

// A trailing '*' matches any continuation; otherwise the target equals the
// pattern or continues it after "." or "::". '-' and '_' are one character.
bool matches_target(std::string_view pattern, std::string_view target);

struct EnvFilter {
  FilterCfg cfg;
  std::vector<std::string> ignored;  // trimmed pieces that could not be used
};

// Parses the filter text: comma-separated levels (the default), targets (at
// trace) and target=level directives, followed by the caps.
EnvFilter parse_env_filter(std::string_view text);

}  // namespace orv_diag::core
