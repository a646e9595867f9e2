/*
 * Turns directory entries and listings into JSON, passing times through ser_num so that whole
 * values come out as integers.
 */
#include "orv_sftp/entry.hpp"

#include <cmath>

namespace orv_sftp {

using orv_core::Json;

std::string_view as_str(FileKind kind) {
  switch (kind) {
    case FileKind::File: return "file";
    case FileKind::Dir: return "dir";
    case FileKind::Link: return "link";
    case FileKind::Other: break;
  }
  return "other";
}

// Owner, group and linkToDir are left out when unset, not written as null.
Json to_json(const FileEntry& e) {
  Json o = Json::object();
  o["name"] = e.name;
  o["kind"] = std::string(as_str(e.kind));
  o["size"] = e.size;
  o["mtime"] = ser_num(e.mtime);
  o["mode"] = e.mode;
  if (e.uid) o["uid"] = *e.uid;
  if (e.gid) o["gid"] = *e.gid;
  if (e.link_to_dir) o["linkToDir"] = *e.link_to_dir;
  return o;
}

Json to_json(const DirListing& listing) {
  Json entries = Json::array();
  for (const auto& e : listing.entries) entries.push_back(to_json(e));
  Json o = Json::object();
  o["path"] = listing.path;
  o["entries"] = std::move(entries);
  return o;
}

// 1500.0 becomes the integer 1500, while 1500.5 stays a double. NaN and infinity become null, as
// JSON has no form for them. From 2^53 on, a double can't tell neighbouring integers apart, so
// such values stay doubles.
Json ser_num(double value) {
  if (!std::isfinite(value)) return nullptr;
  constexpr double kSafe = 9007199254740992.0;  // 2^53
  if (std::trunc(value) == value && std::fabs(value) < kSafe) {
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Json ser_opt_num(std::optional<double> value) { return value ? ser_num(*value) : Json(nullptr); }

}  // namespace orv_sftp
