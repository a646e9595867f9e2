/*
 * Decides which log events pass, by target and level. A FilterCfg is a default level plus
 * directives; level_for returns the level of the first directive that matches, so sort() must have
 * put the longer, more specific patterns first. with_caps and parse_env_filter both build a sorted
 * configuration that includes the caps for the listed libraries. Matching tries a target in full
 * and in its short form, and treats '-' and '_' as equal.
 */
#include "orv_diag/filter.hpp"

#include <algorithm>
#include <array>

#include "orv_core/utf8.hpp"
#include "unicode.hpp"

namespace orv_diag::core {

namespace {

// The libraries that log through the facade, by the targets their log output
// is given. Patterns ending in '*' cover a family.
constexpr std::string_view kSshLibrary = "libssh";
// The array size must equal the number of names: a larger size would leave empty patterns behind,
// a smaller one does not compile.
constexpr std::array<std::string_view, 16> kCappedLibraries{
    "gtk",        // window toolkit
    "gdk",        // its window layer
    "webkit",     // web view
    "glib",       // main-loop runtime
    "gio",        // its I/O layer
    "libsoup",    // the web view's HTTP stack
    "curl",       // HTTP client
    "nghttp2",    // HTTP/2 layer
    "openssl*",   // TLS, certificates and keys
    "dbus",       // D-Bus
    "libsecret",  // credential store
    "libnotify",  // desktop notifications
    "pcsclite",   // smart cards
    "gssapi",     // Kerberos for network-level authentication
    "freerdp*",   // RDP library family
    "winpr*",     // its platform layer
};

// Folds only `text`, so `lower` has to be in lower case already; a capital there would never
// match.
bool ascii_lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

char fold_dash(char c) { return c == '-' ? '_' : c; }

// Folds both sides, so the pattern net-io fits the target net_io. Letter case still counts.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold_dash(text[i]) != fold_dash(prefix[i])) return false;
  }
  return true;
}

// Length without trailing stars, used as a measure of how specific a pattern is: openssl* weighs
// 7, the same as openssl, while a lone * weighs 0 and is tried last.
std::size_t pattern_weight(std::string_view pattern) {
  while (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
  return pattern.size();
}

}  // namespace

std::string_view level_text(EventLevel level) {
  switch (level) {
    case EventLevel::Trace: return "TRACE";
    case EventLevel::Debug: return "DEBUG";
    case EventLevel::Info: return "INFO ";
    case EventLevel::Warn: return "WARN ";
    case EventLevel::Error: return "ERROR";
  }
  return "ERROR";
}

// The sort must be stable: parse_env_filter puts the user's directives ahead of the caps, and at
// equal weight that order lets curl=debug beat the curl cap.
void FilterCfg::sort() {
  std::stable_sort(directives.begin(), directives.end(), [](const Directive& a, const Directive& b) {
    return pattern_weight(a.pattern) > pattern_weight(b.pattern);
  });
}

// Expects sorted directives, since the first match ends the search. For orv_net::tls the short
// form is net.tls, so the patterns net and orv_net both match.
LevelFilter FilterCfg::level_for(std::string_view target) const {
  const std::string short_form = short_target(target);
  for (const auto& d : directives) {
    if (matches_target(d.pattern, target) || matches_target(d.pattern, short_form)) return d.level;
  }
  return default_level;
}

std::uint8_t FilterCfg::max_verbosity() const {
  std::uint8_t max = rank(default_level);
  for (const auto& d : directives) max = std::max(max, rank(d.level));
  return max;
}

std::vector<Directive> caps(bool trace) {
  std::vector<Directive> out;
  out.reserve(kCappedLibraries.size() + 1);
  out.push_back({std::string(kSshLibrary), trace ? LevelFilter::Debug : LevelFilter::Warn});
  for (auto name : kCappedLibraries) out.push_back({std::string(name), LevelFilter::Warn});
  return out;
}

FilterCfg with_caps(LevelFilter default_level) {
  FilterCfg cfg{default_level, caps(default_level == LevelFilter::Trace)};
  cfg.sort();
  return cfg;
}

std::optional<LevelFilter> parse_level(std::string_view text) {
  text = orv_core::utf8::trim_white_space(text);
  if (ascii_lower_equals(text, "off") || ascii_lower_equals(text, "none")) return LevelFilter::Off;
  if (ascii_lower_equals(text, "error")) return LevelFilter::Error;
  if (ascii_lower_equals(text, "warn") || ascii_lower_equals(text, "warning")) return LevelFilter::Warn;
  if (ascii_lower_equals(text, "info")) return LevelFilter::Info;
  if (ascii_lower_equals(text, "debug")) return LevelFilter::Debug;
  if (ascii_lower_equals(text, "trace")) return LevelFilter::Trace;
  return std::nullopt;
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = unicode::next(text, pos);  // invalid bytes decode as U+FFFD: rejected
    if (cp == '_' || cp == ':' || cp == '.' || cp == '-' || cp == '*') continue;
    if (!unicode::is_alphanumeric(cp)) return false;
  }
  return true;
}

// Turns orv_net::tls into net.tls. At most one of the two prefixes is removed, and a single colon
// is kept.
std::string short_target(std::string_view target) {
  if (target.starts_with("orv_")) {
    target.remove_prefix(4);
  } else if (target.starts_with("varnhelm_")) {
    target.remove_prefix(9);
  }
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      out.push_back('.');
      ++i;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

// A starred pattern is a plain prefix, so openssl* fits openssl3. Without the star the match must
// end at a name boundary: gtk fits gtk, gtk.window and gtk::window but not gtk4.
bool matches_target(std::string_view pattern, std::string_view target) {
  if (pattern.ends_with('*')) {
    pattern.remove_suffix(1);
    return starts_with_folded(target, pattern);
  }
  if (!starts_with_folded(target, pattern)) return false;
  const std::string_view rest = target.substr(pattern.size());
  return rest.empty() || rest.front() == '.' || rest.starts_with("::");
}

// Reads a comma-separated list. For debug,net=trace,foo=bar the default becomes Debug, net gets
// Trace, and foo=bar goes to `ignored` because bar is no level. A later bare level overrides an
// earlier one; of two user directives with the same pattern the first wins.
EnvFilter parse_env_filter(std::string_view text) {
  EnvFilter out;
  std::optional<LevelFilter> default_level;
  std::vector<Directive> user;
  if (!orv_core::utf8::trim_white_space(text).empty()) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t comma = text.find(',', start);
      if (comma == std::string_view::npos) comma = text.size();
      const std::string_view piece = orv_core::utf8::trim_white_space(text.substr(start, comma - start));
      // After the last piece this is text.size() + 1, which ends the loop.
      start = comma + 1;
      if (piece.empty()) continue;
      if (const auto eq = piece.find('='); eq != std::string_view::npos) {
        const std::string_view name = orv_core::utf8::trim_white_space(piece.substr(0, eq));
        const auto level = parse_level(piece.substr(eq + 1));
        if (level && is_target(name)) {
          user.push_back({std::string(name), *level});
        } else {
          out.ignored.emplace_back(piece);
        }
      } else if (const auto level = parse_level(piece)) {
        default_level = level;
      } else if (is_target(piece)) {
        // A target without a level gets Trace. Level words are tested first, so a target called
        // debug needs the form debug=trace.
        user.push_back({std::string(piece), LevelFilter::Trace});
      } else {
        out.ignored.emplace_back(piece);
      }
    }
  }
  out.cfg.default_level = default_level.value_or(LevelFilter::Info);
  out.cfg.directives = std::move(user);
  auto capped = caps(out.cfg.default_level == LevelFilter::Trace);
  out.cfg.directives.insert(out.cfg.directives.end(), capped.begin(), capped.end());
  out.cfg.sort();
  return out;
}

}  // namespace orv_diag::core
