/*
 * Keeps accepted host keys and certificate digests in one JSON object on disk, keyed by
 * "[host]:port", and tells whether a presented one is unknown, matching or changed. The KnownHosts
 * methods share entries_, the copy in memory, and unreadable_, the error left by a failed load.
 * Each change is made on a copy of entries_ and goes through commit, which refuses while
 * unreadable_ is set. Loading has to come before the first change, since commit writes the whole
 * object over the file.
 */
#include "orv_store/known_hosts.hpp"

#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "orv_core/base64.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/json_salvage.hpp"
#include "orv_store/jsx.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::known_hosts {
namespace {

using record::member;

// With digest_given, `bytes` already is the hash and is copied as it stands, so it must not exceed
// the 32 bytes of `digest`.
std::string sha256_fingerprint(std::span<const std::uint8_t> bytes, bool digest_given) {
  std::array<unsigned char, 32> digest{};
  if (digest_given) {
    std::copy(bytes.begin(), bytes.end(), digest.begin());
  } else {
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  }
  // Base64 turns 32 bytes into 44 characters, the last being '='; without it 43 remain. The prefix
  // guarantees that the loop below stops before the string is empty.
  std::string out = "SHA256:" + orv_core::base64::encode(digest);
  while (out.back() == '=') out.pop_back();
  return out;
}

// Rank of one character for the primary comparison: (class, key).
std::pair<int, std::uint32_t> rank(char32_t c) {
  // The position in this string is the sort key, so '_' comes first and '$' last within class 0.
  // Pairs compare by class first: this punctuation, then digits, then everything else.
  static constexpr std::string_view kPunctuation = "_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";
  if (c < 0x80) {
    const auto pos = kPunctuation.find(static_cast<char>(c));
    if (pos != std::string_view::npos) return {0, static_cast<std::uint32_t>(pos)};
    if (c >= '0' && c <= '9') return {1, c};
    // An upper-case letter takes the key of its lower-case form: 'A' gives 65 - 65 + 97 = 97, the
    // same as 'a'. Case is left to the last pass of locale_cmp.
    if (c >= 'A' && c <= 'Z') return {2, c - 'A' + 'a'};
    return {2, c};
  }
  if (c < 0xC0) return {2, c};
  return {2, static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(c)))};
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  // decode_next moves `i` forward itself, so the loop header has no increment.
  for (std::size_t i = 0; i < s.size();) out.push_back(text::decode_next(s, i));
  return out;
}

// Splits a stored key into host and port for the list. A key of another shape gives nothing and is
// left out of the list, but it stays in entries_.
std::optional<KnownHostInfo> info_of(const std::string& id, const Json& value) {
  if (!id.starts_with('[')) return std::nullopt;
  // Searching from the end copes with colons in the host: in "[::1]:22" the match is at 4, which
  // gives host "::1" and port digits "22".
  const auto sep = id.rfind("]:");
  if (sep == std::string::npos || sep < 1) return std::nullopt;
  const std::string host = id.substr(1, sep - 1);
  for (std::size_t i = 0; i < host.size();) {
    const char32_t c = text::decode_next(host, i);
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) return std::nullopt;
  }
  const std::string_view digits = std::string_view(id).substr(sep + 2);
  if (digits.empty()) return std::nullopt;
  std::uint64_t port = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Trailing text such as "22x" is refused by the pointer test. No port range is applied, so
  // "[h]:70000" is still listed.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  KnownHostInfo info;
  info.id = id;
  info.host = host;
  info.port = port;
  info.algorithm = jsx::to_js_string(member(value, "algorithm"));
  info.fingerprint = jsx::to_js_string(member(value, "fingerprint"));
  const Json* added = member(value, "addedAt");
  // The stored value is passed on in whatever JSON type it has; a missing one becomes null.
  info.added_at = added ? *added : Json(nullptr);
  if (const std::string* kind = record::text_member(value, "kind")) info.kind = *kind;
  return info;
}

// Unknown means only that there is no entry under `id`. An entry that exists but cannot be used
// gives Changed, so a damaged record is not taken for a first contact.
HostKeyCheck compare(const Json& entries, const std::string& id, std::string presented,
                     std::optional<std::string_view> kind) {
  auto it = entries.find(id);
  if (it == entries.end()) return {HostKeyCheck::Outcome::Unknown, std::move(presented), {}};
  if (!it->is_object()) return {HostKeyCheck::Outcome::Changed, std::move(presented), {}};
  const std::string* stored = record::text_member(*it, "fingerprint");
  const std::string* stored_kind = record::text_member(*it, "kind");
  // Without `kind` the stored kind is ignored. With it, an entry that has no kind fails even when
  // the fingerprints are equal.
  const bool kind_ok = !kind || (stored_kind && *stored_kind == *kind);
  if (stored && *stored == presented && kind_ok) {
    return {HostKeyCheck::Outcome::Match, {}, {}};
  }
  return {HostKeyCheck::Outcome::Changed, std::move(presented), stored ? *stored : std::string()};
}

}  // namespace

Json KnownHostInfo::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["host"] = host;
  out["port"] = port;
  out["algorithm"] = algorithm;
  out["fingerprint"] = fingerprint;
  out["addedAt"] = added_at;
  if (kind) out["kind"] = *kind;
  return out;
}

// Lower-casing makes "Example.ORG" and "example.org" share one entry. The check and trust methods
// build their key here, while remove and apply_entries use the ids they are given unchanged.
std::string host_id(std::string_view host, std::uint16_t port) {
  return "[" + text::to_lower(host) + "]:" + std::to_string(port);
}

std::string fingerprint(std::span<const std::uint8_t> blob) {
  return sha256_fingerprint(blob, false);
}

// The digest is already a hash, and hashing it again would give a different fingerprint.
std::string tls_fingerprint(Digest digest) { return sha256_fingerprint(digest, true); }

// An SSH key blob starts with a four-byte big-endian length and then the algorithm name: 00 00 00
// 0B followed by "ssh-ed25519" gives n = 11 and that name.
std::string key_algorithm(std::span<const std::uint8_t> blob) {
  if (blob.size() < 4) return "unknown";
  const std::uint32_t n = (std::uint32_t{blob[0]} << 24) | (std::uint32_t{blob[1]} << 16) |
                          (std::uint32_t{blob[2]} << 8) | std::uint32_t{blob[3]};
  // n is compared with what remains after the length field, so the loop below cannot read past the
  // blob.
  if (n < 1 || n > 63 || blob.size() - 4 < n) return "unknown";
  std::string out;
  // Clearing the top bit keeps the name ASCII, and so valid UTF-8 when it is stored as JSON.
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(blob[4 + i] & 0x7F));
  return out;
}

// Ranks decide first, then length, and case only between otherwise equal strings. So "a" comes
// before "B", "web" before "web2", and "a" before "A".
std::weak_ordering locale_cmp(std::string_view a, std::string_view b) {
  const auto ca = code_points(a);
  const auto cb = code_points(b);
  const std::size_t common = std::min(ca.size(), cb.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ra = rank(ca[i]);
    const auto rb = rank(cb[i]);
    if (ra != rb) return ra < rb ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (ca.size() != cb.size()) {
    return ca.size() < cb.size() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  for (std::size_t i = 0; i < ca.size(); ++i) {
    const bool ua = u_isUUppercase(static_cast<UChar32>(ca[i]));
    const bool ub = u_isUUppercase(static_cast<UChar32>(cb[i]));
    if (ua != ub) return ua ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  return std::weak_ordering::equivalent;
}

KnownHosts::KnownHosts(std::filesystem::path path) : path_(std::move(path)) {}

// On failure entries_ keeps its earlier content, so checks still answer from it while commit is
// blocked. A later load that succeeds lifts the block.
std::expected<void, error::Error> KnownHosts::load() {
  auto doc = orv_core::fsjson::read_json_or(path_, Json::object());
  if (!doc) {
    unreadable_ = error::Error(std::move(doc.error()));
    return std::unexpected(*unreadable_);
  }
  if (!doc->is_object()) {
    unreadable_ = error::invalid_key("be.store.knownHosts.badFile");
    return std::unexpected(*unreadable_);
  }
  entries_ = std::move(*doc);
  unreadable_.reset();
  return {};
}

// An empty optional means a normal load, and a report means that the file was damaged and
// salvaged. Other load errors are passed on and leave commit blocked.
std::expected<std::optional<recovery::Recovered>, error::Error> KnownHosts::load_at_start() {
  auto loaded = load();
  if (loaded) return std::nullopt;
  if (!recovery::is_damage(loaded.error())) return std::unexpected(std::move(loaded.error()));
  auto bytes = orv_core::fsjson::read_bytes(path_);
  if (!bytes) return std::unexpected(error::Error(std::move(bytes.error())));
  auto salvage = orv_core::json_salvage::salvage_object(*bytes);
  auto report = recovery::begin(path_, *bytes, loaded.error(), salvage);
  // Must be counted before `doc` is moved from below, which leaves it empty.
  report.kept = salvage.doc.size();
  report.lost = salvage.lost;
  entries_ = std::move(salvage.doc);
  // Without the copy, the damaged file is all there is of what did not read.
  if (!report.kept_as.empty()) unreadable_.reset();
  return report;
}

std::expected<void, error::Error> KnownHosts::commit(Json next) {
  if (unreadable_) return std::unexpected(*unreadable_);
  // Memory changes only after the write has succeeded, so a failed write leaves both checks and
  // later changes working from the old entries.
  auto written = orv_core::fsjson::write_json_atomic(path_, next, orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(error::Error(std::move(written.error())));
  entries_ = std::move(next);
  return {};
}

HostKeyCheck KnownHosts::check(std::string_view host, std::uint16_t port,
                               std::span<const std::uint8_t> blob) const {
  return compare(entries_, host_id(host, port), fingerprint(blob), std::nullopt);
}

// An entry stored without this kind gives Changed, even for an equal digest.
HostKeyCheck KnownHosts::check_pinned(std::string_view kind, std::string_view host,
                                      std::uint16_t port, Digest digest) const {
  return compare(entries_, host_id(host, port), tls_fingerprint(digest), kind);
}

std::expected<void, error::Error> KnownHosts::trust_at(std::string_view host, std::uint16_t port,
                                                       std::span<const std::uint8_t> blob,
                                                       std::int64_t time_ms) {
  const std::string id = host_id(host, port);
  Json entry = Json::object();
  entry["algorithm"] = key_algorithm(blob);
  entry["fingerprint"] = fingerprint(blob);
  entry["addedAt"] = time_ms;
  // Members of the old entry other than the three set above are carried over, so accepting a new
  // key does not lose extra data.
  if (auto old = entries_.find(id); old != entries_.end() && old->is_object()) {
    for (auto it = old->begin(); it != old->end(); ++it) {
      if (!entry.contains(it.key())) entry[it.key()] = it.value();
    }
  }
  Json next = entries_;
  next[id] = std::move(entry);
  return commit(std::move(next));
}

std::expected<void, error::Error> KnownHosts::trust(std::string_view host, std::uint16_t port,
                                                    std::span<const std::uint8_t> blob) {
  return trust_at(host, port, blob, jsx::now_ms());
}

std::expected<void, error::Error> KnownHosts::trust_pinned(std::string_view kind,
                                                           std::string_view host,
                                                           std::uint16_t port, Digest digest) {
  // Unlike trust_at, this replaces the entry outright and keeps no extra members of an old one.
  Json entry = Json::object();
  entry["algorithm"] = "x509-sha256";
  entry["fingerprint"] = tls_fingerprint(digest);
  entry["addedAt"] = jsx::now_ms();
  entry["kind"] = std::string(kind);
  Json next = entries_;
  next[host_id(host, port)] = std::move(entry);
  return commit(std::move(next));
}

std::vector<KnownHostInfo> KnownHosts::list() const {
  std::vector<KnownHostInfo> out;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (auto info = info_of(it.key(), it.value())) out.push_back(std::move(*info));
  }
  std::stable_sort(out.begin(), out.end(), [](const KnownHostInfo& a, const KnownHostInfo& b) {
    // The port decides only when the hosts compare as equivalent. It is compared as a number, so
    // 443 comes before 2222.
    const auto c = locale_cmp(a.host, b.host);
    if (c != 0) return c < 0;
    return a.port < b.port;
  });
  return out;
}

// Searches the listed rows instead of entries_, so an id that list() leaves out is not found. Not
// finding it is no error: the result is empty and nothing is written.
std::expected<std::optional<KnownHostInfo>, error::Error> KnownHosts::remove(std::string_view id) {
  auto listed = list();
  auto it = std::find_if(listed.begin(), listed.end(),
                         [&](const KnownHostInfo& i) { return i.id == id; });
  if (it == listed.end()) return std::optional<KnownHostInfo>();
  Json next = entries_;
  next.erase(std::string(id));
  if (auto done = commit(std::move(next)); !done) return std::unexpected(std::move(done.error()));
  return std::optional<KnownHostInfo>(std::move(*it));
}

std::expected<void, error::Error> KnownHosts::apply_entries(
    const std::vector<std::pair<std::string, Json>>& entries,
    const std::vector<std::string>& removals) {
  Json next = entries_;
  // Removals go first, so an id in both arguments ends up with its new value. One commit covers
  // all the changes, so they are stored together or not at all.
  for (const auto& id : removals) next.erase(id);
  for (const auto& [id, value] : entries) next[id] = value;
  return commit(std::move(next));
}

}  // namespace orv_store::known_hosts
