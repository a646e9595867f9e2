// Listing, reading and pruning the files of the recordings folder. Only
// regular files with recording names are touched; nothing is cached.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "fsio.hpp"
#include "inner.hpp"
#include "mend.hpp"
#include "orv_core/utf8.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/cast.hpp"
#include "orv_rec/names.hpp"

namespace orv_rec::recorder {

using orv_core::Json;

namespace {

// A header line longer than this is cut in mid-JSON and does not parse, so its recording is listed
// with fallback values.
constexpr std::size_t kHeaderRead = 16384;

// The entry names of the folder, in the order it gives them; empty when it
// cannot be read.
std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

// Valid text is copied as it is. Otherwise the text is decoded and encoded again, and a bad byte
// can grow into the three bytes of U+FFFD, so the result may be longer than the input.
std::string replace_invalid(std::string_view bytes) {
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(bytes, i, len);
    orv_core::utf8::append(out, c);
    i += len;
  }
  return out;
}

// Up to `max` bytes from the start of the file.
std::expected<std::string, std::error_code> read_prefix(int fd, std::uint64_t max) {
  // The whole of max is allocated before reading, so callers keep it bounded. Short reads are
  // continued, and a file that ends early just gives a shorter string.
  std::string out;
  out.resize(static_cast<std::size_t>(max));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// A failed read, bad JSON or a first line that is no object all give a null value, which
// program_block answers with a null pointer. This reads from the descriptor's current offset, so
// it needs a freshly opened file.
Json read_header(int fd) {
  auto bytes = read_prefix(fd, kHeaderRead);
  if (!bytes) return Json();
  std::string text = replace_invalid(*bytes);
  if (const auto nl = text.find_first_of("\r\n"); nl != std::string::npos) text.resize(nl);
  auto parsed = orv_core::json::parse(text);
  if (!parsed || !parsed->is_object()) return Json();
  return std::move(*parsed);
}

// Whether the file's last line is the marker of a recording cut short.
bool ends_cut(int fd, std::uint64_t size) {
  constexpr std::uint64_t kTail = 128;
  if (size < 2) return false;
  const std::uint64_t from = size > kTail ? size - kTail : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  // Reading by position leaves this independent of the offset that read_header has moved.
  const ssize_t n = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
  if (n != static_cast<ssize_t>(tail.size()) || tail.back() != '\n') return false;
  tail.pop_back();
  const auto nl = tail.rfind('\n');
  // No earlier line feed in a tail that starts inside the file means the last line begins before
  // the tail, so it cannot be parsed whole. For a file of 1000 bytes the tail starts at 872.
  if (nl == std::string::npos && from != 0) return false;
  auto last = orv_core::json::parse(nl == std::string::npos ? tail : tail.substr(nl + 1));
  return last && last->is_array() && last->size() >= 3 && (*last)[1] == "m" &&
         (*last)[2] == std::string(cast::kCutMarker);
}

// A file that ends in half a line is mended before it is read: a program
// killed in the middle of a write leaves one. Whether it changed.
bool mend_if_half(const std::filesystem::path& path) {
  const auto mended = mend::half_line_end(path);
  // A failed mend counts as unchanged, so a file that cannot be written is still listed and read.
  return mended && *mended;
}

// Takes a null pointer so that lookups in a missing block need no check of their own. The result
// points into obj and must not outlive it.
const Json* member(const Json* obj, const char* key) {
  if (obj == nullptr) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

std::string string_or_empty(const Json* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

Json RecordingInfo::to_json() const {
  Json j = Json::object();
  j["file"] = file;
  j["serverId"] = server_id;
  j["serverName"] = server_name;
  j["host"] = host;
  j["startedAt"] = started_at;
  if (ended_at) j["endedAt"] = *ended_at;
  j["bytes"] = bytes;
  j["includesInput"] = includes_input;
  j["username"] = username;
  if (conn_id) j["connId"] = *conn_id;
  if (cut) j["cut"] = true;
  return j;
}

// Adds one date per recording without a connection id, taken from the first ten characters of its
// name, so the same date can appear several times.
std::vector<std::string> dates_without_conn_id(const std::vector<RecordingInfo>& list) {
  std::vector<std::string> dates;
  for (const auto& r : list) {
    if (!r.conn_id && r.file.size() >= 10) dates.push_back(r.file.substr(0, 10));
  }
  return dates;
}

// Names are filtered, sorted and limited before any file is opened, so the work grows with the
// limit rather than with the folder. Entries that turn out not to be regular files are dropped
// after that, so fewer than limit may come back.
std::vector<RecordingInfo> RecordingManager::list_range(
    std::size_t limit, const std::optional<std::string>& from,
    const std::optional<std::string>& to) const {
  const std::filesystem::path folder = dir();
  std::vector<std::string> names = folder_names(folder);
  const auto active_list = active_files();
  const std::unordered_set<std::string> active(active_list.begin(), active_list.end());

  std::erase_if(names, [&](const std::string& n) {
    if (!names::is_cast_file_name(n)) return true;
    // Both bounds are inclusive and compared as text, so they must have the same ten-character
    // form as the start of the names.
    const std::string_view day = std::string_view(n).substr(0, 10);
    return (from && day < std::string_view(*from)) || (to && day > std::string_view(*to));
  });
  // Descending order puts the latest dates first, so the cut to limit drops the oldest names.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return utf16_cmp(a, b) > 0; });
  if (names.size() > limit) names.resize(limit);

  const std::string unknown = orv_i18n::Msg("be.rec.unknownServer").render();
  std::vector<RecordingInfo> out;
  for (const auto& name : names) {
    const auto path = folder / name;
    auto info = fsio::entry_info(path);
    if (!info || !info->regular) continue;
    // In an active recording half a line may simply be a write in progress, so only other files
    // are mended. Mending changes the size, which ends_cut and the listed byte count depend on,
    // hence the second look.
    if (!active.contains(name) && mend_if_half(path)) info = fsio::entry_info(path);
    if (!info || !info->regular) continue;
    Json header;
    bool cut = false;
    // A file that cannot be opened still gets an entry, with empty fields, the "unknown server"
    // name and a start time from its metadata.
    if (auto fd = fsio::open_regular(path)) {
      header = read_header(fd->get());
      cut = ends_cut(fd->get(), info->size);
    }
    const Json* block = cast::program_block(header);

    RecordingInfo r;
    r.file = name;
    r.server_id = string_or_empty(member(block, "serverId"));
    const std::string server_name = string_or_empty(member(block, "serverName"));
    r.server_name = server_name.empty() ? unknown : server_name;
    r.host = string_or_empty(member(block, "host"));
    r.username = string_or_empty(member(block, "username"));
    const Json* incl = member(block, "includesInput");
    r.includes_input = incl != nullptr && incl->is_boolean() && incl->get<bool>();
    const std::string conn = string_or_empty(member(block, "connId"));
    if (!conn.empty()) r.conn_id = conn;
    r.bytes = info->size;
    r.cut = cut;
    // The last write stands for the end of the recording; an active one has no end yet.
    if (!active.contains(name)) r.ended_at = info->modified_ms;

    // The start time comes from the best source present: startedAt in milliseconds, then the
    // header's timestamp in seconds (1700000000 becomes 1700000000000), then the birth time, then
    // the last write. A timestamp of 0 counts as missing.
    const Json* started = member(block, "startedAt");
    const Json* stamp = header.is_object() ? member(&header, "timestamp") : nullptr;
    if (started != nullptr && started->is_number()) {
      r.started_at = started->get<double>();
    } else if (stamp != nullptr && stamp->is_number() && stamp->get<double>() * 1000 != 0) {
      r.started_at = stamp->get<double>() * 1000;
    } else if (info->created_ms != 0) {
      r.started_at = info->created_ms;
    } else {
      r.started_at = info->modified_ms;
    }
    out.push_back(std::move(r));
  }
  // The names chose which recordings to show; the start times decide their final order. Equal
  // times keep the descending name order.
  std::stable_sort(out.begin(), out.end(), [](const RecordingInfo& a, const RecordingInfo& b) {
    return a.started_at > b.started_at;
  });
  return out;
}

// Errors come back as text ready to show. max_bytes limits what is read from the file, not the
// result, which can grow through replaced bytes and the closing marker.
std::expected<std::string, std::string> RecordingManager::read(std::string_view file,
                                                              std::uint64_t max_bytes) const {
  auto path = resolve(file);
  if (!path) return std::unexpected(path.error());
  auto info = fsio::entry_info(*path);
  if (!info || !info->regular) {
    return std::unexpected(orv_i18n::Msg("be.rec.fileNotFound").render());
  }
  const auto active = active_files();
  if (std::find(active.begin(), active.end(), file) == active.end() && mend_if_half(*path)) {
    info = fsio::entry_info(*path);
    if (!info || !info->regular) return std::unexpected(orv_i18n::Msg("be.rec.fileNotFound").render());
  }
  auto fd = fsio::open_regular(*path);
  if (!fd) return std::unexpected(orv_i18n::param_text(fd.error()));
  // Taking the smaller value keeps a huge max_bytes from allocating more than the file's size.
  auto bytes = read_prefix(fd->get(), std::min(max_bytes, info->size));
  if (!bytes) return std::unexpected(orv_i18n::param_text(bytes.error()));
  std::string text = replace_invalid(*bytes);
  // The limit may fall inside a line, so the text goes back to its last line feed and a marker is
  // added with the time of the last line kept. If that line is [1.5,"o","a"], the marker is
  // [1.5,"m","varnhelm:truncated"]. If only the header fits, the time is 0; if not even that fits,
  // the marker is all that is returned.
  if (max_bytes < info->size) {
    const auto nl = text.rfind('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
    double t = 0;
    std::string_view body(text);
    // The final line feed is taken off first, or the search below would find it instead of the one
    // before the last line.
    if (!body.empty()) body.remove_suffix(1);
    const auto prev = body.rfind('\n');
    std::string_view last = prev == std::string_view::npos ? body : body.substr(prev + 1);
    while (!last.empty() && std::isspace(static_cast<unsigned char>(last.back()))) last.remove_suffix(1);
    if (auto parsed = orv_core::json::parse(last);
        parsed && parsed->is_array() && !parsed->empty() && (*parsed)[0].is_number()) {
      const double v = (*parsed)[0].get<double>();
      if (std::isfinite(v)) t = v;
    }
    text += "[" + cast::format_time(t) + ",\"m\",\"varnhelm:truncated\"]\n";
  }
  return text;
}

std::vector<std::string> RecordingManager::prune() const {
  const RecSettings set = settings();
  // Zero days means that recordings are kept without a time limit.
  if (set.retention_days == 0) return {};
  const std::filesystem::path folder = dir();
  const auto names = folder_names(folder);
  if (names.empty()) return {};
  const auto active_list = active_files();
  const std::unordered_set<std::string> active(active_list.begin(), active_list.end());
  // The cutoff is in milliseconds: 30 days put it 2592000000 before now.
  const double cutoff = static_cast<double>(inner_->now()) -
                        static_cast<double>(set.retention_days) * 86400000.0;
  std::vector<std::string> deleted;
  for (const auto& name : names) {
    // Active recordings are skipped whatever their age: unlinking one would take its name away
    // while it is still being written.
    if (!names::is_cast_file_name(name) || active.contains(name)) continue;
    const auto path = folder / name;
    const auto info = fsio::entry_info(path);
    if (!info || !info->regular) continue;
    // Age is judged by the last write, not by the date in the name. A file that cannot be removed
    // is passed over, so the result and the audit count hold only files that are gone.
    if (info->modified_ms < cutoff && ::unlink(path.c_str()) == 0) deleted.push_back(name);
  }
  // One audit entry covers the whole run, and a run that deleted nothing leaves none.
  if (!deleted.empty() && inner_->opts.audit) {
    Json detail = Json::object();
    detail["deleted"] = deleted.size();
    detail["retentionDays"] = set.retention_days;
    inner_->opts.audit->info("session.record.prune", orv_core::audit::detail(std::move(detail)));
  }
  return deleted;
}

}  // namespace orv_rec::recorder
