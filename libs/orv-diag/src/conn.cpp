/*
 * Keeps the latest connection failures of the process and stores them as a JSON file in the
 * diagnostics folder. record() cleans a failure and appends it to the list in memory; attach()
 * puts the records of an earlier file in front; save() writes the list out when something was
 * recorded since the last successful save. New and loaded records pass through the same redaction
 * and length limits. mu_ guards the list, the folder and the change marks, and write_mu_, taken
 * before mu_, lets one save run at a time.
 */
#include "orv_diag/conn.hpp"

#include <ctime>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "orv_core/fsjson.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/redact.hpp"

namespace orv_diag::conn {
namespace {

using orv_core::Json;

constexpr std::string_view kEllipsis = "\u2026";

// The local time now: "2025-03-07T14:05:09.042+09:00".
std::string local_now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // tm_gmtoff is in seconds east of UTC. An offset of -12600 gives -210 minutes, so the sign is
  // printed apart and 210 splits into 03 and 30.
  const long offset_min = local.tm_gmtoff / 60;
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     ts.tv_nsec / 1'000'000, offset_min < 0 ? '-' : '+', abs_min / 60,
                     abs_min % 60);
}

// Keeps the first `max` code points and appends the ellipsis when more follow.
void cut(std::string& text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted, so the cut falls on
    // the start of a code point. With max 2, "aéb" is cut at byte 3, before the b, and keeps its é
    // whole. A text cut before has max + 1 code points; cutting it again replaces the ellipsis
    // with itself, so loaded texts do not shrink.
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) continue;
    if (chars == max) {
      text.resize(i);
      text.append(kEllipsis);
      return;
    }
    ++chars;
  }
}

// Redacted whole, then cut, then redacted again: cutting alone could leave
// the head of a secret that the rules no longer recognise.
void bound_text(std::string& text) {
  text = redact::secrets(text);
  cut(text, kMaxTextChars);
  text = redact::secrets(text);
}

void bound_offers(std::vector<std::string>& names) {
  if (names.size() > kMaxOffers) names.resize(kMaxOffers);
  for (auto& name : names) cut(name, kMaxOfferChars);
}

Json offers_json(const Offers& o) {
  Json j = Json::object();
  j["client"] = o.client;
  j["server"] = o.server;
  return j;
}

Json failure_json(const Failure& f) {
  Json algorithms = Json::object();
  algorithms["kex"] = offers_json(f.algorithms.kex);
  algorithms["hostKey"] = offers_json(f.algorithms.hostKey);
  algorithms["cipher"] = offers_json(f.algorithms.cipher);
  algorithms["mac"] = offers_json(f.algorithms.mac);
  Json j = Json::object();
  j["at"] = f.at;
  j["protocol"] = f.protocol;
  j["stage"] = f.stage;
  j["code"] = f.code;
  j["reason"] = f.reason;
  j["host"] = f.host;
  j["port"] = f.port;
  j["user"] = f.user;
  j["algorithms"] = std::move(algorithms);
  j["serverBanner"] = f.serverBanner;
  j["tookMs"] = f.tookMs;
  j["via"] = f.via;
  return j;
}

// Readers of one member: a missing key keeps the default, a present key of
// the wrong type fails the whole file.
bool read_text(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_list(const Json& obj, const char* key, std::vector<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& item : *it) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_offers(const Json& obj, const char* key, Offers& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  return it->is_object() && read_list(*it, "client", out.client) &&
         read_list(*it, "server", out.server);
}

bool read_u64(const Json& obj, const char* key, std::uint64_t max, std::uint64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  // A negative number or a fraction is not unsigned and fails the file as a wrong type does; so
  // does a value above `max`.
  if (!it->is_number_unsigned()) return false;
  const auto value = it->get<std::uint64_t>();
  if (value > max) return false;
  out = value;
  return true;
}

// Stops at the first member that does not fit, so `f` may be half filled when this returns false
// and the caller must drop it. Keys it does not know are ignored.
bool read_failure(const Json& j, Failure& f) {
  if (!j.is_object()) return false;
  std::uint64_t port = 0;
  const auto algorithms = j.find("algorithms");
  const bool algorithms_ok =
      algorithms == j.end() ||
      (algorithms->is_object() && read_offers(*algorithms, "kex", f.algorithms.kex) &&
       read_offers(*algorithms, "hostKey", f.algorithms.hostKey) &&
       read_offers(*algorithms, "cipher", f.algorithms.cipher) &&
       read_offers(*algorithms, "mac", f.algorithms.mac));
  const bool ok = algorithms_ok && read_text(j, "at", f.at) &&
                  read_text(j, "protocol", f.protocol) && read_text(j, "stage", f.stage) &&
                  read_text(j, "code", f.code) && read_text(j, "reason", f.reason) &&
                  read_text(j, "host", f.host) && read_u64(j, "port", 65535, port) &&
                  read_text(j, "user", f.user) && read_text(j, "serverBanner", f.serverBanner) &&
                  read_u64(j, "tookMs", UINT64_MAX, f.tookMs) && read_text(j, "via", f.via);
  // read_u64() has capped the value at 65535, so the cast loses nothing; without a "port" key it
  // is 0.
  f.port = static_cast<std::uint16_t>(port);
  return ok;
}

// A file that is missing, unreadable or not valid UTF-8 counts as one without records, so attach()
// goes on with what memory holds.
std::vector<Failure> load_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !orv_core::utf8::is_valid(text)) return {};
  return parse_file_text(text);
}

// The oldest records stand at the front: a list that is 3 too long loses its first 3.
void keep_newest(std::vector<Failure>& list) {
  if (list.size() > kMaxRecords) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxRecords));
  }
}

}  // namespace

Failure clean(Failure f) {
  if (f.at.empty()) f.at = local_now_rfc3339();
  bound_text(f.reason);
  bound_text(f.serverBanner);
  bound_text(f.via);
  for (Offers* o : {&f.algorithms.kex, &f.algorithms.hostKey, &f.algorithms.cipher,
                    &f.algorithms.mac}) {
    bound_offers(o->client);
    bound_offers(o->server);
  }
  return f;
}

std::string to_file_text(const std::vector<Failure>& records) {
  Json list = Json::array();
  for (const auto& f : records) list.push_back(failure_json(f));
  return orv_core::jsjson::to_js_value_string(list);
}

// All or nothing: one bad record makes the whole text give an empty list, the same result as an
// empty array.
std::vector<Failure> parse_file_text(std::string_view text) {
  auto parsed = orv_core::json::parse_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Failure> out;
  out.reserve(parsed->size());
  for (const auto& item : *parsed) {
    Failure f;
    if (!read_failure(item, f)) return {};
    out.push_back(std::move(f));
  }
  return out;
}

void Records::record(Failure f) {
  // Cleaning runs before the lock is taken, so other threads do not wait for the redaction.
  Failure kept = clean(std::move(f));
  std::lock_guard lock(mu_);
  list_.push_back(std::move(kept));
  keep_newest(list_);
  ++generation_;
  changed_ = true;
}

void Records::attach(const std::filesystem::path& dir) {
  std::vector<Failure> loaded = load_file(dir / kFileName);
  for (auto& f : loaded) f = clean(std::move(f));
  std::lock_guard lock(mu_);
  dir_ = dir;
  // What was recorded before the folder was known counts as newer than the file, so it goes behind
  // the loaded records and keep_newest() trims those first. changed_ is left as it is: a loaded
  // list alone is no reason to write.
  loaded.insert(loaded.end(), std::make_move_iterator(list_.begin()),
                std::make_move_iterator(list_.end()));
  list_ = std::move(loaded);
  keep_newest(list_);
}

void Records::save() {
  // Held from the check to the end of the write: two saves never write at
  // the same time, and the second finds nothing left to write.
  std::lock_guard write_lock(write_mu_);
  std::string text;
  std::filesystem::path file;
  std::uint64_t generation = 0;
  {
    // Text, path and generation are taken together under mu_, which is then released so that
    // record() is not held up by the disk.
    std::lock_guard lock(mu_);
    if (!dir_ || !changed_) return;
    text = to_file_text(list_);
    file = *dir_ / kFileName;
    generation = generation_;
  }
  // After a failed write changed_ stays true and the next save tries again.
  if (!orv_core::fsjson::write_bytes_atomic(file, text, orv_core::fsjson::kPrivate)) return;
  std::lock_guard lock(mu_);
  // A record that arrived during the write keeps the mark for the next save.
  if (generation_ == generation) changed_ = false;
}

std::vector<Failure> Records::snapshot() const {
  std::lock_guard lock(mu_);
  return list_;
}

std::optional<std::filesystem::path> Records::dir() const {
  std::lock_guard lock(mu_);
  return dir_;
}

Records& records() {
  // Never destroyed: producers on other threads may still record during exit.
  static Records* shared = new Records();
  return *shared;
}

void record(Failure f) { records().record(std::move(f)); }
void attach(const std::filesystem::path& dir) { records().attach(dir); }
void save() { records().save(); }

}  // namespace orv_diag::conn
