// Full-text transcripts of the exchanges, one file per UTC day beside the
// audit log, each line provable against the hash its audit record carries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "orv_ai/context.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/query.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ai {

namespace {

constexpr std::int64_t kDayMs = 86400000;

// Without indentation the record stays on one line, as the .jsonl files need; invalid UTF-8 is
// replaced instead of throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// "YYYY-MM-DD": the line's time stamp names its file.
bool is_date(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The member when it is a string, else empty; never throws on odd lines.
std::string text_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A file that cannot be read or is not valid UTF-8 gives nullopt, and the search in transcript()
// then passes over the whole file.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(out).str();
  if (!orv_core::utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace

// A policy without the setting counts as off.
bool AiService::full_text_on() const { return core_->policy->ai_rules().audit_full_text.value_or(false); }

std::filesystem::path AiService::transcript_dir() const {
  if (audit_log_) return audit_log_->shared()->ai_dir();
  return core_->data_dir / "logs" / "ai";
}

// Appends one record and returns the hash of its text without the trailing newline, the same bytes
// transcript() hashes when it reads the line back. The hash comes back only after a full write and
// a successful close, so a caller never records one for a line that failed.
std::optional<std::string> AiService::write_transcript_line(const Json& line) const {
  if (!line.is_object()) return std::nullopt;
  auto ts = line.find("ts");
  if (ts == line.end() || !ts->is_string()) return std::nullopt;
  const std::string& stamp = ts->get_ref<const std::string&>();
  // The first ten characters become the file name, so the check also keeps path separators out of
  // it: "2024-05-01T10:00:00Z" goes to 2024-05-01.jsonl.
  if (stamp.size() < 10 || !is_date(std::string_view(stamp).substr(0, 10))) return std::nullopt;
  const std::string text = compact(line);
  const auto dir = transcript_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  // The transcripts hold what was sent and answered: the owner's alone.
  ::chmod(dir.c_str(), 0700);
  const auto file = dir / (stamp.substr(0, 10) + ".jsonl");
  // O_APPEND puts each write at the file's current end, and O_NOFOLLOW refuses a symbolic link in
  // the file's place. The mode given here applies only to a newly created file, hence the fchmod
  // after it for one that already exists.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, 0600);
  const std::string out = text + "\n";
  std::size_t done = 0;
  bool ok = true;
  // A write may take just part of the line, so the loop goes on from what was accepted; an
  // interrupted call is repeated.
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The close stands first in the condition so that the descriptor is closed even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return std::nullopt;
  prune_transcripts();
  return orv_ai::context::sha256_hex(text);
}

std::optional<std::string> AiService::write_agent_line(std::string_view request_id, const Json& line) const {
  auto hash = write_transcript_line(line);
  if (!hash) return std::nullopt;
  const bool sent = text_of(line, "dir") == "sent";
  std::lock_guard lock(state_->transcripts_mu);
  // A sent line starts a fresh pair with no received hash. A line of another direction only fills
  // the second half of an existing pair, so without a sent one nothing is kept in memory.
  if (sent) {
    state_->transcripts[std::string(request_id)] = {*hash, std::nullopt};
  } else if (auto it = state_->transcripts.find(std::string(request_id)); it != state_->transcripts.end()) {
    it->second.second = *hash;
  }
  return hash;
}

void AiService::prune_transcripts() const {
  auto loaded = core_->settings.load();
  // Zero days means keeping everything, and settings that fail to load delete nothing.
  if (!loaded || loaded->logging.retention_days == 0) return;
  // ISO dates sort as text in calendar order, so a plain string comparison is enough. With 30 days
  // kept on 2024-03-31 the cutoff is 2024-03-01: the file of 2024-02-29 goes, that of 2024-03-01
  // stays.
  const std::string cutoff = orv_store::jsx::iso_from_ms(
                                 orv_store::jsx::now_ms() - static_cast<std::int64_t>(loaded->logging.retention_days) * kDayMs)
                                 .substr(0, 10);
  std::error_code ec;
  std::filesystem::directory_iterator it(transcript_dir(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = orv_core::utf8::lossy(entry.path().filename().string());
    // Sixteen is ten characters of date plus six of ".jsonl"; names of another shape are left
    // alone.
    if (name.size() != 16 || !name.ends_with(".jsonl")) continue;
    if (name.substr(0, 10) < cutoff) std::filesystem::remove(entry.path(), ec);
  }
}

// Finds the exchange in the files, hashes its lines again and compares them with the recorded
// hashes. The result is null for a malformed id, an unreadable directory or a missing sent line; a
// hash mismatch still returns the texts, with "verified" false.
Json AiService::transcript(std::string_view request_id) const {
  if (!valid_request_id(request_id)) return nullptr;
  std::error_code ec;
  std::filesystem::directory_iterator it(transcript_dir(), ec);
  if (ec) return nullptr;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : it) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::optional<std::pair<Json, std::string>> sent, received;
  // Newest day first, ending after the file that holds the sent line. An answer that came after
  // midnight lies in a later file, which has been read by then.
  for (auto f = files.rbegin(); f != files.rend() && !sent; ++f) {
    auto text = read_text(*f);
    if (!text) continue;
    std::size_t start = 0;
    while (start <= text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string_view line(text->data() + start, end - start);
      start = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A cheap text search spares parsing most lines. The id may also occur inside a message, so
      // the parsed requestId is compared exactly below.
      if (line.find(request_id) == std::string_view::npos) continue;
      Json value = Json::parse(line, nullptr, false);
      if (value.is_discarded() || !value.is_object() || text_of(value, "requestId") != request_id) continue;
      const std::string dir = text_of(value, "dir");
      if (dir == "sent" && !sent) {
        // The hash covers the line as it stands in the file, not a new dump of the parsed value,
        // so any changed byte shows.
        sent.emplace(std::move(value), orv_ai::context::sha256_hex(line));
      } else if (dir == "received" && !received) {
        received.emplace(std::move(value), orv_ai::context::sha256_hex(line));
      }
    }
  }
  if (!sent) return nullptr;

  std::optional<std::string> recorded_sent, recorded_received;
  bool known = false;
  {
    std::lock_guard lock(state_->transcripts_mu);
    if (auto e = state_->transcripts.find(std::string(request_id)); e != state_->transcripts.end()) {
      known = true;
      recorded_sent = e->second.first;
      recorded_received = e->second.second;
    }
  }
  // With no entry in memory the hashes come from the audit records. The flush goes first so that
  // recent records can be found by the query.
  if (!known && audit_log_) {
    audit_log_->flush();
    orv_log::types::LogQuery query;
    query.text = std::string(request_id);
    query.limit = 10;
    for (const Json& record : orv_log::query::query_logs(audit_log_->dir(), query).events) {
      auto found = record.find("detail");
      // The query matches text, so a record that mentions the id elsewhere is dropped here.
      if (found == record.end() || text_of(*found, "requestId") != request_id) continue;
      const Json& detail = *found;
      auto hash = detail.find("transcript");
      std::optional<std::string> value =
          hash != detail.end() && hash->is_string() ? std::optional<std::string>(*hash) : std::nullopt;
      const std::string event = text_of(record, "event");
      if (event == "ai.request") recorded_sent = value;
      if (event == "ai.response") recorded_received = value;
    }
  }
  // The sent hash must match in any case. A received line, when found, needs a matching record
  // too: one without a recorded hash gives false, while an exchange with no received line is
  // judged by the sent half alone.
  const bool verified = recorded_sent && *recorded_sent == sent->second &&
                        (!received || (recorded_received && *recorded_received == received->second));
  auto member = [](const Json& line, const char* key) {
    auto m = line.find(key);
    return m != line.end() ? *m : Json(nullptr);
  };
  Json out = Json::object();
  out["requestId"] = std::string(request_id);
  out["ts"] = member(sent->first, "ts");
  out["sent"] = member(sent->first, "messages");
  out["received"] = received ? member(received->first, "text") : Json(nullptr);
  Json hashes = Json::object();
  hashes["sent"] = sent->second;
  if (received) hashes["received"] = received->second;
  out["hashes"] = std::move(hashes);
  out["verified"] = verified;
  if (received) out["status"] = member(received->first, "status");
  return out;
}

}  // namespace orv_api::ai
