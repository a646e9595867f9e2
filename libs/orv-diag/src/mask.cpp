/*
 * Replaces user and host names in text with numbered tags such as user-1 and host-2. Identities
 * holds the known names and the number given to each key. mask() first learns user names from the
 * text, then rewrites home paths, URLs, user@host pairs, fields and IP addresses by pattern, and
 * last looks up the known names wherever they still stand. Later steps meet the tags of earlier
 * ones and leave them alone, because is_tag recognises them. learn() adds only user names; the
 * pattern steps number hosts without adding them to the known list.
 */
#include "orv_diag/mask.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

#include "orv_core/utf8.hpp"
#include "orv_diag/redact.hpp"
#include "orv_core/pattern.hpp"
#include "unicode.hpp"

namespace orv_diag::redact {
namespace {

using orv_core::pattern::Match;
using orv_core::pattern::Pattern;

// The callbacks address capture groups by number, so adding or moving a group here means changing
// them too.
struct IdRe {
  // Accepts runs of slashes, so the doubled backslashes of escaped text match as well.
  Pattern win_profile{R"re((?i)\b[A-Z]:(?:\\+|/+)Users(?:\\+|/+)([^\\/\s:*?<>|]+))re"};
  // The character before the path is part of the match but outside group 1; mask_steps copies it
  // back.
  Pattern unix_home{R"re((?:^|[^A-Za-z0-9_.\-])(/(?:home|Users)/)([^/\s:\\]+))re"};
  Pattern url_host{
      R"re((?i)(\b[a-z][a-z0-9+.\-]*://(?:[^/\s@"']*@)?)(\[[0-9a-f:.]+\]|[A-Za-z0-9][A-Za-z0-9.\-]*))re"};
  Pattern user_at_host{
      R"re(\b([A-Za-z_][A-Za-z0-9._\-]*)@([A-Za-z0-9](?:[A-Za-z0-9.\-]*[A-Za-z0-9])?))re"};
  Pattern host_field{
      R"re((?i)\b((?:[a-z]+_)*(?:host|hostname|addr|address|peer|server)=)("?)([^\s",;]+))re"};
  Pattern user_field{R"re((?i)\b((?:[a-z]+_)*(?:user|username|login)=)("?)([^\s",;]+))re"};
  Pattern ipv4{
      R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\b)re"};
  // Matches more than addresses, for example the time 12:34:56; is_maskable_ipv6 makes the
  // decision.
  Pattern ipv6{R"re((?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}(?:\.[0-9]{1,3}){0,3})re"};
  Pattern tag{R"re(^(?:host|user)-[0-9]+$)re"};
};

const IdRe& idre() {
  static const IdRe* built = new IdRe();  // shared read-only, never freed
  return *built;
}

// As user names these stay readable and are never learned, whatever their letter case.
constexpr std::array<std::string_view, 12> kCommonNames = {
    "user", "users", "root", "admin", "administrator", "guest",
    "default", "public", "home", "shared", "all", "localhost"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) unicode::next(s, pos);
  return n;
}

bool is_tag(std::string_view text) {
  auto m = idre().tag.is_match(text);
  return m && *m;
}

// The address in standard text form, whole text, when it is neither the
// unspecified nor the loopback address.
bool is_maskable_ipv6(std::string_view text) {
  // inet_pton needs a terminating null, which a view does not promise.
  const std::string s(text);
  in6_addr addr{};
  if (inet_pton(AF_INET6, s.c_str(), &addr) != 1) return false;
  return std::memcmp(&addr, &in6addr_any, sizeof addr) != 0 &&
         std::memcmp(&addr, &in6addr_loopback, sizeof addr) != 0;
}

// Counting '-' as part of a word keeps tags whole: a user called host is not found inside host-1.
bool is_word_char(char32_t cp) { return cp == '_' || cp == '-' || unicode::is_alphanumeric(cp); }

// Whether the code point ending at byte `end` (exclusive) is a word character.
bool word_before(std::string_view s, std::size_t end) {
  if (end == 0) return false;
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u) --start;
  return is_word_char(unicode::next(s, start));
}

bool word_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return false;
  return is_word_char(unicode::next(s, pos));
}

bool is_label_char(char c) {
  return is_digit(c) || c == '-' || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
}

// Longest first; names of equal length keep their order.
void sort_longest_first(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Trims, drops names under two characters and names that stay readable, then removes duplicates.
// Hosts compare without case, so of Web and web only the first is kept; users compare exactly.
std::vector<std::string> clean_list(std::vector<std::string> names, bool hosts) {
  std::vector<std::string> kept;
  for (auto& raw : names) {
    std::string name(orv_core::utf8::trim_white_space(raw));
    if (char_count(name) < 2) continue;
    if (hosts ? is_loopback_name(name) : is_common_name(name)) continue;
    kept.push_back(std::move(name));
  }
  sort_longest_first(kept);
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (auto& name : kept) {
    if (seen.insert(hosts ? ascii_lower(name) : name).second) unique.push_back(std::move(name));
  }
  return unique;
}

// Where the first run of word characters of `s` begins and ends; both are
// s.size() when it has none.
std::pair<std::size_t, std::size_t> first_word(std::string_view s) {
  // For ".ann-x y" the result is 1 and 6.
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (is_word_char(unicode::next(s, next))) break;
    pos = next;
  }
  std::size_t end = pos;
  while (end < s.size()) {
    std::size_t next = end;
    if (!is_word_char(unicode::next(s, next))) break;
    end = next;
  }
  return {pos, end};
}

// Numbers run from 1 in order of first sight, and a key keeps its number as long as the map lives.
std::uint64_t number_for(std::map<std::string, std::uint64_t, std::less<>>& ids,
                         std::string_view key) {
  auto it = ids.find(key);
  if (it == ids.end()) it = ids.emplace(std::string(key), ids.size() + 1).first;
  return it->second;
}

// Applies one replacement step to `text`; false when the search gave up.
bool replace_step(std::string& text, const Pattern& p,
                  const std::function<std::string(std::string_view, const Match&)>& fn) {
  // subject points into text, so text may change only after replace_all has finished.
  const std::string_view subject = text;
  auto replaced = p.replace_all(subject, [&](const Match& m) { return fn(subject, m); });
  if (!replaced) return false;
  if (*replaced) text = std::move(**replaced);
  return true;
}

}  // namespace

bool is_common_name(std::string_view name) {
  return std::any_of(kCommonNames.begin(), kCommonNames.end(),
                     [&](std::string_view c) { return equals_ignore_ascii_case(c, name); });
}

bool is_loopback_name(std::string_view name) {
  return equals_ignore_ascii_case(name, "localhost") || name == "127.0.0.1" || name == "::1" ||
         name == "0.0.0.0";
}

bool looks_like_version(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (auto part : parts) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) return false;
  }
  if (parts.size() != 4) return true;
  const bool strict_ipv4 = std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
    // The length test comes first, so stoi sees at most three digits and cannot overflow.
    return p.size() <= 3 && (p.size() == 1 || p[0] != '0') && std::stoi(std::string(p)) <= 255;
  });
  return !strict_ipv4;
}

// user_set_ is filled from users_, so the class must declare it after users_; members are
// initialised in declaration order.
Identities::Identities(std::vector<std::string> hosts, std::vector<std::string> users)
    : hosts_(clean_list(std::move(hosts), true)),
      users_(clean_list(std::move(users), false)),
      user_set_(users_.begin(), users_.end()) {}

// A search that gives up is ignored here; the names found before it stay learned.
void Identities::learn(std::string_view text) {
  if (!orv_core::utf8::is_valid(text)) {
    learn_checked(unicode::lossy(text));
  } else {
    learn_checked(text);
  }
}

// Has to run before the replacements, because those remove the evidence: in "/home/ann/x: ann
// failed" the path teaches ann, and only then can the second ann become a tag.
bool Identities::learn_checked(std::string_view text) {
  const IdRe& re = idre();
  if (!re.win_profile.for_each(text, [&](const Match& m) { learn_user(m.group(text, 1)); })) {
    return false;
  }
  if (!re.unix_home.for_each(text, [&](const Match& m) { learn_user(m.group(text, 2)); })) {
    return false;
  }
  return re.user_at_host
      .for_each(text,
                [&](const Match& m) {
                  if (!looks_like_version(m.group(text, 2))) learn_user(m.group(text, 1));
                })
      .has_value();
}

void Identities::learn_user(std::string_view name) {
  if (char_count(name) < 2 || is_common_name(name) || is_tag(name)) return;
  if (!user_set_.emplace(name).second) return;
  // The replacement order (longest first, stable) is taken when the names
  // are indexed; appending keeps a learned name after the known names of
  // its length.
  users_.emplace_back(name);
}

// Lower-cases the key and strips final dots, so SRV. and srv share a number. User keys, below,
// stay case-sensitive.
std::string Identities::host_tag(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (is_tag(host) || is_loopback_name(host)) return std::string(host);
  return "host-" + std::to_string(number_for(host_ids_, ascii_lower(host)));
}

std::string Identities::user_tag(std::string_view user) {
  if (is_tag(user) || is_common_name(user)) return std::string(user);
  return "user-" + std::to_string(number_for(user_ids_, user));
}

// An empty value stays empty; replace_fields passes one when a value consists only of closing
// characters.
std::string Identities::mask_host_value(std::string_view value) {
  return value.empty() ? std::string() : host_tag(value);
}

std::string Identities::mask_user_value(std::string_view value) {
  return value.empty() ? std::string() : user_tag(value);
}

std::string Identities::mask(std::string_view text) {
  std::string work = orv_core::utf8::is_valid(text) ? std::string(text) : unicode::lossy(text);
  // The text may be half rewritten at this point, so none of it is returned.
  if (!mask_steps(work)) return std::string(kOmitted);  // fail closed
  return work;
}

bool Identities::mask_steps(std::string& text) {
  const IdRe& re = idre();
  if (!learn_checked(text)) return false;

  if (!replace_step(text, re.win_profile, [](std::string_view, const Match&) { return "~"; })) {
    return false;
  }
  if (!replace_step(text, re.unix_home, [](std::string_view s, const Match& m) {
        return std::string(s.substr(m.begin[0], m.begin[1] - m.begin[0])) + "~";
      })) {
    return false;
  }
  if (!replace_step(text, re.url_host, [&](std::string_view s, const Match& m) {
        std::string out(m.group(s, 1));
        const std::string_view host = m.group(s, 2);
        if (host.front() == '[') {
          std::string_view inner = host;
          while (!inner.empty() && (inner.front() == '[' || inner.front() == ']')) {
            inner.remove_prefix(1);
          }
          while (!inner.empty() && (inner.back() == '[' || inner.back() == ']')) {
            inner.remove_suffix(1);
          }
          if (is_maskable_ipv6(inner)) {
            out += "[" + host_tag(host) + "]";
          } else {
            out += host;
          }
        } else {
          out += host_tag(host);
        }
        return out;
      })) {
    return false;
  }
  if (!replace_step(text, re.user_at_host, [&](std::string_view s, const Match& m) {
        if (looks_like_version(m.group(s, 2))) return std::string(m.group(s, 0));
        std::string out = user_tag(m.group(s, 1));
        out += '@';
        out += host_tag(m.group(s, 2));
        return out;
      })) {
    return false;
  }
  if (!replace_fields(text, true) || !replace_fields(text, false)) return false;
  if (!replace_step(text, re.ipv4, [&](std::string_view s, const Match& m) {
        const std::string_view addr = m.group(s, 0);
        const std::size_t b = m.begin[0];
        const std::size_t e = m.end[0];
        // Part of a longer dotted number, as in 1.2.3.4.5, is not taken for an address. The digit
        // test lets an address followed by a full stop at the end of a sentence still be masked.
        const bool dotted_before = b >= 2 && s[b - 1] == '.' && is_digit(s[b - 2]);
        const bool dotted_after = e + 1 < s.size() && s[e] == '.' && is_digit(s[e + 1]);
        if (dotted_before || dotted_after || addr.starts_with("127.") || addr == "0.0.0.0") {
          return std::string(addr);
        }
        return host_tag(addr);
      })) {
    return false;
  }
  // The pattern also takes a colon that follows the address. From "fe80::1: timeout" it matches
  // "fe80::1:", whose last colon is split off and put back, giving "host-1: timeout".
  if (!replace_step(text, re.ipv6, [&](std::string_view s, const Match& m) {
        std::string_view rest = m.group(s, 0);
        std::size_t colons = 0;
        while (!rest.empty() && rest.back() == ':') {
          rest.remove_suffix(1);
          ++colons;
        }
        if (!is_maskable_ipv6(rest)) return std::string(m.group(s, 0));
        return host_tag(rest) + std::string(colons, ':');
      })) {
    return false;
  }
  // Hosts go first, so a name still standing that is on both lists gets a host tag.
  replace_known(text, Which::Hosts);
  replace_known(text, Which::Users);
  return true;
}

bool Identities::replace_fields(std::string& text, bool host_field) {
  const Pattern& p = host_field ? idre().host_field : idre().user_field;
  return replace_step(text, p, [&](std::string_view s, const Match& m) {
    const std::string_view value = m.group(s, 3);
    if (value.starts_with('[')) return std::string(m.group(s, 0));
    std::string out(m.group(s, 1));
    out += m.group(s, 2);
    std::size_t core_end = value.size();
    while (core_end > 0 &&
           (value[core_end - 1] == ')' || value[core_end - 1] == '}' || value[core_end - 1] == '\\')) {
      --core_end;
    }
    const std::string_view core = value.substr(0, core_end);
    const std::string_view closing = value.substr(core_end);
    std::string_view host_part = core;
    std::string_view port;
    // Exactly one colon with only digits after it means a port; with more colons, as in an IPv6
    // address, the value is masked whole.
    if (const auto colon = core.find(':');
        colon != std::string_view::npos && core.find(':', colon + 1) == std::string_view::npos) {
      const std::string_view digits = core.substr(colon + 1);
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
        host_part = core.substr(0, colon);
        port = core.substr(colon);
      }
    }
    out += host_field ? mask_host_value(host_part) : mask_user_value(host_part);
    out += port;
    out += closing;
    return out;
  });
}

const Identities::NameIndex& Identities::index_of(Which which) {
  const bool hosts = which == Which::Hosts;
  const std::vector<std::string>& list = hosts ? hosts_ : users_;
  NameIndex& index = hosts ? host_index_ : user_index_;
  // learn_user only appends, so comparing the size is enough to notice its changes. Code that
  // replaced a name without changing the count would leave a stale index.
  if (index.built && index.built_from == list.size()) return index;
  index = NameIndex{};
  index.names = list;
  sort_longest_first(index.names);
  // names, forms and offsets run in parallel under the same index. For the host web-1.example the
  // key is its first word, web-1, with offset 0; for a user .ann the key is ann with offset 1.
  for (std::size_t i = 0; i < index.names.size(); ++i) {
    std::string form = hosts ? ascii_lower(index.names[i]) : index.names[i];
    const auto [begin, end] = first_word(form);
    index.offsets.push_back(begin);
    if (begin == end) {
      index.wordless.push_back(i);
    } else {
      index.by_word[form.substr(begin, end - begin)].push_back(i);
    }
    index.forms.push_back(std::move(form));
  }
  index.built_from = list.size();
  index.built = true;
  return index;
}

// The names are replaced one after another, longest first, each over the
// text the names before it left, skipping occurrences inside a word. A counted
// occurrence always spans whole runs of word characters, so the candidates
// are found by looking each run of the text up once; they are then accepted
// in the same order as name after name would.
void Identities::replace_known(std::string& text, Which which) {
  const bool hosts = which == Which::Hosts;
  const NameIndex& index = index_of(which);
  if (index.names.empty()) return;
  // Folding only ASCII letters keeps every byte position, so matches found in lowered also fit
  // text.
  const std::string lowered = hosts ? ascii_lower(text) : std::string();
  const std::string_view haystack = hosts ? std::string_view(lowered) : std::string_view(text);

  struct Candidate {
    std::size_t name;
    std::size_t begin;
  };
  std::vector<Candidate> candidates;
  const auto consider = [&](std::size_t name, std::size_t begin) {
    const std::string& form = index.forms[name];
    if (haystack.compare(begin, form.size(), form) == 0) candidates.push_back({name, begin});
  };
  for (std::size_t pos = 0; pos < haystack.size();) {
    std::size_t next = pos;
    if (!is_word_char(unicode::next(haystack, next))) {
      pos = next;
      continue;
    }
    std::size_t end = next;
    while (end < haystack.size()) {
      std::size_t after = end;
      if (!is_word_char(unicode::next(haystack, after))) break;
      end = after;
    }
    if (const auto it = index.by_word.find(haystack.substr(pos, end - pos)); it != index.by_word.end()) {
      for (const std::size_t name : it->second) {
        // Steps back to where the whole name would start; the test stops the subtraction from
        // wrapping below zero.
        if (index.offsets[name] <= pos) consider(name, pos - index.offsets[name]);
      }
    }
    pos = end;
  }
  for (const std::size_t name : index.wordless) {
    const std::string& form = index.forms[name];
    // Names have at least two characters, so the form is never empty and the search always moves
    // on.
    for (std::size_t pos = haystack.find(form); pos != std::string_view::npos;
         pos = haystack.find(form, pos + form.size())) {
      candidates.push_back({name, pos});
    }
  }
  if (candidates.empty()) return;
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.name, a.begin) < std::tie(b.name, b.begin);
  });

  // Accepted occurrences by start. A neighbour inside the occurrence of an
  // earlier name is a word character, as the tag standing there would be;
  // a name's own occurrences are all found in the text before its turn.
  struct Taken {
    std::size_t end;
    std::size_t name;
    std::string tag;
  };
  std::map<std::size_t, Taken> taken;
  for (const Candidate& c : candidates) {
    const std::size_t begin = c.begin;
    std::size_t end = begin + index.forms[c.name].size();
    // taken is ordered by start and its spans do not overlap, so only the neighbour on each side
    // needs checking: `after` starts at or behind this occurrence, and the one before it may reach
    // into it.
    const auto after = taken.lower_bound(begin);
    if (after != taken.end() && after->first < end) continue;
    if (after != taken.begin()) {
      const Taken& before = std::prev(after)->second;
      if (before.end > begin || (before.end == begin && before.name != c.name)) continue;
    }
    if (after != taken.end() && after->first == end && after->second.name != c.name) continue;
    // Rejects a name that ends inside a word: web.a is found in web.ab through its first word web,
    // but the b after it rules it out.
    if (word_before(haystack, begin) || word_at(haystack, end)) continue;
    if (hosts) {
      // Domain labels after the name go with it; a tag standing in a label
      // is taken in whole.
      while (end < haystack.size() && haystack[end] == '.') {
        std::size_t run = end + 1;
        for (;;) {
          if (const auto inner = taken.find(run); inner != taken.end()) {
            run = inner->second.end;
            // The widened span swallows this entry. Left in, it would make begin - copied wrap
            // below zero when the output is put together.
            taken.erase(inner);
          } else if (run < haystack.size() && is_label_char(haystack[run])) {
            ++run;
          } else {
            break;
          }
        }
        // A dot with no label after it is punctuation and stays. With srv1 known,
        // "srv1.corp.example:22" becomes "host-1:22", while "srv1." keeps its dot.
        if (run == end + 1) break;
        end = run;
      }
    }
    const std::string& name = index.names[c.name];
    taken.emplace(begin, Taken{end, c.name, hosts ? host_tag(name) : user_tag(name)});
  }
  if (taken.empty()) return;
  // Copies from text rather than haystack, so everything outside the tags keeps its letter case.
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [begin, occurrence] : taken) {
    out.append(text, copied, begin - copied);
    out += occurrence.tag;
    copied = occurrence.end;
  }
  out.append(text, copied);
  text = std::move(out);
}

}  // namespace orv_diag::redact
