/*
 * Keeps the list of finished transfers in memory, newest first and capped at a maximum, and stores
 * it as a JSON array. Opening reads the file and passes its rows through sanitize_history, which
 * drops unusable rows and repairs weak fields. The other methods look up, change or remove entries
 * by id or server name. They work on memory alone, so changes reach the disk only through flush().
 */
#include "orv_sftp/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unordered_set>

#include "orv_core/fsjson.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_sftp/entry.hpp"
#include "orv_sftp/partial_name.hpp"

namespace orv_sftp::history {
namespace {

using orv_core::Json;

// Returns a pointer into the object, or null when the key is absent; it is valid only while the
// object lives unchanged.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json& row, const char* key) {
  const Json* v = member(row, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// With non_empty set, an empty string counts as absent, for ids and paths that mean nothing when
// empty.
std::optional<std::string> opt_text(const Json& row, const char* key, bool non_empty) {
  const Json* v = member(row, key);
  if (!v || !v->is_string()) return std::nullopt;
  auto text = v->get<std::string>();
  if (non_empty && text.empty()) return std::nullopt;
  return text;
}

// Negative and non-finite numbers count as absent. Callers then choose: required fields fall back
// to 0, optional ones stay unset.
std::optional<double> usable_number(const Json& row, const char* key) {
  const Json* v = member(row, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

bool one_of(const Json* v, std::initializer_list<std::string_view> words) {
  if (!v || !v->is_string()) return false;
  const auto& text = v->get_ref<const std::string&>();
  return std::ranges::find(words, std::string_view(text)) != words.end();
}

// A file from before batches existed has rows without "batchId".
bool predates_batches(const Json& value) {
  if (!value.is_array()) return false;
  return std::ranges::any_of(value, [](const Json& row) { return row.is_object() && !row.contains("batchId"); });
}

// A one-time copy of the old file's bytes; never replaces or follows what is
// already at the copy's path.
void keep_old_copy(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path copy = path;
  copy += ".v1.bak";
  // O_EXCL is what makes the copy one-time: if it exists, open fails and the first copy stays as
  // it is.
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = true;
  // write() may take only part of the bytes, so each round resumes at done: after 4096 of 10000,
  // the next asks for 5904. A signal is retried, and a result of 0 counts as failure so the loop
  // can't spin.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A cut-off copy must go, or O_EXCL would stop a later open from making a full one.
  if (!ok) ::unlink(copy.c_str());
}

}  // namespace

// The keys must match those read in sanitize_history; a field added in one place only is lost on
// the next load. Unset optional fields are left out.
Json to_json(const HistoryEntry& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["at"] = ser_num(e.at);
  o["state"] = e.state;
  o["direction"] = e.direction;
  if (e.server_id) o["serverId"] = *e.server_id;
  o["serverName"] = e.server_name;
  o["localPath"] = e.local_path;
  o["remotePath"] = e.remote_path;
  if (e.source_server_name) o["sourceServerName"] = *e.source_server_name;
  if (e.source_path) o["sourcePath"] = *e.source_path;
  o["size"] = ser_num(e.size);
  o["bytes"] = ser_num(e.bytes);
  o["durationMs"] = ser_num(e.duration_ms);
  if (e.error) o["error"] = *e.error;
  if (e.batch_id) o["batchId"] = *e.batch_id;
  if (e.requested_at) o["requestedAt"] = ser_num(*e.requested_at);
  if (e.retried_by) o["retriedBy"] = *e.retried_by;
  if (e.partial_path) o["partialPath"] = *e.partial_path;
  if (e.source_mtime) o["sourceMtime"] = ser_num(*e.source_mtime);
  return o;
}

// A row needs a non-empty string id and a known state and direction; otherwise it is skipped and
// the rest still load. Other fields never cost a row: a missing or wrongly typed one becomes
// empty, 0 or unset.
std::vector<HistoryEntry> sanitize_history(const Json& value, std::size_t max) {
  std::vector<HistoryEntry> out;
  if (!value.is_array()) return out;
  for (const Json& row : value) {
    // Rows are stored newest first, so stopping here keeps the newest ones. Skipped rows do not
    // count towards max.
    if (out.size() >= max) break;
    if (!row.is_object()) continue;
    const Json* id = member(row, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    if (!one_of(member(row, "state"), {"done", "error", "skipped", "cancelled"})) continue;
    if (!one_of(member(row, "direction"), {"upload", "download", "relay"})) continue;
    HistoryEntry e;
    e.id = id->get<std::string>();
    e.at = usable_number(row, "at").value_or(0);
    e.state = text_or_empty(row, "state");
    e.direction = text_or_empty(row, "direction");
    e.server_id = opt_text(row, "serverId", false);
    e.server_name = text_or_empty(row, "serverName");
    e.local_path = text_or_empty(row, "localPath");
    e.remote_path = text_or_empty(row, "remotePath");
    e.source_server_name = opt_text(row, "sourceServerName", false);
    e.source_path = opt_text(row, "sourcePath", false);
    e.size = usable_number(row, "size").value_or(0);
    e.bytes = usable_number(row, "bytes").value_or(0);
    e.duration_ms = usable_number(row, "durationMs").value_or(0);
    e.error = opt_text(row, "error", false);
    e.batch_id = opt_text(row, "batchId", true);
    e.requested_at = usable_number(row, "requestedAt");
    e.retried_by = opt_text(row, "retriedBy", true);
    // Only a row that did not end well can have left a partial file.
    if (e.state == "error" || e.state == "cancelled") e.partial_path = opt_text(row, "partialPath", true);
    e.source_mtime = usable_number(row, "sourceMtime");
    out.push_back(std::move(e));
  }
  return out;
}

// A file that can't be read or parsed gives an empty history, not an error.
TransferHistory TransferHistory::open_with_max(std::filesystem::path path, std::size_t max) {
  std::vector<HistoryEntry> entries;
  if (auto bytes = orv_core::fsjson::read_bytes(path)) {
    if (auto value = orv_core::json::parse(*bytes)) {
      // Done before the rows are sanitised, from the raw bytes, so the copy also keeps rows and
      // fields that loading drops.
      if (predates_batches(*value)) keep_old_copy(path, *bytes);
      entries = sanitize_history(*value, max);
    }
  }
  return TransferHistory(std::move(path), std::move(entries), max);
}

// An entry with a known id replaces the old one and moves to the front. The erase must come before
// the move, because its test reads entry.id.
void TransferHistory::add(HistoryEntry entry) {
  std::erase_if(entries_, [&](const HistoryEntry& e) { return e.id == entry.id; });
  entries_.insert(entries_.begin(), std::move(entry));
  // Cuts from the back, where the oldest entries are.
  if (entries_.size() > max_) entries_.resize(max_);
}

std::optional<HistoryEntry> TransferHistory::get(std::string_view id) const {
  auto it = std::ranges::find(entries_, id, &HistoryEntry::id);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

std::vector<HistoryEntry> TransferHistory::list(std::optional<std::string_view> server_name) const {
  std::vector<HistoryEntry> out;
  for (const auto& e : entries_)
    if (!server_name || e.server_name == *server_name) out.push_back(e);
  return out;
}

// The two filters must both match, and an absent one matches everything: with no server and
// done_only false, the whole list is cleared. Returns how many entries went.
std::size_t TransferHistory::clear_filtered(std::optional<std::string_view> server_name, bool done_only) {
  return std::erase_if(entries_, [&](const HistoryEntry& e) {
    return (!server_name || e.server_name == *server_name) && (!done_only || e.state == "done");
  });
}

std::size_t TransferHistory::remove_ids(const std::vector<std::string>& ids) {
  // Holds views into ids, so no strings are copied; ids outlives the set.
  const std::unordered_set<std::string_view> drop(ids.begin(), ids.end());
  return std::erase_if(entries_, [&](const HistoryEntry& e) { return drop.contains(e.id); });
}

// An unknown id is ignored, as the entry may have been removed or pushed out by newer ones.
void TransferHistory::set_retried_by(std::string_view id, std::string job_id) {
  auto it = std::ranges::find(entries_, id, &HistoryEntry::id);
  if (it != entries_.end()) it->retried_by = std::move(job_id);
}

// Compares recorded partial files of downloads with the disk. If the file is still there as a
// regular file, bytes takes its real size; if not, the path is cleared and bytes keeps its
// recorded value. Uploads and relays are skipped, since their partial files are not on this
// machine. lstat keeps a link of that name from passing as the file.
void TransferHistory::check_local_partials() {
  for (auto& e : entries_) {
    if (!e.partial_path || e.direction != "download") continue;
    struct stat st{};
    // Only ever the target's own temporary name.
    if (*e.partial_path == partial_of(e.local_path) && ::lstat(e.partial_path->c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      e.bytes = static_cast<double>(st.st_size);
    } else {
      e.partial_path.reset();
    }
  }
}

// The result of the write is dropped on purpose, so a failure is not reported and the entries stay
// in memory.
void TransferHistory::flush() const {
  (void)orv_core::fsjson::write_bytes_atomic(path_, to_json(), orv_core::fsjson::kPrivate);
}

std::string TransferHistory::to_json() const {
  Json rows = Json::array();
  // The qualifier is needed: inside the class, the member to_json hides the free function.
  for (const auto& e : entries_) rows.push_back(history::to_json(e));
  return orv_core::jsjson::to_js_compact(rows);
}

}  // namespace orv_sftp::history
