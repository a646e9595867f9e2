/*
 * Works out which folder holds the program's data and for what reason, and reads and writes the
 * marker file that records who claimed a folder. decide() takes an override from the environment
 * first, then weighs the per-user folder against, on Windows, a "data" folder beside the
 * executable, judged by its marker, its place and the caller's write probe. It only returns an
 * answer; claiming a folder and copying older data into it are left to its caller. The path
 * helpers at the end compare Windows paths as text, without asking the file system.
 */
#include "orv_core/datadir.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <array>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "orv_core/ascii.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/utf8.hpp"
#include "tree_io.hpp"

namespace orv_core::datadir {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProduct = "Varnhelm";
constexpr std::string_view kProductPreview = "Varnhelm-preview";

// A variable set to empty text counts as unset.
std::optional<std::string> nonempty(const envvar::Lookup& env, const std::string& name) {
  if (auto value = env(name); value && !value->empty()) return value;
  return std::nullopt;
}

// Decodes one UTF-8 sequence at `i`; nothing for a malformed one.
std::optional<char32_t> decode_at(std::string_view s, std::size_t& i) {
  // The lead byte gives the length and the top bits, and each further byte adds six: C3 A9 gives
  // 3, then 3 * 64 + 0x29 = 0xE9. `i` moves only on success, so the caller can tell where a
  // malformed sequence began.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest code point for each length, indexed by that length. It refuses overlong forms: C0
  // 80 would decode to 0, below the 0x80 that two bytes must reach. Surrogates and values past
  // 0x10FFFF are refused too.
  static constexpr std::array<char32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// Unicode lower case through the C library's UTF-8 tables, plus the one
// unconditional multi-character mapping (U+0130). Bytes that are not UTF-8
// are kept as they are.
std::string unicode_lower(std::string_view s) {
  // Made once and kept for the life of the process. Where this locale is missing the handle is
  // null, and characters beyond ASCII keep their case.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const auto cp = decode_at(s, i);
    if (!cp) {
      // Copies a single byte and moves on by one, so the loop gets past malformed input and tries
      // the next byte as a new start.
      out += s[start];
      i = start + 1;
      continue;
    }
    if (*cp == 0x130) {
      out += "i\xCC\x87";
    } else if (*cp < 0x80) {
      const char c = static_cast<char>(*cp);
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (utf8 != locale_t{}) {
      orv_core::utf8::append(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(*cp), utf8)));
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// A missing key and a null both mean "no value" and are no error. Another type clears `ok`, which
// is never set back to true here, so one flag can cover several calls.
std::optional<std::string> optional_text(const Json& obj, const char* key, bool& ok) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Accepts a marker only as a whole: a missing required key or one wrong type refuses it all, which
// read_marker() reports as unreadable. Extra keys are ignored.
std::optional<Marker> parse_marker(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& obj = *doc;
  const auto v = obj.find("v");
  const auto created_by = obj.find("createdBy");
  const auto migrated_at = obj.find("migratedAt");
  if (v == obj.end() || created_by == obj.end() || migrated_at == obj.end()) return std::nullopt;
  if (!created_by->is_string() || !migrated_at->is_string()) return std::nullopt;
  // Negative, fractional and non-numbers are not held unsigned.
  if (!v->is_number_unsigned()) return std::nullopt;
  const auto version = v->get<std::uint64_t>();
  // Checked before the cast below, which would otherwise cut 4294967297 down to version 1.
  if (version > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  bool ok = true;
  Marker m;
  m.v = static_cast<std::uint32_t>(version);
  m.created_by = created_by->get<std::string>();
  m.migrated_at = migrated_at->get<std::string>();
  m.owner_sid = optional_text(obj, "ownerSid", ok);
  m.migrated_from = optional_text(obj, "migratedFrom", ok);
  if (!ok) return std::nullopt;
  return m;
}

}  // namespace

std::string_view reason_name(Reason reason) {
  switch (reason) {
    case Reason::Env:
      return "env";
    case Reason::BesideExe:
      return "besideExe";
    case Reason::Default:
      return "default";
    case Reason::Unwritable:
      return "unwritable";
    case Reason::ProtectedDir:
      return "protectedDir";
    case Reason::OtherOwner:
      return "otherOwner";
    case Reason::Occupied:
      return "occupied";
    case Reason::UserChoice:
      return "userChoice";
    case Reason::LegacyFolder:
      return "legacyFolder";
  }
  return "default";
}

// The order of the tests is the order of precedence. A folder beside the executable is considered
// only on Windows and when the executable's folder is known. Without a marker it may at most be
// offered for claiming; with one it is used if it belongs to this user and can be written. Every
// other outcome names the per-user folder, either as the answer or as the alternative.
Decision decide(const Inputs& in) {
  if (auto over = paths::user_data_override(in.env)) return Use{*over, Reason::Env};

  const auto app_data = paths::app_data_dir_for(in.platform, in.env);
  // Without an application data folder there is nothing to build on, so the path comes back empty
  // and the caller must expect that.
  if (!app_data) return Use{fs::path{}, Reason::Default};
  const fs::path per_user = *app_data / std::string(in.preview ? kProductPreview : kProduct);

  if (in.platform != Platform::Windows || !in.exe_dir) return Use{per_user, Reason::Default};

  const fs::path portable = *in.exe_dir / "data";
  const MarkerRead marker = read_marker(portable);
  if (std::holds_alternative<MarkerAbsent>(marker)) {
    // Tested before the probe, so that a folder under the program or system directories is never
    // claimed, even when this process happens to be able to write there.
    if (is_protected_dir(in.exe_dir->string(), in.env)) return Use{per_user, Reason::ProtectedDir};
    if (in.probe(portable)) {
      return ClaimPortable{portable, move_sources(Platform::Windows, in.env, in.preview), per_user};
    }
    return Use{per_user, Reason::Unwritable};
  }
  if (const auto* m = std::get_if<Marker>(&marker)) {
    // Another owner is assumed only when both sides are known. A marker without an owner, or a
    // user whose id could not be found, does not lock anyone out.
    if (m->owner_sid && in.user_sid && !orv_core::ascii::iequal(*m->owner_sid, *in.user_sid)) {
      return Use{per_user, Reason::OtherOwner};
    }
  }
  // An unreadable marker counts as this user's claim.
  if (in.probe(portable)) return Use{portable, Reason::BesideExe};
  return PortableUnwritable{portable, per_user};
}

Json Location::to_json() const {
  Json out = Json::object();
  out["dir"] = dir.string();
  out["reason"] = std::string(reason_name(reason));
  out["readableByOthers"] = readable_by_others;
  // The source of a copy is reported only when its last path part differs from the normal product
  // name by more than ASCII case.
  if (copied_from && !orv_core::ascii::iequal(tree_io::last_name(*copied_from), kProduct)) {
    out["renamedFrom"] = copied_from->string();
  }
  return out;
}

// Keeps "no marker" apart from "a marker that cannot be read or parsed". decide() treats only the
// first as an unclaimed folder, so a damaged marker does not lead to a second claim.
MarkerRead read_marker(const fs::path& dir) {
  auto text = fsjson::read_bytes(dir / std::string(marker_file()));
  if (!text) {
    if (text.error().is_not_found()) return MarkerAbsent{};
    return MarkerUnreadable{};
  }
  if (auto marker = parse_marker(*text)) return *marker;
  return MarkerUnreadable{};
}

std::expected<void, error::Error> write_marker(const fs::path& dir, std::string_view created_by,
                                               const std::optional<std::string>& owner_sid,
                                               const std::optional<fs::path>& migrated_from) {
  const fs::path path = dir / std::string(marker_file());
  std::string text;
  try {
    Json doc = Json::object();
    doc["v"] = 1;
    doc["createdBy"] = std::string(created_by);
    doc["ownerSid"] = owner_sid ? Json(*owner_sid) : Json(nullptr);
    doc["migratedFrom"] = migrated_from ? Json(migrated_from->string()) : Json(nullptr);
    doc["migratedAt"] = iso_utc_now();
    // Bytes that are not valid UTF-8, as a path may hold, are written as U+FFFD instead of making
    // the dump throw.
    text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(error::Error(error::Json{path, e.what()}));
  }
  return fsjson::write_bytes_atomic(path, text, fsjson::kPrivate);
}

// Finds out by doing: it creates the folder, then a file in it, writes one byte, closes and
// deletes it. All of these must succeed, as a full disk may show only at the write or the close.
// The process id in the name keeps two running instances from using the same probe file.
bool probe_writable(const fs::path& dir) {
  struct stat st {};
  const bool existed = ::stat(dir.c_str(), &st) == 0;
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool writable = false;
  if (!ec) {
    const fs::path probe = dir / fmt::format(".write-test-{}.tmp", ::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool wrote = ::write(fd, "x", 1) == 1;
      const bool closed = ::close(fd) == 0;
      const bool removed = ::unlink(probe.c_str()) == 0;
      writable = wrote && closed && removed;
    }
  }
  // Takes back a folder that was not there before. rmdir removes only an empty folder, so files
  // that someone else has put there meanwhile survive.
  if (!existed) (void)::rmdir(dir.c_str());
  return writable;
}

bool is_protected_dir(std::string_view exe_dir, const envvar::Lookup& env) {
  for (const char* name :
       {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "WINDIR", "SystemRoot"}) {
    if (auto base = nonempty(env, name); base && is_below(exe_dir, *base)) return true;
  }
  return false;
}

// Lists candidate folders in the order of the chosen array, with the current name of the channel
// first. Nothing is checked for existence, so the list may name folders that are missing.
std::vector<fs::path> move_sources(Platform platform, const envvar::Lookup& env, bool preview) {
  const auto app_data = paths::app_data_dir_for(platform, env);
  if (!app_data) return {};
  static constexpr std::array<std::string_view, 4> kNormal{"Varnhelm", "Ornivale",
                                                           "Ornivale-preview", "quorbel"};
  static constexpr std::array<std::string_view, 4> kPreview{"Varnhelm-preview", "Ornivale-preview",
                                                            "Varnhelm", "Ornivale"};
  std::vector<fs::path> out;
  for (std::string_view name : preview ? kPreview : kNormal) {
    out.push_back(*app_data / std::string(name));
  }
  return out;
}

std::string normalize_windows_path(std::string_view path) {
  // The longer prefix must be tested first, because it also starts with the shorter one.
  // \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes C:\x.
  if (path.starts_with(R"(\\?\UNC\)")) return std::string(R"(\\)") + std::string(path.substr(8));
  if (path.starts_with(R"(\\?\)")) return std::string(path.substr(4));
  return std::string(path);
}

// Gives one spelling to paths that differ in prefix, slash direction, case or trailing separators:
// "C:/Apps/" becomes "c:\apps". The result is for comparing and not for opening files.
std::string comparable(std::string_view path) {
  std::string text = normalize_windows_path(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  text = unicode_lower(text);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// A path counts as below itself. The character after the base must be a separator, so "c:\program
// files (x86)" is not below "c:\program files". An empty base holds nothing, or every path that
// starts with a separator would match it.
bool is_below(std::string_view path, std::string_view base) {
  const std::string b = comparable(base);
  if (b.empty()) return false;
  const std::string p = comparable(path);
  if (p == b) return true;
  return p.size() > b.size() && p.starts_with(b) && p[b.size()] == '\\';
}

std::string iso_utc(std::chrono::system_clock::time_point time) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  // Times before 1970 are shown as 1970-01-01T00:00:00Z; fractions of a second are dropped.
  const std::time_t t = secs.count() < 0 ? 0 : static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string iso_utc_now() { return iso_utc(std::chrono::system_clock::now()); }

}  // namespace orv_core::datadir
