#include "orv_update/channel.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <set>

#include "orv_core/fsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/semver.hpp"

namespace orv_update::channel {

namespace {

constexpr char kStateFile[] = "update-state.json";

const Json& member(const Json& obj, const char* name) {
  static const Json none;
  auto it = obj.find(name);
  return it == obj.end() ? none : *it;
}

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

// A version text without a leading "v".
bool plain_version(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.starts_with('v') && semver::parse_semver(s).has_value();
}

bool digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

int field(std::string_view s, std::size_t at, std::size_t len) {
  int v = 0;
  for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::expected<ChannelRelease, UpdateError> parse_release(const Json& r, std::set<std::string>& seen) {
  if (!r.is_object()) return std::unexpected(bad(rendered("be.update.what.releasesItem")));
  ChannelRelease out;
  const Json& version = member(r, "version");
  if (!plain_version(version)) return std::unexpected(bad("release version"));
  out.version = version.get<std::string>();
  if (!seen.insert(out.version).second) return std::unexpected(bad(rendered("be.update.what.duplicateVersion")));
  auto rollout = manifest::whole_in(member(r, "rollout"), 0, 100);
  if (!rollout) return std::unexpected(bad("rollout"));
  out.rollout = static_cast<std::uint32_t>(*rollout);
  const Json& notes = member(r, "notes");
  if (notes.is_string()) {
    out.notes = manifest::js_slice(notes.get_ref<const std::string&>(), 20000);
  } else if (!notes.is_null()) {
    return std::unexpected(bad("notes"));
  }
  if (const Json& i18n = member(r, "notesI18n"); i18n.is_object()) {
    std::size_t looked = 0;
    for (auto it = i18n.begin(); it != i18n.end() && looked < 8; ++it, ++looked) {
      if (it.key().size() > 16 || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
      out.notes_i18n.emplace(it.key(), manifest::js_slice(it->get_ref<const std::string&>(), 20000));
    }
  }
  const Json& m = member(r, "manifest");
  if (!m.is_object()) return std::unexpected(bad("manifest"));
  out.manifest = m;
  return out;
}

}  // namespace

UpdateError bad(std::string_view what) {
  return {orv_i18n::Msg("be.update.channel.invalid").arg("what", std::string(what)).render(), "schema"};
}

const std::string& ChannelRelease::notes_for(std::string_view language) const {
  if (auto it = notes_i18n.find(std::string(language)); it != notes_i18n.end() && !it->second.empty()) {
    return it->second;
  }
  return notes;
}

std::optional<std::int64_t> parse_rfc3339_utc(std::string_view s) {
  if (s.size() < 20 || !std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  const auto at = [&](std::size_t i, char c) { return s[i] == c; };
  if (!digits(s.substr(0, 4)) || !at(4, '-') || !digits(s.substr(5, 2)) || !at(7, '-') || !digits(s.substr(8, 2)) ||
      !(at(10, 'T') || at(10, 't')) || !digits(s.substr(11, 2)) || !at(13, ':') || !digits(s.substr(14, 2)) ||
      !at(16, ':') || !digits(s.substr(17, 2))) {
    return std::nullopt;
  }
  std::string_view rest = s.substr(19);
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    const auto n = rest.find_first_not_of("0123456789");
    if (n == 0) return std::nullopt;
    rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
  }
  if (rest != "Z" && rest != "z" && rest != "+00:00" && rest != "-00:00") return std::nullopt;
  const int year = field(s, 0, 4);
  const int month = field(s, 5, 2);
  const int day = field(s, 8, 2);
  const int hour = field(s, 11, 2);
  const int minute = field(s, 14, 2);
  const int second = field(s, 17, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  const int month_days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

std::expected<ChannelFile, UpdateError> parse_channel_file(std::string_view bytes, std::string_view channel,
                                                           std::string_view kid) {
  auto doc = orv_core::json::parse(bytes);
  if (!doc) return std::unexpected(bad(rendered("be.update.what.json")));
  if (!doc->is_object()) return std::unexpected(bad(rendered("be.update.what.format")));
  const Json& d = *doc;
  ChannelFile out;
  if (!manifest::is_one(member(d, "schema"))) return std::unexpected(bad("schema"));
  if (const Json& p = member(d, "product"); !p.is_string() || p.get_ref<const std::string&>() != "Varnhelm") {
    return std::unexpected(bad("product"));
  }
  if (const Json& c = member(d, "channel"); !c.is_string() || c.get_ref<const std::string&>() != channel) {
    return std::unexpected(manifest::error("be.update.channel.otherChannel", "channel"));
  }
  out.channel = std::string(channel);
  if (const Json& k = member(d, "kid"); !k.is_string() || k.get_ref<const std::string&>() != kid) {
    return std::unexpected(bad("kid"));
  }
  out.kid = std::string(kid);
  const Json& published = member(d, "published");
  auto at = published.is_string() ? parse_rfc3339_utc(published.get_ref<const std::string&>()) : std::nullopt;
  if (!at) return std::unexpected(bad("published"));
  out.published = published.get<std::string>();
  out.published_at = *at;
  if (const Json& mv = member(d, "minVersion"); !mv.is_null()) {
    if (!plain_version(mv)) return std::unexpected(bad("minVersion"));
    out.min_version = mv.get<std::string>();
  }
  if (const Json& b = member(d, "blocked"); !b.is_null()) {
    if (!b.is_array() || b.size() > 200) return std::unexpected(bad("blocked"));
    for (const auto& v : b) {
      if (!plain_version(v)) return std::unexpected(bad("blocked"));
      out.blocked.push_back(v.get<std::string>());
    }
  }
  const Json& releases = member(d, "releases");
  if (!releases.is_array() || releases.size() > 50) return std::unexpected(bad("releases"));
  std::set<std::string> seen;
  for (const auto& r : releases) {
    auto release = parse_release(r, seen);
    if (!release) return std::unexpected(std::move(release.error()));
    out.releases.push_back(std::move(*release));
  }
  return out;
}

std::expected<ChannelFile, UpdateError> verify_channel_file(std::string_view bytes, std::string_view signature,
                                                            const std::vector<keys::UpdateKey>& keys,
                                                            bool allow_test, std::string_view channel) {
  auto kid = manifest::verify_signature(bytes, signature, keys, allow_test, channel);
  if (!kid) return std::unexpected(std::move(kid.error()));
  return parse_channel_file(bytes, channel, *kid);
}

Choice select_update(const ChannelFile& file, std::string_view running, const Bucket& bucket) {
  Choice choice;
  const auto cur = semver::parse_semver(running);
  const auto cmp = [&](std::string_view other) -> std::optional<std::strong_ordering> {
    auto o = semver::parse_semver(other);
    if (!cur || !o) return std::nullopt;
    return semver::compare_semver(*cur, *o);
  };
  if (file.min_version) {
    if (auto c = cmp(*file.min_version); c && *c < 0) choice.must_update = true;
  }
  for (const auto& b : file.blocked) {
    if (auto c = cmp(b); c && *c == 0) choice.must_update = true;
  }
  std::optional<semver::SemVer> best;
  for (std::size_t i = 0; i < file.releases.size(); ++i) {
    const auto& r = file.releases[i];
    if (std::ranges::find(file.blocked, r.version) != file.blocked.end()) continue;
    const auto v = semver::parse_semver(r.version);
    if (!v) continue;
    if (file.channel == "stable" && !v->pre.empty()) continue;
    if (cur && semver::compare_semver(*v, *cur) <= 0) continue;
    const bool eligible = choice.must_update ? r.rollout > 0 : bucket(r.version) < r.rollout;
    if (!eligible) continue;
    if (!best || semver::compare_semver(*v, *best) > 0) {
      best = v;
      choice.chosen = i;
    }
  }
  return choice;
}

std::uint32_t rollout_bucket(std::string_view install_id, std::string_view version) {
  if (install_id.empty()) return 99;
  const std::string text = "varnhelm-rollout-v1\n" + std::string(install_id) + "\n" + std::string(version);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | digest[i];
  return static_cast<std::uint32_t>(v % 100);
}

std::string feed_key(std::string_view channel, std::string_view feed_identity) {
  while (feed_identity.ends_with('/')) feed_identity.remove_suffix(1);
  return std::string(channel) + "|" + std::string(feed_identity);
}

std::optional<std::int64_t> last_accepted(const std::filesystem::path& data_dir, std::string_view key) {
  auto doc = orv_core::fsjson::read_json_or(data_dir / kStateFile, Json());
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& feeds = member(*doc, "feeds");
  if (!feeds.is_object()) return std::nullopt;
  auto it = feeds.find(std::string(key));
  if (it == feeds.end() || !it->is_object()) return std::nullopt;
  const Json& at = member(*it, "at");
  if (at.is_number_unsigned()) {
    const auto v = at.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (at.is_number_integer()) return at.get<std::int64_t>();
  return std::nullopt;
}

void remember_accepted(const std::filesystem::path& data_dir, std::string_view key, std::string_view published,
                       std::int64_t at) {
  const auto path = data_dir / kStateFile;
  auto read = orv_core::fsjson::read_json_or(path, Json::object());
  Json doc = read && read->is_object() ? std::move(*read) : Json::object();
  if (!doc.contains("feeds") || !doc["feeds"].is_object()) doc["feeds"] = Json::object();
  if (auto stored = last_accepted(data_dir, key); stored && *stored >= at) return;
  doc["version"] = 1;
  Json entry = Json::object();
  entry["published"] = std::string(published);
  entry["at"] = at;
  doc["feeds"][std::string(key)] = std::move(entry);
  (void)orv_core::fsjson::write_json_atomic(path, doc, 0600);
}

}  // namespace orv_update::channel
