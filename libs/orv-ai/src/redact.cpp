/*
 * Replaces secrets in a text with marks and, if asked, addresses, host names and mails with
 * numbered pseudonyms. redact builds an ordered list of steps; each step searches the whole text
 * and offers ranges to a shared Claims object, where a range overlapping an earlier claim is
 * discarded, so the order of the steps is their priority. The accepted claims are then assembled
 * into the output, together with spans that say where each mark stands. If the search fails, the
 * result is a single mark instead of the text.
 */
#include "orv_ai/redact.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orv_ai/enc.hpp"
#include "orv_core/base64.hpp"
#include "orv_core/redaction.hpp"
#include "orv_core/utf8.hpp"
#include "orv_http/secret.hpp"
#include "redact_checks.hpp"
#include "redact_patterns.hpp"

namespace orv_ai::redact {
namespace {

using orv_core::pattern::Match;
using orv_core::pattern::Pattern;
using orv_core::pattern::Result;
using orv_core::redaction::Claims;
using orv_core::redaction::Step;
using orv_core::redaction::each_match;

struct Label {
  std::string_view name;  // the short name claims are recorded under
  std::string_view ko;
  std::string_view en;
};

// The order must follow the Rule enum: label() uses the enum value as an index and rule_of() turns
// an index back into a Rule. The names must differ, since rule_of() takes the first that fits.
constexpr std::array<Label, 9> kLabels = {{
    {"vault", "볼트 비밀", "vault secret"},
    {"pem", "개인 키", "private key"},
    {"tok", "토큰", "token"},
    {"pw", "비밀번호", "password"},
    {"input", "입력", "input"},
    {"random", "무작위 문자열", "random string"},
    {"ip", "IP", "IP"},
    {"host", "서버", "server"},
    {"mail", "메일", "mail"},
}};

const Label& label(Rule rule) { return kLabels[static_cast<std::size_t>(rule)]; }

// The state of one call: its options, the masked marks of its language and
// the pseudonym numbers given so far.
class Call {
 public:
  // Only a reference is kept, so the options must outlive the Call.
  explicit Call(const Options& options) : options_(options) {}

  const Options& options() const { return options_; }

  // Offers [start, end) under a masked category.
  void mask(Claims& claims, std::size_t start, std::size_t end, Rule rule) const {
    const Label& l = label(rule);
    claims.add(start, end, l.name, options_.lang.redacted_mark(l.ko, l.en));
  }

  // Offers [start, end) under a pseudonym of `value`; a range that would be
  // discarded takes no number.
  void pseudonym(Claims& claims, std::size_t start, std::size_t end, Rule rule,
                 std::string_view value) {
    if (start >= end || claims.overlaps(start, end)) return;
    const Label& l = label(rule);
    auto [it, fresh] = numbers_.try_emplace({rule, std::string(value)}, 0);
    if (fresh) it->second = ++per_rule_[static_cast<std::size_t>(rule)];
    // Any rule other than Ip and Host gets the mail mark, so a further pseudonym rule needs its
    // own branch here.
    const MarkKind kind =
        rule == Rule::Ip ? MarkKind::Ip : (rule == Rule::Host ? MarkKind::Host : MarkKind::Email);
    claims.add(start, end, l.name, options_.lang.numbered_mark(kind, it->second));
  }

 private:
  const Options& options_;
  // The rule is part of the key, so the same string found as a host and as a mail is numbered
  // separately.
  std::map<std::pair<Rule, std::string>, std::uint64_t> numbers_;
  // Indexed by Rule like kLabels; the two sizes must grow together.
  std::array<std::uint64_t, 9> per_rule_{};
};

// The encoded forms are secrets too; the copies made on the way are wiped.
void wipe(std::string& text) {
  orv_http::wipe(text.data(), text.size());
  text.clear();
}

// The exact values: each secret of 4 characters or more, its URL-encoded
// form and its base64, longest first so that a longer value claims its text
// before a shorter one inside it.
std::vector<orv_core::SecretString> exact_values(const Options& options) {
  std::vector<orv_core::SecretString> values;
  for (const auto& secret : options.secrets) {
    const std::string_view s = secret.view();
    // Very short values are left out, as they would also hit ordinary words.
    if (orv_core::utf8::count_chars(s) < 4) continue;
    values.emplace_back(s);
    std::string encoded = enc::uri_encode(s, false);
    // A value without characters to encode comes back unchanged and would only be searched twice.
    if (encoded != s) values.emplace_back(encoded);
    wipe(encoded);
    std::string base64 = orv_core::base64::encode(secret.span());
    values.emplace_back(base64);
    wipe(base64);
  }
  // Sorting by text puts equal values side by side for std::unique. The later stable sort by
  // length keeps this order among values of equal length, so the result does not depend on the
  // order of options.secrets.
  std::sort(values.begin(), values.end(),
            [](const auto& a, const auto& b) { return a.view() < b.view(); });
  values.erase(std::unique(values.begin(), values.end(),
                           [](const auto& a, const auto& b) { return a.view() == b.view(); }),
               values.end());
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return values;
}

// Offers every occurrence of `needle`, each search resuming after the last.
template <class Fn>
void occurrences(std::string_view text, std::string_view needle, Fn&& fn) {
  // An empty needle is found at every position and would not move the search forward, so the loop
  // would never end.
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    fn(at, at + needle.size());
  }
}

// Masks a match's group; with `keep_quotes`, one pair of matching quotes
// around the value stays visible.
void mask_group(const Call& call, Claims& claims, const Match& m, int group, Rule rule,
                std::string_view text, bool keep_quotes) {
  // An optional group may take no part in a match; then there is nothing to mask.
  if (!m.has(group)) return;
  std::size_t start = m.begin[group];
  std::size_t end = m.end[group];
  // A result two characters shorter means that one pair of quotes was removed: "abc" with its
  // quotes has 5 characters, unquoted 3, and 3 + 2 = 5, so the range shrinks by one at each end.
  if (keep_quotes && checks::unquoted(text.substr(start, end - start)).size() + 2 == end - start) {
    ++start;
    --end;
  }
  call.mask(claims, start, end, rule);
}

// A command-line password: dropped when not a secret, quotes kept.
Step command_line(const Pattern& p, Call& call) {
  // The value must be group 1 in every pattern passed here.
  return each_match(p, [&call](std::string_view text, const Match& m, Claims& claims) {
    if (skip_value(m.group(text, 1))) return;
    mask_group(call, claims, m, 1, Rule::Pw, text, true);
  });
}

// The private key blocks among base64 blobs of PEM texts.
void offer_b64_pem(std::string_view text, const Match& m, Claims& claims, const Call& call) {
  const std::string_view blob = m.group(text, 0);
  // The start of the blob is enough to find the PEM header line. Base64 decodes in groups of four
  // characters, so the head is cut to a multiple of four: 118 characters become 116, and 120 stay
  // 120, giving 90 bytes.
  const std::string_view head = blob.substr(0, std::min<std::size_t>(blob.size(), 120));
  const auto decoded = orv_core::base64::decode(head.substr(0, head.size() / 4 * 4));
  if (decoded && decoded->view().find("PRIVATE KEY") != std::string_view::npos) {
    call.mask(claims, m.begin[0], m.end[0], Rule::Pem);
  } else {
    // The blob is claimed with an empty name and mark. That reserves the range, so a later step
    // such as the one for random strings cannot mask it.
    claims.add(m.begin[0], m.end[0], "", "");
  }
}

// A bot token: 8 to 10 digits, a colon and the 35-character tail.
void offer_tg_tail(std::string_view text, const Match& m, Claims& claims, const Call& call) {
  // The pattern matches from the colon on, and the digits before it are counted backwards by hand.
  // At position 0 there can be none.
  const std::size_t colon = m.begin[0];
  if (colon == 0) return;
  std::size_t first = colon;
  while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9') --first;
  const std::size_t digits = colon - first;
  if (digits < 8 || digits > 10) return;
  // A letter right before the digits makes them the end of a longer word, and nothing is claimed.
  if (first > 0) {
    const char c = text[first - 1];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return;
  }
  // The range starts at the first digit, not at the match, so the number in front of the colon is
  // hidden too.
  call.mask(claims, first, m.end[0], Rule::Tok);
}

// The host that ends in a known suffix [s, e): the run of letters, digits,
// hyphens and dots before it, without leading hyphens and dots.
void offer_tld(std::string_view text, const Match& m, Claims& claims, Call& call) {
  // For "--db1.local" with a match on ".local", the walk back reaches position 0, the two hyphens
  // are skipped, and "db1.local" gets the pseudonym.
  const std::size_t s = m.begin[0];
  std::size_t start = s;
  auto host_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
  };
  while (start > 0 && host_char(text[start - 1])) --start;
  while (start < s && (text[start] == '-' || text[start] == '.')) ++start;
  // Nothing but hyphens and dots stood before the suffix, so there is no host to name.
  if (start == s) return;
  call.pseudonym(claims, start, m.end[0], Rule::Host, text.substr(start, m.end[0] - start));
}

// Addresses of both families, numbered in order of position.
Result<void> offer_addresses(std::string_view text, Claims& claims, Call& call) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  auto v4 = patterns::ipv4().for_each(text, [&](const Match& m) {
    if (checks::ipv4_ok(text, m.begin[0], m.end[0])) found.emplace_back(m.begin[0], m.end[0]);
  });
  // A failed search is passed up and ends in redact giving up on the whole text, so addresses are
  // not left in silently.
  if (!v4) return v4;
  auto v6 = patterns::ipv6().for_each(text, [&](const Match& m) {
    // An address with a dotted IPv4 tail is not read as IPv6: the tail's
    // first part would be taken and the rest left in plain view.
    const bool dotted_tail = m.end[0] + 1 < text.size() && text[m.end[0]] == '.' &&
                             text[m.end[0] + 1] >= '0' && text[m.end[0] + 1] <= '9';
    if (!dotted_tail && checks::ipv6_ok(m.group(text, 0))) found.emplace_back(m.begin[0], m.end[0]);
  });
  if (!v6) return v6;
  // Both families are collected before any number is given. Offering them in the search above
  // would number all IPv4 addresses first, wherever they stand.
  std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    return std::tuple(a.first, a.second, text.substr(a.first, a.second - a.first)) <
           std::tuple(b.first, b.second, text.substr(b.first, b.second - b.first));
  });
  for (const auto& [s, e] : found) call.pseudonym(claims, s, e, Rule::Ip, text.substr(s, e - s));
  return {};
}

// The order of the pushes decides which rule wins a piece of text: exact values first, then
// specific formats, then general guesses. The steps hold references to `call` and `exact`, so both
// must live until the run is over.
std::vector<Step> steps(Call& call, const std::vector<orv_core::SecretString>& exact) {
  const Options& o = call.options();
  std::vector<Step> out;
  out.push_back([&call, &exact](std::string_view text, Claims& claims) -> Result<void> {
    for (const auto& value : exact) {
      occurrences(text, value.view(),
                  [&](std::size_t s, std::size_t e) { call.mask(claims, s, e, Rule::Vault); });
    }
    return {};
  });
  out.push_back(each_match(patterns::pem_priv(), [&call](std::string_view, const Match& m,
                                                         Claims& claims) {
    call.mask(claims, m.begin[0], m.end[0], Rule::Pem);
  }));
  // Public keys are not secret. They are claimed with an empty name and mark before the broader
  // patterns can take their long base64 text.
  for (const Pattern* p : {&patterns::pem_pub(), &patterns::ssh_pub()}) {
    out.push_back(each_match(*p, [](std::string_view, const Match& m, Claims& claims) {
      claims.add(m.begin[0], m.end[0], "", "");
    }));
  }
  out.push_back(each_match(patterns::b64_pem(), [&call](std::string_view text, const Match& m,
                                                        Claims& claims) {
    offer_b64_pem(text, m, claims, call);
  }));
  for (const auto& row : patterns::tokens()) {
    // `row` is captured by reference, so the table behind patterns::tokens() must outlive the
    // steps.
    out.push_back(each_match(row.pattern, [&call, &row](std::string_view text, const Match& m,
                                                        Claims& claims) {
      mask_group(call, claims, m, row.group, Rule::Tok, text, false);
    }));
  }
  out.push_back(each_match(patterns::tg_tail(), [&call](std::string_view text, const Match& m,
                                                        Claims& claims) {
    offer_tg_tail(text, m, claims, call);
  }));
  out.push_back(each_match(patterns::kv(), [&call](std::string_view text, const Match& m,
                                                   Claims& claims) {
    // Group 7 holds the value of the key and value pattern; a change to that pattern's groups must
    // be followed here.
    if (!checks::kv_dropped(text, m)) mask_group(call, claims, m, 7, Rule::Pw, text, true);
  }));
  for (const Pattern* p :
       {&patterns::flag_space(), &patterns::sshpass(), &patterns::mysql_p(), &patterns::curl_u(),
        &patterns::redis_a(), &patterns::docker_login(), &patterns::htpasswd(),
        &patterns::docker_auth(), &patterns::echo_pipe(), &patterns::redis_conf()}) {
    out.push_back(command_line(*p, call));
  }
  for (const Pattern* p : {&patterns::netrc(), &patterns::netrc2()}) {
    out.push_back(each_match(*p, [&call](std::string_view text, const Match& m, Claims& claims) {
      mask_group(call, claims, m, 1, Rule::Pw, text, false);
    }));
  }
  if (o.prompt_input) {
    out.push_back(each_match(patterns::prompt_visible(), [&call](std::string_view text,
                                                                 const Match& m, Claims& claims) {
      if (!skip_value(m.group(text, 1))) mask_group(call, claims, m, 1, Rule::Input, text, false);
    }));
  }
  // Comes after the named formats, so a known token keeps its own label and only what is left over
  // can count as random.
  if (o.random_strings) {
    out.push_back(each_match(patterns::random(), [&call](std::string_view text, const Match& m,
                                                         Claims& claims) {
      if (checks::looks_random(text, m.begin[0], m.end[0]) &&
          !claims.overlaps(m.begin[0], m.end[0])) {
        call.mask(claims, m.begin[0], m.end[0], Rule::Random);
      }
    }));
  }
  if (o.ip_addresses) {
    out.push_back([&call](std::string_view text, Claims& claims) {
      return offer_addresses(text, claims, call);
    });
  }
  if (o.hostnames) {
    out.push_back([&call](std::string_view text, Claims& claims) -> Result<void> {
      for (const auto& host : call.options().hosts) {
        // Names of one or two characters would match inside ordinary words.
        if (host.size() <= 2) continue;
        occurrences(text, host, [&](std::size_t s, std::size_t e) {
          call.pseudonym(claims, s, e, Rule::Host, host);
        });
      }
      return {};
    });
  }
  if (o.emails) {
    out.push_back(each_match(patterns::email(), [&call](std::string_view text, const Match& m,
                                                        Claims& claims) {
      call.pseudonym(claims, m.begin[0], m.end[0], Rule::Mail, m.group(text, 0));
    }));
  }
  if (o.hostnames) {
    out.push_back(each_match(patterns::tld(), [&call](std::string_view text, const Match& m,
                                                      Claims& claims) {
      offer_tld(text, m, claims, call);
    }));
  }
  return out;
}

// Claims carry only the name of their rule, and this leads back to the enum. A name not in the
// table, such as the empty one, gives Tok.
Rule rule_of(std::string_view name) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    if (kLabels[i].name == name) return static_cast<Rule>(i);
  }
  return Rule::Tok;
}

}  // namespace

std::string_view rule_name(Rule rule) { return label(rule).name; }

// A rule without a span has no entry, rather than an entry of zero.
std::map<Rule, std::size_t> Redacted::counts() const {
  std::map<Rule, std::size_t> out;
  for (const auto& span : spans) ++out[span.rule];
  return out;
}

Redacted redact(std::string_view input, const Options& options) {
  // Declared out here because `input` may point into it until the end of the function. Claims then
  // count positions in the repaired text, which can differ from those in the caller's bytes.
  std::string valid;
  if (!orv_core::utf8::is_valid(input)) {
    valid = orv_core::utf8::lossy(input);
    input = valid;
  }
  Redacted out;
  if (input.empty()) return out;
  const auto exact = exact_values(options);
  Call call(options);
  Claims claims;
  if (!orv_core::redaction::run(input, steps(call, exact), claims)) {
    // Nothing of a text that could not be checked leaves the machine.
    const Label& l = label(Rule::Tok);
    out.text = options.lang.redacted_mark(l.ko, l.en);
    out.spans.push_back(Span{0, out.text.size(), Rule::Tok, std::nullopt});
    out.gave_up = true;
    return out;
  }
  // The callback gets two sets of positions: s and e lie in the output, c.start and c.end in the
  // input. The spans store the output ones, which safe_detail relies on when it cuts the masked
  // text.
  out.text = orv_core::redaction::assemble(
      input, claims, [&](const orv_core::redaction::Claim& c, std::size_t s, std::size_t e) {
        const Rule rule = rule_of(c.rule);
        std::optional<std::string> plain;
        // Only for random strings is the original text kept in the span. The result then still
        // contains what was masked, so handle `spans` with the same care as the input.
        if (rule == Rule::Random) plain.emplace(input.substr(c.start, c.end - c.start));
        out.spans.push_back(Span{s, e, rule, std::move(plain)});
      });
  return out;
}

}  // namespace orv_ai::redact
