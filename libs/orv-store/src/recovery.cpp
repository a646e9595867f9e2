/*
 * Keeps the bytes of a damaged file under a dated name beside it and builds the report of what
 * happened. begin() asks keep_aside() for a copy, which reuses an identical earlier one or writes
 * a new one, and stores either the path or the error text. It leaves the kept and lost fields of
 * the report untouched.
 */
#include "orv_store/recovery.hpp"

#include <fmt/format.h>

#include "orv_core/civil.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_i18n/message.hpp"

namespace orv_store::recovery {
namespace {

namespace fs = std::filesystem;

std::string utc_stamp(std::chrono::system_clock::time_point at) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  // Division rounds down for times before 1970 too: -1 second gives day -1 and a rest of 86399,
  // which prints as 23:59:59 of the day before.
  const std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const std::int64_t rest = secs - days * 86400;
  const auto date = orv_core::civil_from_days(days);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", date.year, date.month, date.day, rest / 3600,
                     rest / 60 % 60, rest % 60);
}

// The earlier copies of this file's damage: "<stem>.damaged-*<extension>".
bool is_copy_of(const fs::path& candidate, const fs::path& file) {
  const std::string name = candidate.filename().string();
  const std::string prefix = file.stem().string() + ".damaged-";
  const std::string ext = file.extension().string();
  // The strict length test demands at least one character between prefix and extension: for
  // servers.json, "servers.damaged-x.json" matches and "servers.damaged-.json" does not.
  return name.size() > prefix.size() + ext.size() && name.starts_with(prefix) && name.ends_with(ext);
}

std::optional<fs::path> same_copy(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  // A bare file name has an empty parent path, which cannot be listed, so the current directory is
  // used. A listing error ends the search as if no copy existed.
  for (fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // is_regular_file follows links, so links need their own test to be left out.
    if (!it->is_regular_file(kind) || it->is_symlink(kind) || !is_copy_of(it->path(), file)) continue;
    // Comparing sizes first avoids reading copies that cannot match.
    if (it->file_size(kind) != bytes.size() || kind) continue;
    if (auto held = orv_core::fsjson::read_bytes(it->path()); held && *held == bytes) return it->path();
  }
  return std::nullopt;
}

}  // namespace

Json Recovered::to_json() const {
  Json out = Json::object();
  out["file"] = orv_i18n::param_text(file);
  out["keptAs"] = kept_as.empty() ? Json(nullptr) : Json(orv_i18n::param_text(kept_as));
  out["reason"] = reason;
  out["kept"] = kept;
  out["lost"] = lost;
  out["cut"] = cut;
  out["replaced"] = replaced;
  // copyError appears only when keptAs is null, so a reader finds one or the other.
  if (kept_as.empty()) out["copyError"] = copy_error;
  return out;
}

bool is_damage(const error::Error& e) {
  // Invalid content and JSON errors from the foundation count as damage; other errors return
  // false.
  if (e.invalid()) return true;
  const auto* foundation = e.foundation();
  return foundation && std::holds_alternative<orv_core::error::Json>(foundation->variant());
}

fs::path dated_name(const fs::path& file, std::chrono::system_clock::time_point at) {
  return file.parent_path() / (file.stem().string() + ".damaged-" + utc_stamp(at) + file.extension().string());
}

std::expected<fs::path, error::Error> keep_aside(const fs::path& file, std::string_view bytes,
                                                 std::chrono::system_clock::time_point now) {
  // Meeting the same damaged bytes again returns the earlier copy, so repeated attempts do not
  // pile up files.
  if (auto earlier = same_copy(file, bytes)) return *earlier;
  fs::path copy = dated_name(file, now);
  // symlink_status does not follow links, so a dangling link also makes a name count as taken.
  // Later tries end in -2, -3 and so on, which is_copy_of still recognises.
  for (int n = 2; fs::exists(fs::symlink_status(copy)); ++n) {
    copy = file.parent_path() /
           (dated_name(file, now).stem().string() + fmt::format("-{}", n) + file.extension().string());
  }
  if (auto written = orv_core::fsjson::write_bytes_atomic(copy, bytes, orv_core::fsjson::kPrivate); !written) {
    return std::unexpected(error::Error(std::move(written.error())));
  }
  return copy;
}

Recovered begin(const fs::path& file, std::string_view bytes, const error::Error& reason,
                const orv_core::json_salvage::Salvage& salvage) {
  Recovered out;
  out.file = file;
  out.reason = reason.display();
  out.cut = salvage.cut;
  out.replaced = salvage.replaced;
  if (auto kept = keep_aside(file, bytes, std::chrono::system_clock::now())) {
    out.kept_as = std::move(*kept);
  } else {
    // A failed copy does not stop the recovery; it is only reported.
    out.copy_error = kept.error().display();
  }
  return out;
}

}  // namespace orv_store::recovery
