/*
 * Gathers diagnostic files into one zip bundle and can list its planned contents beforehand.
 * collect chooses the items in archive order, and both preview and write_zip start from it, so
 * they apply the same selection. preview reports only names and sizes; write_zip reads the texts,
 * redacts secrets, masks identities if asked, and only then builds the README and the manifest,
 * whose sizes and hashes need the final texts. The finished archive goes to a side file that is
 * renamed over the destination.
 */
#include "orv_diag/export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "orv_core/hex.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/mask.hpp"
#include "orv_diag/redact.hpp"
#include "orv_i18n/message.hpp"
#include "unicode.hpp"
#include "archive_source.hpp"

namespace orv_diag::export_ {

namespace {

using orv_core::Json;
namespace fs = std::filesystem;

// These two feed the size that collect gives for the manifest, which does not exist yet at that
// point. With five items before it the estimate is 390 + 130 * 5 = 1040 bytes.
constexpr std::uint64_t kManifestBase = 390;
constexpr std::uint64_t kManifestPerItem = 130;
constexpr std::size_t kWriteBuffer = 8 * 1024;

// Takes the errno value as an argument, so callers must save errno before any cleanup call that
// could change it.
Error os_error(int err) {
  const std::error_code code(err, std::system_category());
  return Error{code, orv_i18n::param_text(code)};
}

Error zip_failure(std::string_view message) { return archive::failure(message); }

// ---- Local calendar times ----------------------------------------------------

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

// Shifts the moment by its offset and then splits it as if it were UTC, so the fields are local
// ones. floor rounds towards the past, which keeps the time of day non-negative before 1970: one
// millisecond before the epoch at offset 0 is 1969-12-31 23:59:59.
Civil civil(const core::LocalTime& t) {
  using namespace std::chrono;
  const sys_time<milliseconds> local{milliseconds{t.unix_ms + std::int64_t{t.utc_offset_s} * 1000}};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(local - day)};
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()), static_cast<unsigned>(hms.hours().count()),
               static_cast<unsigned>(hms.minutes().count()), static_cast<unsigned>(hms.seconds().count())};
}

// The sign is taken from the seconds, not from the hour, because an offset of -1800 has zero hours
// and must still give "-00:30". Seconds beyond a full minute are dropped.
std::string offset_text(std::int32_t offset_s) {
  const std::int32_t minutes = (offset_s < 0 ? -offset_s : offset_s) / 60;
  return fmt::format("{}{:02}:{:02}", offset_s < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// Zero padding to fixed widths makes the text sort in date order, which collect relies on when it
// compares audit dates as strings.
std::string date_text(const Civil& c, char sep) {
  return fmt::format("{:04}{}{:02}{}{:02}", c.year, sep, c.month, sep, c.day);
}

// "%Y-%m-%d %H:%M:%S%:z"
std::string readme_time(const core::LocalTime& t) {
  const Civil c = civil(t);
  return fmt::format("{} {:02}:{:02}:{:02}{}", date_text(c, '-'), c.hour, c.minute, c.second,
                     offset_text(t.utc_offset_s));
}

// RFC 3339 with whole seconds and a numeric offset.
std::string rfc3339_seconds(const core::LocalTime& t) {
  const Civil c = civil(t);
  return fmt::format("{}T{:02}:{:02}:{:02}{}", date_text(c, '-'), c.hour, c.minute, c.second,
                     offset_text(t.utc_offset_s));
}

// Checks the day against the month and leap years, so 2023-02-29 is refused and 2024-02-29 passes.
bool valid_date(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return year_month_day{year{y}, month{m}, day{d}}.ok();
}

// Accepts ASCII digits only: a sign, a space or an empty text gives nullopt. There is no overflow
// check, which holds because the callers pass slices of two or four characters.
std::optional<unsigned> digits(std::string_view s) {
  unsigned v = 0;
  if (s.empty()) return std::nullopt;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  return v;
}

// Nanoseconds since the UNIX epoch of an RFC 3339 date-time that is the whole
// text: date, "T" (or "t" or a space), time with optional fraction, "Z" or an
// offset.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  // Twenty is the 19 characters of date and time plus at least a one-letter zone. This test must
  // come first, since it makes the fixed indexes below valid.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const auto y = digits(s.substr(0, 4));
  const auto mo = digits(s.substr(5, 2));
  const auto d = digits(s.substr(8, 2));
  const auto h = digits(s.substr(11, 2));
  const auto mi = digits(s.substr(14, 2));
  const auto se = digits(s.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // Second 60 is let through for leap seconds and folded back into its minute further down.
  if (!valid_date(static_cast<int>(*y), *mo, *d) || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    // The first fraction digit is worth 100,000,000 ns and each further one a tenth of that, so
    // ".25" adds 200,000,000 + 50,000,000. After nine digits the scale is 0 and further digits are
    // read but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset_s = 0;
  // The zone must be all that remains, so trailing text after "Z" or after the offset makes the
  // parse fail.
  const std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset_s = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = digits(zone.substr(1, 2));
    const auto om = digits(zone.substr(4, 2));
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, hence its subtraction below:
    // 12:00:00+02:00 gives 7200 s and ends up as 10:00:00 UTC.
    offset_s = (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const sys_days day{year_month_day{year{static_cast<int>(*y)}, month{*mo}, std::chrono::day{*d}}};
  // A leap second counts as the last moment of its minute.
  const std::int64_t secs = day.time_since_epoch().count() * 86400 + *h * 3600 + *mi * 60 +
                            std::min<unsigned>(*se, 59) - offset_s;
  if (*se == 60) nanos = 999'999'999;
  return secs * 1'000'000'000 + nanos;
}

// ---- Names and listings ------------------------------------------------------------

bool is_log_name(std::string_view name) {
  if (name.ends_with(".log") &&
      (name.starts_with("diag") || name.starts_with("updater") || name.starts_with("bridge"))) {
    return true;
  }
  return name.starts_with("crash-") && name.ends_with(".txt");
}

// The date of "audit-%Y-%m-%d.jsonl", as "YYYY-MM-DD".
std::optional<std::string> audit_date(std::string_view name) {
  constexpr std::string_view prefix = "audit-";
  constexpr std::string_view suffix = ".jsonl";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  // The subtraction cannot wrap: the prefix ends in a hyphen and the suffix has none, so the two
  // cannot overlap in a short name.
  const std::string_view date = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto y = digits(date.substr(0, 4));
  const auto m = digits(date.substr(5, 2));
  const auto d = digits(date.substr(8, 2));
  if (!y || !m || !d || !valid_date(static_cast<int>(*y), *m, *d)) return std::nullopt;
  // The text itself is returned, not the parsed numbers, because the caller compares it with
  // another date text.
  return std::string(date);
}

struct Listed {
  std::string name;  // UTF-8, invalid sequences replaced
  fs::path path;
  std::uint64_t size;
};

// The regular files of `dir` (no symbolic links, no folders) whose names
// `keep` accepts, sorted by name.
template <class Keep>
std::vector<Listed> list_files(const fs::path& dir, Keep keep) {
  std::vector<Listed> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that is missing or cannot be opened yields an empty list rather than an error, so the
  // bundle is made without its files.
  if (d == nullptr) return out;
  while (const dirent* entry = ::readdir(d)) {
    const std::string raw = entry->d_name;
    std::string name = unicode::lossy(raw);
    if (!keep(name)) continue;
    // The path is built from the raw bytes, because a name with replaced sequences would no longer
    // refer to the file on disk.
    const fs::path path = dir / raw;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the regular-file test instead of
    // being followed. An entry that vanished after readdir is skipped here too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(Listed{std::move(name), path, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(d);
  // readdir gives no useful order, so sorting keeps the archive order repeatable. Two different
  // raw names can turn into the same text after replacement; such entries keep their listing
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

std::optional<std::int64_t> mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// ---- Contents ------------------------------------------------------------------------

// Keeps the lines of the last 24 hours: a line goes only when its "ts" text
// parses and lies before the cut-off.
std::string filter_audit(std::string_view text, std::int64_t cutoff_ms) {
  constexpr std::string_view key = "\"ts\":\"";
  // The cut-off is raised to nanoseconds, the unit of parse_rfc3339, so fractions of a millisecond
  // in a line still count. A line exactly at the cut-off stays.
  const std::int64_t cutoff_ns = cutoff_ms * 1'000'000;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // A carriage return is removed only as part of a CRLF pair; one at the end of an unterminated
    // last line stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    bool keep = true;
    if (const std::size_t at = line.find(key); at != std::string_view::npos) {
      std::string_view stamp = line.substr(at + key.size());
      stamp = stamp.substr(0, stamp.find('"'));
      if (const auto ns = parse_rfc3339(stamp); ns && *ns < cutoff_ns) keep = false;
    }
    if (keep) {
      out += line;
      // Each kept line gets a line feed, even a last one that had none in the file.
      out += '\n';
    }
  }
  return out;
}

// One file of the bundle in memory. The content is rewritten in place while masking, time_ms
// becomes the member's time in the zip, and the connections flag selects mask_connections instead
// of plain text masking.
struct Record {
  std::string name;
  std::string content;
  std::int64_t time_ms;
  bool connections;
};

// Masks the members of the failure records that name hosts and users and
// the free texts around them; other members stay as they are.
std::string mask_connections(std::string_view content, redact::Identities& ids) {
  auto parsed = orv_core::json::parse(content);
  // Text that is not the expected array is still masked, as plain text.
  if (!parsed || !parsed->is_array()) return ids.mask(content);
  for (Json& record : *parsed) {
    if (!record.is_object()) continue;
    for (auto it = record.begin(); it != record.end(); ++it) {
      // Only string members directly in a record are considered; numbers, nested objects and
      // arrays pass through unchanged.
      if (!it->is_string()) continue;
      const std::string value = it->get<std::string>();
      const std::string& key = it.key();
      if (key == "host") {
        *it = ids.mask_host_value(value);
      } else if (key == "user") {
        *it = ids.mask_user_value(value);
      } else if (key == "via" || key == "reason" || key == "serverBanner") {
        *it = ids.mask(value);
      }
    }
  }
  // The text is serialized anew from the parsed tree, so its length can differ from the size that
  // collect reported for the file.
  return orv_core::jsjson::to_js_value_string(*parsed);
}

// Gives the digest as hex text, or an empty string if the digest could not be computed.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
  return orv_core::hex::encode(std::span(md.data(), len));
}

// Must be called with the texts exactly as they go into the archive, after redaction and masking,
// or the sizes and hashes would not match the members. The manifest has no entry for itself, since
// adding its own hash would change the content being hashed.
std::string manifest_text(const Sources& sources, const Options& options, const core::LocalTime& now,
                          const std::string& readme_text, const std::vector<Record>& records) {
  Json entries = Json::array();
  const auto add = [&](std::string_view name, std::string_view content) {
    Json e = Json::object();
    e["name"] = std::string(name);
    e["size"] = static_cast<std::uint64_t>(content.size());
    e["sha256"] = sha256_hex(content);
    entries.push_back(std::move(e));
  };
  add("README.txt", readme_text);
  for (const auto& r : records) add(r.name, r.content);
  Json doc = Json::object();
  doc["format"] = 1;
  doc["appVersion"] = sources.version;
  doc["build"] = sources.build.to_json();
  doc["generatedAt"] = rfc3339_seconds(now);
  doc["masked"] = options.mask;
  doc["includeAudit"] = options.include_audit;
  doc["entries"] = std::move(entries);
  return orv_core::jsjson::to_js_value_string(doc);
}

// ---- The archive ---------------------------------------------------------------------

// The zip format's local date and time of a moment.
archive::Stamp dos_time(std::int64_t unix_ms) {
  const Civil c = civil(core::local_time_at(unix_ms));
  // The year takes seven bits counted from 1980, so the format can hold 1980 to 2107. Only the
  // year is clamped; month and day stay as they are.
  const int year = std::clamp(c.year, 1980, 2107);
  // Seconds are stored halved to fit five bits, so odd ones lose a second. 13:45:30 becomes 13 <<
  // 11 | 45 << 5 | 15 = 28079, and the date 2024-05-10 becomes 44 << 9 | 5 << 5 | 10 = 22698.
  const auto time = static_cast<std::uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
  const auto date = static_cast<std::uint16_t>((static_cast<unsigned>(year - 1980) << 9) | (c.month << 5) | c.day);
  return {time, date};
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the archive into the new file at `path` through a small buffer and
// syncs it.
std::expected<void, Error> write_file(zip_source_t* archive, const fs::path& path) {
  // Clears a leftover from an earlier run, which would make the O_EXCL open below fail. That there
  // is nothing to remove is the normal case.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  // Shared exit for failures while the descriptor is open: closes it and removes the incomplete
  // file. Callers build the Error as the argument, so errno is read before these calls can change
  // it.
  const auto fail = [&](Error e) -> std::expected<void, Error> {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(std::move(e));
  };
  if (zip_source_open(archive) != 0) return fail(zip_failure(zip_error_strerror(zip_source_error(archive))));
  std::array<char, kWriteBuffer> buf{};
  for (;;) {
    const zip_int64_t n = zip_source_read(archive, buf.data(), buf.size());
    if (n < 0) {
      Error e = zip_failure(zip_error_strerror(zip_source_error(archive)));
      zip_source_close(archive);
      return fail(std::move(e));
    }
    if (n == 0) break;
    if (!write_all(fd, buf.data(), static_cast<std::size_t>(n))) {
      // errno is saved first because zip_source_close may overwrite it.
      const int err = errno;
      zip_source_close(archive);
      return fail(os_error(err));
    }
  }
  zip_source_close(archive);
  if (::fsync(fd) != 0) return fail(os_error(errno));
  // This failure does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

}  // namespace

// Accepts options by name in an object or by position in an array, in the order includeAudit,
// mask, note. What is absent keeps the default of Options, so [true] sets only include_audit. A
// value that is present must have the right type, so null is an error, and the first error ends
// the reading. Unknown object members are ignored, but a fourth array element is refused.
std::expected<Options, std::string> read_options(const Json& value) {
  Options out;
  const auto take_bool = [](const Json& v, std::string_view name, bool& into) -> std::expected<void, std::string> {
    if (!v.is_boolean()) return std::unexpected(fmt::format("{} must be a boolean", name));
    into = v.get<bool>();
    return {};
  };
  const auto take_note = [](const Json& v, std::string& into) -> std::expected<void, std::string> {
    if (!v.is_string()) return std::unexpected(std::string("note must be a string"));
    into = v.get<std::string>();
    return {};
  };
  if (value.is_object()) {
    if (const auto it = value.find("includeAudit"); it != value.end()) {
      if (auto ok = take_bool(*it, "includeAudit", out.include_audit); !ok) return std::unexpected(ok.error());
    }
    if (const auto it = value.find("mask"); it != value.end()) {
      if (auto ok = take_bool(*it, "mask", out.mask); !ok) return std::unexpected(ok.error());
    }
    if (const auto it = value.find("note"); it != value.end()) {
      if (auto ok = take_note(*it, out.note); !ok) return std::unexpected(ok.error());
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > 3) return std::unexpected(std::string("at most three options"));
    if (value.size() > 0) {
      if (auto ok = take_bool(value[0], "includeAudit", out.include_audit); !ok) return std::unexpected(ok.error());
    }
    if (value.size() > 1) {
      if (auto ok = take_bool(value[1], "mask", out.mask); !ok) return std::unexpected(ok.error());
    }
    if (value.size() > 2) {
      if (auto ok = take_note(value[2], out.note); !ok) return std::unexpected(ok.error());
    }
    return out;
  }
  return std::unexpected(std::string("options must be an object or an array"));
}

Json Entry::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["size"] = size;
  return out;
}

// Decides what belongs in the bundle without reading any contents. The README comes first and the
// manifest last, and write_zip keeps this order for the members. Sizes are those before redaction,
// masking and filtering, so they are estimates for most items; the README's 0 is a placeholder
// that preview replaces.
std::vector<Item> collect(const Sources& sources, bool include_audit, const core::LocalTime& now) {
  std::vector<Item> items;
  items.push_back(Item{"README.txt", std::nullopt, 0, ItemKind::Readme});
  items.push_back(Item{"system.txt", std::nullopt, sources.system_txt.size(), ItemKind::System});
  items.push_back(Item{"settings-sanitized.json", std::nullopt, sources.settings_json.size(), ItemKind::Settings});
  const fs::path connections = sources.diag_dir / "connections.json";
  if (struct stat st {}; ::stat(connections.c_str(), &st) == 0) {
    items.push_back(Item{"connections.json", connections, static_cast<std::uint64_t>(st.st_size),
                         ItemKind::Connections});
  }
  for (auto& f : list_files(sources.diag_dir, is_log_name)) {
    items.push_back(Item{"diag/" + f.name, std::move(f.path), f.size, ItemKind::Log});
  }
  if (include_audit && sources.audit_dir) {
    // The cut-off keeps the offset of now, so the date compared with the file names is a local
    // one.
    const core::LocalTime cutoff{now.unix_ms - kAuditWindowSeconds * 1000, now.utc_offset_s};
    const std::string cutoff_date = date_text(civil(cutoff), '-');
    const auto recent = [&](const std::string& name) {
      const auto date = audit_date(name);
      // Whole files are chosen by day. With a 24-hour window and now at 2024-05-10 09:00, the file
      // of 2024-05-09 is included, and filter_audit later drops its lines from before 09:00.
      return date && *date >= cutoff_date;
    };
    for (auto& f : list_files(*sources.audit_dir, recent)) {
      // read_tail takes no more than kAuditTailBytes of an audit file, so a larger size would
      // overstate the entry.
      items.push_back(Item{"audit/" + f.name, std::move(f.path), std::min(f.size, kAuditTailBytes), ItemKind::Audit});
    }
  }
  // items.size() is read before the manifest itself is added, so it counts the README and the
  // others but not this item.
  items.push_back(Item{"manifest.json", std::nullopt, kManifestBase + kManifestPerItem * items.size(),
                       ItemKind::Manifest});
  return items;
}

// Puts in the note as given apart from trimming, so write_zip has to redact and mask it
// beforehand. A note of white space alone shows as "(none)".
std::string readme(const Sources& sources, bool include_audit, bool mask, const core::LocalTime& now,
                   std::string_view note) {
  const std::string_view trimmed = orv_core::utf8::trim_white_space(note);
  std::string out;
  const auto line = [&](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  line("Varnhelm diagnostic information");
  line("");
  line("Generated: " + readme_time(now));
  line("App version: " + sources.version);
  line(fmt::format("Host names, addresses, user names and home folders masked: {}", mask ? "yes" : "no"));
  line(fmt::format("Audit log (last 24 hours) included: {}", include_audit ? "yes" : "no"));
  line("");
  line("Symptom (written by the user):");
  line(trimmed.empty() ? std::string_view("(none)") : trimmed);
  line("");
  line("This file was made on this computer and was not sent anywhere. Please send it together with a "
       "description of what happened.");
  return out;
}

std::vector<Entry> preview(const Sources& sources, const Options& options) {
  const core::LocalTime now = core::local_now();
  const std::string text = readme(sources, options.include_audit, options.mask, now, options.note);
  std::vector<Entry> out;
  for (const auto& item : collect(sources, options.include_audit, now)) {
    // The README is measured from a text built with the raw note, so its size can differ from the
    // written one when redaction or masking changes the note.
    out.push_back(Entry{item.name, item.kind == ItemKind::Readme ? text.size() : item.size});
  }
  return out;
}

// Returns at most the last limit bytes as valid UTF-8. Passing UINT64_MAX reads the whole file,
// since no size exceeds it.
std::expected<std::string, Error> read_tail(const fs::path& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool cut = size > limit;
  if (cut && ::lseek(fd, static_cast<off_t>(size - limit), SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  std::string bytes;
  std::array<char, 64 * 1024> buf{};
  // The limit also bounds a file that grows while it is being read; one that shrinks ends the loop
  // early at end of file.
  while (bytes.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - bytes.size()));
    const ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string text = unicode::lossy(bytes);
  if (cut) {
    // After a cut the text most likely starts inside a line, perhaps inside a character, so
    // everything up to the first line feed goes. This also costs a full line when the cut falls
    // exactly on a line start. Without a line feed the text stays whole.
    if (const std::size_t lf = text.find('\n'); lf != std::string::npos) text.erase(0, lf + 1);
  }
  return text;
}

// Returns the final names and sizes of the members. An item that can't be read is left out, while
// a failure to build, write or rename the archive ends the call with an error.
std::expected<std::vector<Entry>, Error> write_zip(const Sources& sources, const Options& options,
                                                   const fs::path& destination) {
  const core::LocalTime now = core::local_now();
  const std::int64_t cutoff_ms = now.unix_ms - kAuditWindowSeconds * 1000;
  redact::Identities ids(sources.hosts, sources.users);

  std::vector<Record> records;
  for (const auto& item : collect(sources, options.include_audit, now)) {
    switch (item.kind) {
      case ItemKind::Readme:
      case ItemKind::Manifest:
        continue;
      case ItemKind::System:
        // Secrets are redacted whatever options.mask says; that option governs only the identity
        // masking below.
        records.push_back(Record{item.name, redact::secrets(sources.system_txt), now.unix_ms, false});
        continue;
      case ItemKind::Settings:
        records.push_back(Record{item.name, redact::secrets(sources.settings_json), now.unix_ms, false});
        continue;
      case ItemKind::Connections:
      case ItemKind::Log:
      case ItemKind::Audit: {
        const bool audit = item.kind == ItemKind::Audit;
        auto text = read_tail(*item.path, audit ? kAuditTailBytes : UINT64_MAX);
        if (!text) continue;  // gone or unreadable since it was listed
        if (audit) *text = filter_audit(*text, cutoff_ms);
        records.push_back(Record{item.name, redact::secrets(*text), mtime_ms(*item.path).value_or(now.unix_ms),
                                 item.kind == ItemKind::Connections});
        continue;
      }
    }
  }

  std::string note = redact::secrets(options.note);
  if (options.mask) {
    // All records and the note go through learn before the first mask call, so what is learned
    // from a late text can also be applied to an early one. Merging the loops would lose that.
    for (const auto& r : records) ids.learn(r.content);
    ids.learn(note);
    for (auto& r : records) r.content = r.connections ? mask_connections(r.content, ids) : ids.mask(r.content);
    note = ids.mask(note);
  }

  // The order matters from here on: the README needs the masked note, and the manifest needs the
  // finished README and records.
  const std::string readme_text = readme(sources, options.include_audit, options.mask, now, note);
  const std::string manifest = manifest_text(sources, options, now, readme_text, records);

  std::vector<archive::Member> members;
  std::vector<Entry> entries;
  members.push_back(archive::Member{"README.txt", readme_text, dos_time(now_ms())});
  for (const auto& r : records) members.push_back(archive::Member{r.name, r.content, dos_time(r.time_ms)});
  members.push_back(archive::Member{"manifest.json", manifest, dos_time(now_ms())});
  for (const auto& m : members) entries.push_back(Entry{std::string(m.name), m.content.size()});

  auto archive = archive::build_source(members);
  if (!archive) return std::unexpected(archive.error());
  // The side file lies in the same folder as the destination, because rename works only within one
  // file system.
  const fs::path partial = fs::path(destination.native() + ".partial");
  if (auto written = write_file(archive->get(), partial); !written) return std::unexpected(written.error());
  // rename() replaces an existing destination in one step, so a bundle
  // already there stays whole until the new one takes its place.
  if (::rename(partial.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(partial.c_str());
    return std::unexpected(os_error(err));
  }
  return entries;
}

// The name goes down to the minute only, as in "varnhelm-diag-1.2.3-20240510-0905.zip", so two
// calls within one minute for the same version give the same name.
std::string default_file_name(std::string_view version, const core::LocalTime& now) {
  const Civil c = civil(now);
  return fmt::format("varnhelm-diag-{}-{:04}{:02}{:02}-{:02}{:02}.zip", version, c.year, c.month, c.day, c.hour,
                     c.minute);
}

}  // namespace orv_diag::export_
