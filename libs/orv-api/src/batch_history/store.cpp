/*
 * Keeps batch jobs on disk, two JSON files to a job: the full record, and a small meta file from
 * which listings are built without opening the record. Saving writes the record, then the meta,
 * then prunes the oldest jobs beyond the limits. The private helpers take no lock, so the public
 * methods hold the store's mutex around them. Job ids become file names, which is why they are
 * checked before a path is made from them.
 */
#include "orv_api/batch_history/store.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <system_error>

#include "../batch/record.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::batch_history {

namespace fs = std::filesystem;
using orv_core::Json;

namespace {


std::string compact(const Json& value) { return orv_core::json::to_ordered(value); }

}  // namespace

// SHA-256 over stdout, one zero byte and stderr, as hex text. The zero byte marks where one stream
// ends: "ab" with "c" and "a" with "bc" would otherwise hash alike.
std::string output_hash(const Row& row) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const char zero = '\0';
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, row.stdout_text.data(), row.stdout_text.size());
  EVP_DigestUpdate(ctx, &zero, 1);
  EVP_DigestUpdate(ctx, row.stderr_text.data(), row.stderr_text.size());
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return orv_core::hex::encode(std::span<const std::uint8_t>(digest, len));
}

// A status that no row has gets no key at all, not a zero.
std::map<std::string, std::uint32_t> status_counts(const std::vector<Row>& rows) {
  std::map<std::string, std::uint32_t> counts;
  for (const auto& r : rows) ++counts[std::string(batch::name_of(r.status))];
  return counts;
}

Json counts_json(const std::map<std::string, std::uint32_t>& counts) {
  Json o = Json::object();
  for (const auto& [k, n] : counts) o[k] = n;
  return o;
}

Json ListEntry::to_json() const {
  Json o = Json::object();
  o["jobId"] = job_id;
  o["startedAt"] = started_at;
  o["done"] = done;
  o["count"] = count;
  o["command"] = command;
  o["counts"] = counts_json(counts);
  // Left out when unset, as is summary below; from_json accepts both as missing or null.
  if (parent_job_id) o["parentJobId"] = *parent_job_id;
  if (summary) o["summary"] = true;
  return o;
}

// Reads back what to_json wrote. One missing or wrongly typed required field refuses the whole
// entry, and the caller then treats the meta file as lost.
std::optional<ListEntry> ListEntry::from_json(const Json& value) {
  namespace record = batch::record;
  if (!record::shaped(value, 8)) return std::nullopt;
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  ListEntry e;
  const Json* id = at(0, "jobId");
  const Json* started = at(1, "startedAt");
  const Json* done = at(2, "done");
  const Json* count = at(3, "count");
  const Json* command = at(4, "command");
  const Json* counts = at(5, "counts");
  if (id == nullptr || !id->is_string() || started == nullptr || !started->is_string() || done == nullptr ||
      !done->is_boolean() || count == nullptr || command == nullptr || !command->is_string() ||
      counts == nullptr || !counts->is_object()) {
    return std::nullopt;
  }
  const auto n = record::whole(*count);
  if (!n) return std::nullopt;
  e.job_id = id->get<std::string>();
  e.started_at = started->get<std::string>();
  e.done = done->get<bool>();
  e.count = *n;
  e.command = command->get<std::string>();
  for (const auto& [k, v] : counts->items()) {
    // The bound makes the narrowing cast below lossless; a larger count refuses the entry.
    const auto c = record::whole(v, UINT32_MAX);
    if (!c) return std::nullopt;
    e.counts[k] = static_cast<std::uint32_t>(*c);
  }
  if (const Json* v = at(6, "parentJobId"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return std::nullopt;
    e.parent_job_id = v->get<std::string>();
  }
  if (const Json* v = at(7, "summary"); v != nullptr && !v->is_null()) {
    if (!v->is_boolean()) return std::nullopt;
    e.summary = v->get<bool>();
  }
  return e;
}

// The one place where a listing row is derived from a job, used when saving and when a meta file
// has to be rebuilt, so both give the same row.
ListEntry list_entry(const JobData& job) {
  ListEntry e;
  e.job_id = job.job_id;
  e.started_at = job.started_at;
  e.done = job.done;
  e.count = job.results.size();
  e.command = std::string(orv_core::utf8::first_chars(job.request.command, kCommandChars));
  e.counts = status_counts(job.results);
  e.parent_job_id = job.request.parent_job_id;
  e.summary = job.summary;
  return e;
}

// Off gives nothing to store. Summary keeps the rows but replaces their output with a hash, and
// marks the copy as a summary. Any other mode stores the job whole. The caller's job is not
// changed.
std::optional<JobData> for_storage(const JobData& job, orv_policy::model::BatchHistory mode) {
  using orv_policy::model::BatchHistory;
  if (mode == BatchHistory::Off) return std::nullopt;
  JobData copy = job;
  if (mode == BatchHistory::Summary) {
    copy.summary = true;
    for (auto& r : copy.results) {
      // Must come before the two clears, or the hash would cover empty text.
      r.output_hash = output_hash(r);
      r.stdout_text.clear();
      r.stderr_text.clear();
    }
  }
  return copy;
}

// The id becomes a file name, so only ASCII letters, digits, '-' and '_' pass, 1 to 64 of them.
// "../x" is refused for its dots and slash, and "a.meta" for its dot, which keeps a record from
// being mistaken for a meta file.
bool valid_job_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

fs::path HistoryStore::job_file(std::string_view id) const { return dir_ / (std::string(id) + ".json"); }
fs::path HistoryStore::meta_file(std::string_view id) const { return dir_ / (std::string(id) + ".meta.json"); }

std::optional<JobData> HistoryStore::read_job(std::string_view id) const {
  const auto bytes = orv_core::fsjson::read_bytes(job_file(id));
  if (!bytes) return std::nullopt;
  const auto doc = orv_core::json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto it = doc->find("job");
  if (it == doc->end()) return std::nullopt;
  return JobData::from_json(*it);
}

std::optional<ListEntry> HistoryStore::read_meta(std::string_view id) const {
  const auto bytes = orv_core::fsjson::read_bytes(meta_file(id));
  if (!bytes) return std::nullopt;
  const auto doc = orv_core::json::parse(*bytes);
  if (!doc) return std::nullopt;
  return ListEntry::from_json(*doc);
}

// Errors are dropped: a file that is already gone is no failure, and one that cannot be removed
// shows up in the next scan.
void HistoryStore::delete_files(std::string_view id) const {
  std::error_code ec;
  fs::remove(job_file(id), ec);
  fs::remove(meta_file(id), ec);
}

// Scans the folder for job files and returns them newest first. A folder that cannot be opened
// gives an empty list.
std::vector<HistoryStore::Stored> HistoryStore::stored() const {
  std::vector<Stored> jobs;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return jobs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    // Meta files end in ".json" too, so they need their own test. For "a1.json" the cut of five
    // characters below leaves the id "a1".
    if (!file.ends_with(".json") || file.ends_with(".meta.json")) continue;
    const std::string id = file.substr(0, file.size() - 5);
    if (!valid_job_id(id)) continue;
    std::error_code e1, e2, e3;
    Stored s;
    s.id = id;
    const auto size = it->file_size(e1);
    if (e1) continue;
    s.time = it->last_write_time(e2);
    if (e2) continue;
    const auto meta_size = fs::file_size(meta_file(id), e3);
    // A missing meta file counts as zero bytes and does not hide the job.
    s.size = size + (e3 ? 0 : meta_size);
    if (const auto meta = read_meta(id)) s.start = meta->started_at;
    jobs.push_back(std::move(s));
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const Stored& a, const Stored& b) {
    // Start times are compared as stored. A job without a readable meta has no start and sorts
    // last, so it is also the first to be pruned; the file time settles ties.
    if (a.start != b.start) return a.start > b.start;
    return a.time > b.time;
  });
  return jobs;
}

// Deletes from the oldest end until both the count and the byte limit hold. The spared job still
// counts towards both: if it is the oldest and the count is one too high, the next oldest goes
// instead.
void HistoryStore::prune_locked(std::string_view spared) const {
  const auto jobs = stored();
  std::size_t count = jobs.size();
  std::uint64_t total = 0;
  for (const auto& j : jobs) total += j.size;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    if (count <= kMaxJobs && total <= kMaxBytes) break;
    if (it->id == spared) continue;
    delete_files(it->id);
    --count;
    total = total > it->size ? total - it->size : 0;
  }
}

std::expected<void, std::string> HistoryStore::save(const JobData& job) {
  if (!valid_job_id(job.job_id)) {
    return std::unexpected(orv_i18n::Msg("be.api.batchHistory.invalidJobId").render());
  }
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected(orv_i18n::param_text(ec));
  Json file = Json::object();
  file["version"] = 1;
  file["job"] = job.to_json();
  const auto mode = orv_core::fsjson::kPrivate;
  if (auto w = orv_core::fsjson::write_bytes_atomic(job_file(job.job_id), compact(file), mode); !w) {
    return std::unexpected(std::string(w.error().display()));
  }
  // If this write fails, the record stays on disk without its meta and save reports the error;
  // list() can rebuild the meta from the record.
  if (auto w = orv_core::fsjson::write_bytes_atomic(meta_file(job.job_id), compact(list_entry(job).to_json()), mode);
      !w) {
    return std::unexpected(std::string(w.error().display()));
  }
  // Pruning comes last so that the new files are counted; the job just saved is spared even if its
  // start time is the oldest.
  prune_locked(job.job_id);
  return {};
}

std::optional<JobData> HistoryStore::get(std::string_view job_id) const {
  if (!valid_job_id(job_id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return read_job(job_id);
}

// Rows come from the meta files, newest first. Where one is unreadable the full record is read
// instead, and a job with neither readable is left out.
std::vector<ListEntry> HistoryStore::list() const {
  std::lock_guard lock(mutex_);
  std::vector<ListEntry> out;
  for (const auto& s : stored()) {
    if (auto meta = read_meta(s.id)) {
      out.push_back(std::move(*meta));
      continue;
    }
    const auto job = read_job(s.id);
    if (!job) continue;
    ListEntry e = list_entry(*job);
    // A lost meta file is written again so that the next listing is cheap.
    (void)orv_core::fsjson::write_bytes_atomic(meta_file(s.id), compact(e.to_json()), orv_core::fsjson::kPrivate);
    out.push_back(std::move(e));
  }
  return out;
}

// Without an id, removes every stored job. The result names the jobs whose record was there
// beforehand; an invalid or unknown id gives an empty list.
std::vector<std::string> HistoryStore::remove(std::optional<std::string_view> job_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> removed;
  if (!job_id) {
    for (const auto& s : stored()) {
      delete_files(s.id);
      removed.push_back(s.id);
    }
    return removed;
  }
  if (!valid_job_id(*job_id)) return removed;
  std::error_code ec;
  const bool existed = fs::exists(job_file(*job_id), ec);
  delete_files(*job_id);
  if (existed) removed.emplace_back(*job_id);
  return removed;
}

}  // namespace orv_api::batch_history
