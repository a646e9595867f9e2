/*
 * Reads a JSON update manifest, checks it strictly, and answers the questions an updater asks of
 * it. verify_signature works on the raw document bytes and picks the key by the kid inside them;
 * parse_manifest turns bytes into a Manifest without looking at any signature, so the two are
 * separate calls. check_manifest_version then compares the result with a release tag and the
 * current version, and select_file picks the entry for one platform, arch and kind. Failures come
 * back as an UpdateError holding a rendered message and a short machine-readable kind; no state is
 * kept between calls.
 */
#include "orv_update/manifest.hpp"

#include <algorithm>
#include <cmath>

#include "orv_core/base64.hpp"
#include "orv_core/url.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/semver.hpp"

namespace orv_update::manifest {

namespace {

std::string what(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Manifest content errors share the kind "schema", so callers tell them apart by the text alone.
// The argument is either a literal field name or a phrase already rendered by what().
UpdateError invalid(std::string what_text) {
  return {orv_i18n::Msg("be.update.manifest.invalid").arg("what", what_text).render(), "schema"};
}

bool one_of(const Json& v, std::initializer_list<std::string_view> allowed) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::ranges::find(allowed, std::string_view(s)) != allowed.end();
}

bool lower_hex64(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == 64 && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<ManifestFile, UpdateError> parse_file(const Json& entry) {
  if (!entry.is_object()) return std::unexpected(invalid("files"));
  const auto member = [&](const char* name) -> const Json& {
    // The lambda returns a reference, so the fallback must outlive the call, hence static. It is a
    // JSON null, which makes a missing member and an explicit null look the same to the checks
    // below.
    static const Json none;
    auto it = entry.find(name);
    return it == entry.end() ? none : *it;
  };
  ManifestFile f;
  const Json& platform = member("platform");
  const Json& arch = member("arch");
  const Json& kind = member("kind");
  // These lists are closed: an unknown value is refused even when the entry is for another
  // platform, and parse_manifest then rejects the whole manifest. A new kind has to be added here
  // before any manifest uses it.
  if (!one_of(platform, {"win32", "linux", "darwin"}) || !one_of(arch, {"x64", "arm64"}) ||
      !one_of(kind, {"nsis", "portable", "appimage", "deb", "dmg", "zip"})) {
    return std::unexpected(invalid(what("be.update.what.filesItem")));
  }
  f.platform = platform.get<std::string>();
  f.arch = arch.get<std::string>();
  f.kind = kind.get<std::string>();
  const Json& name = member("name");
  if (!name.is_string() || !is_safe_file_name(name.get_ref<const std::string&>())) {
    return std::unexpected(invalid(what("be.update.what.fileName")));
  }
  f.name = name.get<std::string>();
  auto size = whole_in(member("size"), 1, kMaxFileSize);
  if (!size) return std::unexpected(invalid(what("be.update.what.fileSize")));
  f.size = *size;
  if (!lower_hex64(member("sha256"))) return std::unexpected(invalid("sha256"));
  f.sha256 = member("sha256").get<std::string>();
  const Json& url = member("url");
  // The url is optional, so absent or null leaves f.url unset. When present it must be a string of
  // at most 2048 bytes that parses; the original text is stored, not the parsed form.
  if (!url.is_null()) {
    if (!url.is_string() || url.get_ref<const std::string&>().size() > 2048 ||
        !orv_core::url::parse(url.get_ref<const std::string&>())) {
      return std::unexpected(invalid(what("be.update.what.fileUrl")));
    }
    f.url = url.get<std::string>();
  }
  return f;
}

}  // namespace

UpdateError error(std::string_view key, std::string_view kind) {
  return {orv_i18n::Msg(key).render(), std::string(kind)};
}

Json ManifestFile::to_json() const {
  Json j = Json::object();
  j["platform"] = platform;
  j["arch"] = arch;
  j["kind"] = kind;
  j["name"] = name;
  j["size"] = size;
  j["sha256"] = sha256;
  // An unset url is left out rather than written as null. The keys match those parse_file reads.
  if (url) j["url"] = *url;
  return j;
}

// Accepts both 1 and 1.0, since JSON does not separate integers from floats; the string "1" and
// true are refused.
bool is_one(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  return value.is_number_float() && value.get<double>() == 1.0;
}

// Returns the value if it is a whole number within lo and hi, both inclusive. With lo 1, 1024 and
// 1024.0 both give 1024, while 0, -5, 1.5 and "1024" give nullopt.
std::optional<std::uint64_t> whole_in(const Json& value, std::uint64_t lo, std::uint64_t hi) {
  // This must come before the signed branch, because is_number_integer is also true for unsigned
  // values, and reading a very large one as int64 would turn it negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v >= lo && v <= hi) return v;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // The sign test has to come first: cast to unsigned, -1 would become a huge number.
    if (v >= 0 && static_cast<std::uint64_t>(v) >= lo && static_cast<std::uint64_t>(v) <= hi) {
      return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

// Cuts UTF-8 text to at most limit UTF-16 code units, the way JavaScript counts string length,
// without splitting a character. For "a" followed by two four-byte emoji and limit 4, the units go
// 1, 3, then 5 would exceed the limit, so the first 5 bytes are returned.
std::string js_slice(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A four-byte sequence lies outside the basic plane and takes a surrogate pair in UTF-16, so
    // it costs two units.
    const std::size_t cost = len == 4 ? 2 : 1;
    if (units + cost > limit) break;
    units += cost;
    i += len;
  }
  // A truncated last sequence can push i past the end, so it is clamped to the text size.
  return std::string(text.substr(0, std::min(i, text.size())));
}

// Accepts 1 to 128 ASCII characters from a fixed set that has no slash, backslash or colon, so the
// name cannot carry a path. The first character must be a letter or digit, which refuses ".hidden"
// and "-x", and ".." is refused anywhere, as in "app..zip".
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  const auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alnum(name[0])) return false;
  constexpr std::string_view extra = " ()+-._";
  if (!std::ranges::all_of(name, [&](char c) { return alnum(c) || extra.find(c) != std::string_view::npos; })) {
    return false;
  }
  return name.find("..") == std::string_view::npos;
}

std::expected<Manifest, UpdateError> parse_manifest(std::string_view bytes) {
  auto doc = orv_core::json::parse(bytes);
  if (!doc) return std::unexpected(invalid(what("be.update.what.json")));
  if (!doc->is_object()) return std::unexpected(invalid(what("be.update.what.format")));
  const Json& d = *doc;
  const auto member = [&](const char* name) -> const Json& {
    static const Json none;
    auto it = d.find(name);
    return it == d.end() ? none : *it;
  };
  Manifest m;
  if (!is_one(member("schema"))) return std::unexpected(invalid("schema"));
  if (!one_of(member("product"), {"Varnhelm", "Ornivale"})) return std::unexpected(invalid("product"));
  m.product = member("product").get<std::string>();
  const Json& version = member("version");
  // parse_semver tolerates a leading 'v', so it is refused separately here. check_manifest_version
  // relies on that when it compares the stored text with a stripped tag.
  if (!version.is_string() || version.get_ref<const std::string&>().starts_with('v') ||
      !semver::parse_semver(version.get_ref<const std::string&>())) {
    return std::unexpected(invalid("version"));
  }
  m.version = version.get<std::string>();
  if (!member("kid").is_string()) return std::unexpected(invalid("kid"));
  m.kid = member("kid").get<std::string>();
  const Json& files = member("files");
  if (!files.is_array() || files.empty() || files.size() > 64) return std::unexpected(invalid("files"));
  for (const auto& entry : files) {
    auto f = parse_file(entry);
    // One bad entry fails the whole manifest; entries are not skipped.
    if (!f) return std::unexpected(std::move(f.error()));
    m.files.push_back(std::move(*f));
  }
  // From here on the fields are informative: a missing or wrongly typed value leaves the default
  // or false instead of failing, and long text is cut rather than refused.
  if (const Json& r = member("releasedAt"); r.is_string()) m.released_at = js_slice(r.get_ref<const std::string&>(), 40);
  m.prerelease = member("prerelease").is_boolean() && member("prerelease").get<bool>();
  if (const Json& n = member("notes"); n.is_string()) m.notes = js_slice(n.get_ref<const std::string&>(), 20000);
  return m;
}

std::expected<void, UpdateError> check_manifest_version(const Manifest& m, std::string_view tag,
                                                        std::string_view current) {
  // This is a text comparison, so build metadata counts: tag "v1.2.3" matches "1.2.3" but not
  // "1.2.3+5".
  if (semver::strip_v(tag) != m.version) return std::unexpected(error("be.update.version.tagMismatch", "version-mismatch"));
  auto order = semver::compare_versions(m.version, current);
  if (!order) return std::unexpected(error("be.update.version.uncomparable", "version"));
  // An equal version is refused too, and build metadata does not affect the order, so 1.2.0+2 is
  // not an update over 1.2.0+1.
  if (*order <= 0) return std::unexpected(error("be.update.version.downgrade", "downgrade"));
  return {};
}

// The first match wins, as parse_manifest does not refuse duplicate entries. The result is a copy,
// independent of m.
std::optional<ManifestFile> select_file(const Manifest& m, std::string_view platform, std::string_view arch,
                                        std::string_view kind) {
  for (const auto& f : m.files) {
    if (f.platform == platform && f.arch == arch && f.kind == kind) return f;
  }
  return std::nullopt;
}

std::expected<std::string, UpdateError> verify_signature(std::string_view document, std::string_view signature,
                                                         const std::vector<keys::UpdateKey>& keys,
                                                         bool allow_test, std::optional<std::string_view> channel) {
  auto doc = orv_core::json::parse(document);
  if (!doc) return std::unexpected(error("be.update.parseFailed", "parse"));
  // The kid is read before anything is verified, so it serves only to choose a key. A missing or
  // non-string kid stays empty and ends as unknown-kid.
  std::string kid;
  if (doc->is_object()) {
    if (auto it = doc->find("kid"); it != doc->end() && it->is_string()) kid = it->get<std::string>();
  }
  auto key = keys::find_key(keys, kid, allow_test);
  if (!key || kid.empty()) return std::unexpected(error("be.update.sig.unknownKey", "unknown-kid"));
  // Without a channel this check is skipped.
  if (channel && !key->valid_for(*channel)) return std::unexpected(error("be.update.sig.keyChannel", "key-channel"));

  const std::string_view trimmed = orv_core::utf8::trim_white_space(signature);
  std::string_view body = trimmed;
  int pads = 0;
  // Padding is stripped and counted because the decoder takes the unpadded form. Up to two '=' are
  // allowed, whether or not the length calls for them.
  while (body.ends_with('=')) {
    body.remove_suffix(1);
    ++pads;
  }
  const bool alphabet = std::ranges::all_of(body, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
  if (pads > 2 || body.empty() || !alphabet || trimmed.size() > 1024) {
    return std::unexpected(error("be.update.sig.format", "signature"));
  }
  const auto sig = orv_core::base64::decode_unpadded(body);
  const auto raw = keys::ed25519_raw(key->public_key);
  // The signature covers the exact bytes of document, so callers must pass them unchanged;
  // reformatted JSON would no longer match. A signature that does not decode is passed on as an
  // empty span.
  if (!raw || !keys::ed25519_verify(*raw, sig ? sig->span() : std::span<const std::uint8_t>(), document)) return std::unexpected(error("be.update.sig.failed", "signature"));
  return kid;
}

}  // namespace orv_update::manifest
