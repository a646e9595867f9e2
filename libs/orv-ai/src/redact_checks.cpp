#include "redact_checks.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "orv_ai/redact.hpp"

namespace orv_ai::redact {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// The words that name an attribute of a secret rather than the secret.
constexpr std::array<std::string_view, 83> kAttributeWords = {
    "setting", "settings", "length", "len", "min", "max", "ttl", "expiry", "expires", "expire",
    "timeout", "age", "file", "path", "dir", "policy", "count", "enabled", "enable", "disabled",
    "required", "prompt", "field", "header", "type", "name", "id", "endpoint", "url", "uri",
    "version", "stdin", "mode", "validator", "regex", "pattern", "algorithm", "reuse", "history",
    "attempts", "lifetime", "interval", "limit", "retries", "visible", "label", "placeholder",
    "help", "hint", "env", "var", "ref", "secretname", "provider", "manager", "store", "engine",
    "tokens", "bin", "pem", "crt", "cer", "txt", "json", "yml", "yaml", "conf", "cfg", "log",
    "sh", "py", "js", "ts", "so", "md", "xml", "toml", "ini", "lock", "gpg", "asc", "sig", "des",
};

constexpr std::array<std::string_view, 11> kArchitectures = {
    "all", "i386", "amd64", "arm64", "armhf", "armel", "s390x", "x86_64", "ppc64el", "riscv64",
    "aarch64",
};

constexpr std::array<std::string_view, 25> kNullWords = {
    "null", "none", "nil", "true", "false", "yes", "no", "on", "off", "na", "n/a", "required",
    "optional", "redacted", "undefined", "string", "unset", "empty", "<none>", "[]", "{}", "**",
    "?", "-", "*",
};

// The keywords that end a secret's key whatever stands before them, written
// without "_" and "-" (api_key and api-key are apikey).
constexpr std::array<std::string_view, 5> kSecretEndings = {"password", "passwd", "secret", "token", "apikey"};

constexpr std::array<std::string_view, 16> kCipherWords = {
    "tls", "aes", "sha", "gcm", "rsa", "ecdhe", "ecdsa", "ecdh", "chacha", "poly1305", "cbc",
    "ccm", "dhe", "psk", "md5", "des",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  for (auto w : list) {
    if (w == word) return true;
  }
  return false;
}

std::string without_separators(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

// Only filler: asterisks, hashes, dashes, dots, underscores, x and bullets.
bool filler_only(std::string_view v) {
  constexpr std::string_view kBullet = "\u2022";
  std::size_t i = 0;
  while (i < v.size()) {
    if (v.substr(i).starts_with(kBullet)) {
      i += kBullet.size();
      continue;
    }
    const char c = v[i];
    if (c != '*' && c != '#' && c != '-' && c != '.' && c != '_' && c != 'x' && c != 'X') {
      return false;
    }
    ++i;
  }
  return true;
}

std::vector<std::string_view> split_parts(std::string_view t) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '_' || t[i] == '-' || t[i] == '/') {
      if (i > from) parts.push_back(t.substr(from, i - from));
      from = i + 1;
    }
  }
  return parts;
}

}  // namespace

bool skip_value(std::string_view value) {
  const std::string_view v = checks::unquoted(value);
  if (v.empty()) return true;
  if (v.front() == '$' || v.front() == '<') return true;
  if (v.starts_with("[가림") || v.starts_with("[redacted")) return true;
  if (v.starts_with("{{") || v.starts_with("%(")) return true;
  if (v.front() == '%' && v.back() == '%') return true;
  if (filler_only(v)) return true;
  return listed(kNullWords, lower(v));
}

double entropy(std::string_view text) {
  if (text.empty()) return 0.0;
  std::array<std::size_t, 128> buckets{};
  for (char c : text) ++buckets[static_cast<unsigned char>(c) & 0x7F];
  const double n = static_cast<double>(text.size());
  double sum = 0.0;
  for (std::size_t k : buckets) {
    if (k == 0) continue;
    const double p = static_cast<double>(k) / n;
    sum -= p * std::log2(p);
  }
  return sum;
}

namespace checks {

std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool kv_dropped(std::string_view text, const orv_core::pattern::Match& m) {
  const std::string_view name = m.group(text, 1);
  const std::string_view pre = m.group(text, 2);
  const std::string_view kw = m.group(text, 3);
  const std::string_view post = m.group(text, 4);
  const std::string_view sep = m.group(text, 6);
  const std::string_view val = m.group(text, 7);

  if (m.begin[1] > 0 && text[m.begin[1] - 1] == '/') return true;

  const std::string lname = lower(name);
  if (lname == "pwd" || lname == "oldpwd") {
    const std::string_view v = unquoted(val);
    if (!v.empty() && (v.front() == '/' || v.front() == '~')) return true;
  }

  if (sep == ":") {
    if (m.begin[7] == m.end[6] && listed(kArchitectures, val)) return true;
    if (lname == "pass" && m.begin[7] > m.end[6]) return true;
    if (!val.empty() && val.front() == ':') return true;
  }

  // A key that ends in a secret word names a secret whatever is joined before
  // it: an escape left in a command line (printf '\npassword=...') or a
  // prefix (dbpassword). Only a keyword inside a longer word is let through.
  const bool ends_in_secret_word = post.empty() && listed(kSecretEndings, without_separators(lower(kw)));
  if (!ends_in_secret_word && !pre.empty() && ascii_letter(pre.back()) && !ascii_upper(kw.front())) return true;
  if (!post.empty() && ascii_lower(post.front())) return true;

  std::string_view stripped = lname;
  while (stripped.starts_with('-')) stripped.remove_prefix(1);
  const std::size_t cut = stripped.find_last_of("_-.");
  const std::string_view last = cut == std::string_view::npos ? stripped : stripped.substr(cut + 1);
  if (listed(kAttributeWords, last)) return true;

  return skip_value(val);
}

bool looks_random(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view run = text.substr(start, end - start);
  std::string_view t = run;
  auto trim_char = [](char c) { return c == '-' || c == '=' || c == '_'; };
  while (!t.empty() && trim_char(t.front())) t.remove_prefix(1);
  while (!t.empty() && trim_char(t.back())) t.remove_suffix(1);
  if (t.size() < 32) return false;

  bool upper = false, low = false, digit = false;
  for (char c : t) {
    upper = upper || ascii_upper(c);
    low = low || ascii_lower(c);
    digit = digit || ascii_digit(c);
  }
  if (!upper || !low || !digit) return false;

  // Digests and data URIs name what follows them. The comparisons are of
  // ASCII only, so a window that starts inside a character cannot match.
  if (start >= 7) {
    const std::string_view before = text.substr(start - 7, 7);
    for (std::string_view tag : {"base64,", "base64:", "base64 ", "SHA256:", "sha256-", "sha512-"}) {
      if (before == tag) return false;
    }
  }
  if (start >= 4 && text.substr(start - 4, 4) == "MD5:") return false;
  // The hyphen of an integrity digest's name belongs to the run itself, so
  // the name is looked for at its start as well.
  if (run.starts_with("sha256-") || run.starts_with("sha512-")) return false;

  if (run.front() == '/') return false;
  std::size_t slashes = 0;
  for (char c : run) slashes += c == '/' ? 1 : 0;
  if (slashes > 2) return false;

  const auto parts = split_parts(t);
  if (parts.size() >= 3) {
    std::size_t wordish = 0;
    for (auto p : parts) {
      if (all_of(p, ascii_letter) || (p.size() >= 2 && all_of(p, ascii_digit))) ++wordish;
    }
    if (10 * wordish >= 6 * parts.size()) return false;
  }
  if (t.find('/') != std::string_view::npos) {
    std::size_t words = 0;
    for (auto p : parts) words += (p.size() >= 5 && all_of(p, ascii_letter)) ? 1 : 0;
    if (words > 1) return false;
  }
  std::size_t ciphers = 0;
  for (auto p : parts) {
    const std::string lp = lower(p);
    for (auto w : kCipherWords) {
      if (std::string_view(lp).starts_with(w)) {
        ++ciphers;
        break;
      }
    }
  }
  if (ciphers > 1) return false;

  std::size_t score = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (!ascii_lower(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && ascii_lower(t[j])) ++j;
    if (j - i >= 3) score += (j - i) + ((i > 0 && ascii_upper(t[i - 1])) ? 1 : 0);
    i = j;
  }
  if (10 * score >= 6 * t.size()) return false;

  return entropy(t) >= 4.2;
}

bool ipv4_ok(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view ip = text.substr(start, end - start);
  std::size_t from = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? ip.find('.', from) : ip.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view digits = ip.substr(from, dot - from);
    if (digits.empty() || digits.size() > 3 || !all_of(digits, ascii_digit)) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    if (std::stoi(std::string(digits)) > 255) return false;
    from = dot + 1;
  }
  if (end + 1 < text.size() && text[end] == '.' && ascii_digit(text[end + 1])) return false;
  if (start >= 2 && text[start - 1] == '.' && ascii_digit(text[start - 2])) return false;
  return true;
}

bool ipv6_ok(std::string_view address) {
  // Counts the groups of one side of "::"; -1 when a group is malformed.
  auto groups = [](std::string_view side) -> int {
    if (side.empty()) return 0;
    int count = 0;
    std::size_t from = 0;
    while (true) {
      const std::size_t colon = side.find(':', from);
      const std::string_view g =
          side.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
      if (g.empty() || g.size() > 4 || !all_of(g, hex_digit)) return -1;
      ++count;
      if (colon == std::string_view::npos) return count;
      from = colon + 1;
    }
  };
  const std::size_t gap = address.find("::");
  if (gap == std::string_view::npos) return groups(address) == 8;
  if (address.find("::", gap + 1) != std::string_view::npos) return false;
  const int left = groups(address.substr(0, gap));
  const int right = groups(address.substr(gap + 2));
  return left >= 0 && right >= 0 && left + right <= 7;
}

}  // namespace checks
}  // namespace orv_ai::redact
