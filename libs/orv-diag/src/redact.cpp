#include "orv_diag/redact.hpp"

#include <array>
#include <optional>
#include <span>

#include "orv_core/utf8.hpp"
#include "orv_core/pattern.hpp"
#include "orv_core/redaction.hpp"
#include "unicode.hpp"

namespace orv_diag::redact {
namespace {

using orv_core::pattern::Match;
using orv_core::pattern::Pattern;
using orv_core::redaction::Claims;
using orv_core::redaction::Step;

// Key words of key=value pairs.
constexpr std::string_view kKeys =
    "password|passwd|passphrase|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|"
    "private[_-]?key|passcode|otp|totp";

// A value: an earlier "[omitted]", a double-quoted string with backslash
// escapes, a single-quoted string, or a bare run up to a separator. The
// double-quoted form is possessive; it has one way to match only, and this
// keeps long quoted strings off the backtracking stack.
constexpr std::string_view kValue =
    R"re(\[omitted\]|"(?:[^"\\]++|\\.)*+"|'[^']*'|[^\s,;&"'}\])]+)re";

enum class Kind { Whole, Label, Url, KeepLabel };

struct Rule {
  Pattern pattern;
  Kind kind;
};

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s.append(p);
  return s;
}

constexpr std::size_t kRuleCount = 9;

// Every claim of this rule set is one kind of secret.
constexpr std::string_view kClaimName = "secret";

// A value that is already the marker, quotes aside, is left where it stands.
bool already_omitted(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return value == kOmitted;
}

// Offers one match of `rule`: the whole match, or what follows its label.
void offer(const Rule& rule, std::string_view text, const Match& m, Claims& claims) {
  switch (rule.kind) {
    case Kind::Whole:
      claims.add(m.begin[0], m.end[0], kClaimName, std::string(kOmitted));
      return;
    case Kind::Label:
      claims.add(m.end[1], m.end[0], kClaimName, std::string(kOmitted));
      return;
    case Kind::Url:
      claims.add(m.end[1], m.end[0], kClaimName, concat({":", kOmitted, "@"}));
      return;
    case Kind::KeepLabel:
      if (!already_omitted(m.group(text, 2))) {
        claims.add(m.end[1], m.end[0], kClaimName, std::string(kOmitted));
      }
      return;
  }
}

struct Rules {
  std::array<Rule, kRuleCount> list{{
      // The body is walked a run of non-hyphens at a time (an end line can
      // only begin at a hyphen), lazily up to the first end line or the end.
      {Pattern(R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:[^-]++|-)*?(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\z))re"),
       Kind::Whole},
      {Pattern(concat({R"re((?i)(\bauthorization["']?\s*[:=]\s*)(?:)re", kValue,
                       R"re()(?:\s+[^\s,;"']+)?)re"})),
       Kind::Label},
      {Pattern(R"re((?i)(\bBearer\s+)[A-Za-z0-9._~+/=\-]+)re"), Kind::Label},
      {Pattern(R"re((?i)(\bBasic\s+)[A-Za-z0-9+/=]{8,})re"), Kind::Label},
      {Pattern(R"re((?i)(\b[a-z][a-z0-9+.\-]*://[^/\s:@"']*):[^/\s"']*@)re"), Kind::Url},
      {Pattern(concat({R"re((?i)(\bsshpass\s+-p\s*)()re", kValue, ")"})), Kind::KeepLabel},
      {Pattern(concat(
           {R"re((?i)(--(?:password|passwd|passphrase|pwd|token|secret|api-key|apikey)(?:=|\s+))()re",
            kValue, ")"})),
       Kind::KeepLabel},
      {Pattern(concat({R"re((?i)(\b(?:[A-Za-z0-9]+[_.-])*(?:)re", kKeys,
                       R"re()(?:[_.-][A-Za-z0-9]+)*["']?\s*[:=]\s*)()re", kValue, ")"})),
       Kind::KeepLabel},
      {Pattern(R"re(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_\-]{20,}|(?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA)[A-Z0-9]{16}|sk-[A-Za-z0-9_\-]{16,}|xox[abprs]-[A-Za-z0-9\-]{10,}|AIza[0-9A-Za-z_\-]{35}|eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*))re"),
       Kind::Whole},
  }};
  // Each step offers the matches of the rule at the same place.
  std::array<Step, kRuleCount> steps = make_steps();

 private:
  std::array<Step, kRuleCount> make_steps() const {
    std::array<Step, kRuleCount> out;
    for (std::size_t i = 0; i < kRuleCount; ++i) {
      const Rule& rule = list[i];
      out[i] = orv_core::redaction::each_match(
          rule.pattern, [&rule](std::string_view text, const Match& m, Claims& claims) {
            offer(rule, text, m, claims);
          });
    }
    return out;
  }
};

const Rules& rules() {
  // Built once, never freed: loggers on other threads may run during exit.
  static const Rules* built = new Rules();
  return *built;
}

const Pattern& secret_key_pattern() {
  static const Pattern* built = new Pattern(
      R"re((?i)pass(word|wd|phrase)?$|(^|[_.\-])pwd$|secret|private[^\n\r]?key|token|answer|otp$|api[_-]?key)re");
  return *built;
}

// Rules [first, end) over `text`; nothing when a search gave up.
std::optional<std::string> run_rules(std::string_view text, std::size_t first,
                                     std::size_t end = kRuleCount) {
  Claims claims;
  const auto steps = std::span<const Step>(rules().steps).subspan(first, end - first);
  if (!orv_core::redaction::run(text, steps, claims)) return std::nullopt;
  return orv_core::redaction::assemble(text, claims);
}

// Appends `piece` (whole lines) with rules 2 to 9 applied.
void redact_lines(std::string_view piece, std::string& out) {
  if (auto done = run_rules(piece, 1)) {
    out += *done;
    return;
  }
  const std::size_t body = piece.ends_with('\n') ? piece.size() - 1 : piece.size();
  std::size_t split = piece.rfind('\n', body / 2);
  if (split == std::string_view::npos) split = piece.find('\n', body / 2);
  if (split >= body) {
    // One line that cannot be checked: fail closed, keeping its line end.
    out += kOmitted;
    out += piece.substr(piece.ends_with("\r\n") ? body - 1 : body);
    return;
  }
  redact_lines(piece.substr(0, split + 1), out);
  redact_lines(piece.substr(split + 1), out);
}

}  // namespace

std::string secrets(std::string_view text) {
  std::string valid;
  if (!orv_core::utf8::is_valid(text)) {
    valid = unicode::lossy(text);
    text = valid;
  }
  if (auto whole = run_rules(text, 0)) return std::move(*whole);
  // A search gave up. Private-key blocks span lines, so they go first over
  // the whole text; the other rules then run on pieces of whole lines,
  // halved until they can be checked, and only a line that cannot be
  // checked is given up.
  const auto keys = run_rules(text, 0, 1);
  if (!keys) return std::string(kOmitted);  // fail closed
  std::string out;
  out.reserve(keys->size());
  redact_lines(*keys, out);
  return out;
}

bool is_secret_key(std::string_view name) {
  std::string valid;
  if (!orv_core::utf8::is_valid(name)) {
    valid = unicode::lossy(name);
    name = valid;
  }
  auto found = secret_key_pattern().is_match(name);
  return !found || *found;  // a search that gave up counts as secret
}

}  // namespace orv_diag::redact
