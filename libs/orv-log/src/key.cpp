/*
 * Makes, stores and hands out the keys that seal the log chain. The current and pending keys share
 * one sealed file, the retired ones have another, and both are read on first use into state_,
 * under mutex_. A key made by rotate waits as pending until promote makes it current and moves the
 * former one to the retired list, where find still reaches it. Changes are made on a copy of the
 * state, saved, and only then put in state_, so a failed save leaves memory as it was.
 */
#include "orv_log/key.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "orv_core/fsjson.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_log/dayfile.hpp"
#include "hexbytes.hpp"

namespace orv_log::key {
namespace {

using orv_core::Json;
using secret::WipedBytes;

std::string msg(std::string_view key) { return orv_i18n::Msg(key).render(); }

template <class T>
std::string msg(std::string_view key, std::string_view name, const T& value) {
  return orv_i18n::Msg(key).arg(name, value).render();
}

std::expected<LogKey, std::string> make_key() {
  WipedBytes bytes(kKeyBytes);
  // RAND_bytes returns 1 on success; with another result the buffer must not become a key.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(msg("be.log.key.randomFailed"));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  LogKey k;
  // The id is derived from the key: the first 8 bytes of its SHA-256, so 16 hex characters. It can
  // be written into log lines without giving the key.
  k.id = orv_core::hex::encode(std::span<const std::uint8_t>(digest, 8));
  k.key = std::move(bytes);
  k.created = dayfile::rfc3339_local(dayfile::Clock::now());
  return k;
}

// Appends one key as a JSON object; the caller wipes the text.
void write_key(std::string& out, const LogKey& k) {
  out += "{\"id\":";
  orv_core::jsjson::write_str(out, k.id);
  // Hex digits need no escaping, so the key goes straight between quotes instead of through
  // write_str.
  out += ",\"key\":\"";
  out += orv_core::hex::encode(k.key.span());
  out += "\",\"created\":";
  orv_core::jsjson::write_str(out, k.created);
  out += "}";
}

// The key strings of a parsed document are wiped before it is released.
void wipe_keys(Json& value) {
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      // Matches by member name at any depth, so it covers both the single "current" object and the
      // entries of a "keys" array. A "key" that isn't a string is searched like other members.
      if (name == "key" && member.is_string()) {
        secret::wipe(member.get_ref<std::string&>());
      } else {
        wipe_keys(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& member : value) wipe_keys(member);
  }
}

// Declare it after the document it refers to: locals are destroyed in reverse order, so the wipe
// then runs while the document still exists, on early returns too.
struct WipeOnExit {
  Json& value;
  ~WipeOnExit() { wipe_keys(value); }
};

// Needs a string id and a hex key of exactly kKeyBytes bytes, or gives nothing. A missing
// "created" is accepted and leaves that field at its default. The result holds its own copies, so
// it outlives the wiping of the document.
std::optional<LogKey> read_key(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto key = value.find("key");
  auto created = value.find("created");
  if (id == value.end() || !id->is_string() || key == value.end() || !key->is_string()) return std::nullopt;
  auto bytes = hexbytes::decode(key->get_ref<const std::string&>());
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  LogKey k;
  k.id = id->get<std::string>();
  k.key = std::move(*bytes);
  if (created != value.end() && created->is_string()) k.created = created->get<std::string>();
  return k;
}

}  // namespace

LogKeyStore::LogKeyStore(std::filesystem::path data_dir, std::shared_ptr<const secret::Sealer> sealer,
                         LogKeyOptions options)
    : current_path_(data_dir / options.current_file),
      retired_path_(data_dir / options.retired_file),
      sealer_(std::move(sealer)) {}

// Call with mutex_ held. After one success it returns at once; after a failure loaded_ stays false
// and the next call reads the files again.
std::expected<void, std::string> LogKeyStore::load_locked() {
  if (loaded_) return {};
  State state;
  for (const auto* path : {&current_path_, &retired_path_}) {
    auto blob = orv_core::fsjson::read_bytes(*path);
    if (!blob) {
      // A missing file isn't an error: on a first run both are absent, and the load succeeds with
      // an empty state without asking the sealer.
      if (blob.error().is_not_found()) continue;
      return std::unexpected(msg("be.log.key.readFailed", "error", blob.error().display()));
    }
    if (!sealer_ || !sealer_->is_available()) return std::unexpected(msg("be.log.key.storeUnavailable"));
    auto plain = sealer_->open(std::span(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()));
    if (!plain) return std::unexpected(msg("be.log.key.openFailed", "error", plain.error()));
    auto doc = orv_core::json::parse(plain->view());
    if (!doc || !doc->is_object()) return std::unexpected(msg("be.log.key.damaged"));
    WipeOnExit guard{*doc};
    // The loop runs over the addresses of the two path members, so comparing pointers tells which
    // file is being read.
    if (path == &current_path_) {
      auto cur = doc->find("current");
      if (cur == doc->end() || !(state.current = read_key(*cur))) {
        return std::unexpected(msg("be.log.key.damaged"));
      }
      if (auto pend = doc->find("pending"); pend != doc->end() && !pend->is_null()) {
        state.pending = read_key(*pend);
      }
    } else if (auto keys = doc->find("keys"); keys != doc->end() && keys->is_array()) {
      for (const auto& k : *keys) {
        if (auto rk = read_key(k)) state.retired.push_back(std::move(*rk));
      }
    }
  }
  // Reached only when both files are done, so a failure in the second never leaves half a state
  // behind.
  state_ = std::move(state);
  loaded_ = true;
  return {};
}

// Call with mutex_ held and with state.current set, since it is dereferenced below. It writes the
// state passed in and leaves state_ to the caller.
std::expected<void, std::string> LogKeyStore::save_locked(const State& state) {
  if (!sealer_ || !sealer_->is_available()) return std::unexpected(msg("be.log.key.storeUnavailable"));
  auto store = [&](const std::filesystem::path& path, std::string& plain) -> std::expected<void, std::string> {
    auto blob = sealer_->seal(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    // Wiped before the result is checked, so the plain text is cleared whether or not sealing
    // worked.
    secret::wipe(plain);
    if (!blob) return std::unexpected(msg("be.log.key.sealFailed", "error", blob.error()));
    auto written = orv_core::fsjson::write_bytes_atomic(
        path, std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()),
        orv_core::fsjson::kPrivate);
    if (!written) return std::unexpected(msg("be.log.key.writeFailed", "error", written.error().display()));
    return {};
  };
  // Former keys first: a crash between the two writes then loses no key.
  std::string retired = "{\"version\":1,\"keys\":[";
  for (std::size_t i = 0; i < state.retired.size(); ++i) {
    if (i > 0) retired += ",";
    write_key(retired, state.retired[i]);
  }
  retired += "]}";
  if (auto r = store(retired_path_, retired); !r) return r;
  std::string current = "{\"version\":1,\"current\":";
  write_key(current, *state.current);
  if (state.pending) {
    current += ",\"pending\":";
    write_key(current, *state.pending);
  }
  current += "}";
  return store(current_path_, current);
}

// Returns a copy of the current key, making and saving the first one when there is none. A key
// that can't be saved is not handed out, as lines sealed with it couldn't be checked after a
// restart.
std::expected<LogKey, std::string> LogKeyStore::current() {
  std::lock_guard lock(mutex_);
  if (auto r = load_locked(); !r) return std::unexpected(r.error());
  if (state_.current) return *state_.current;
  auto made = make_key();
  if (!made) return made;
  State next = state_;
  next.current = *made;
  if (auto r = save_locked(next); !r) return std::unexpected(r.error());
  state_ = std::move(next);
  return *state_.current;
}

std::optional<LogKey> LogKeyStore::pending() {
  std::lock_guard lock(mutex_);
  // A failed load looks the same to the caller as having no pending key.
  if (!load_locked()) return std::nullopt;
  return state_.pending;
}

std::expected<void, std::string> LogKeyStore::promote(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto r = load_locked(); !r) return r;
  // Only the id now pending is accepted, so repeating a successful promotion gives this error
  // instead of retiring the new key.
  if (!state_.pending || state_.pending->id != id) return std::unexpected(msg("be.log.key.noPending"));
  State next = state_;
  if (next.current) next.retired.push_back(*next.current);
  next.current = std::move(next.pending);
  // A moved-from optional still holds a value; without the reset the emptied key would be saved as
  // pending.
  next.pending.reset();
  if (auto r = save_locked(next); !r) return r;
  state_ = std::move(next);
  return {};
}

std::optional<LogKey> LogKeyStore::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!load_locked()) return std::nullopt;
  if (state_.current && state_.current->id == id) return state_.current;
  if (state_.pending && state_.pending->id == id) return state_.pending;
  for (const auto& k : state_.retired) {
    if (k.id == id) return k;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> LogKeyStore::rotate() {
  std::lock_guard lock(mutex_);
  if (auto r = load_locked(); !r) return std::unexpected(r.error());
  // Repeated calls before a promotion return the same id and make no further key.
  if (state_.pending) return state_.pending->id;
  auto made = make_key();
  if (!made) return std::unexpected(made.error());
  State next = state_;
  // With no key yet, the new key simply becomes the first one.
  (next.current ? next.pending : next.current) = *made;
  if (auto r = save_locked(next); !r) return std::unexpected(r.error());
  state_ = std::move(next);
  return made->id;
}

types::LogKeyInfo LogKeyStore::info() {
  std::lock_guard lock(mutex_);
  types::LogKeyInfo out;
  out.available = sealer_ && sealer_->is_available();
  // When the load fails, only the available flag has been filled in.
  if (!load_locked()) return out;
  if (state_.current) {
    out.id = state_.current->id;
    out.created = state_.current->created;
  }
  if (state_.pending) out.pending = state_.pending->id;
  out.retired = state_.retired.size();
  return out;
}

std::optional<std::string> LogKeyStore::export_file_name() {
  std::lock_guard lock(mutex_);
  if (!load_locked() || !state_.current) return std::nullopt;
  return "varnhelm-log-key-" + state_.current->id + ".json";
}

std::expected<void, LogKeyStore::ExportError> LogKeyStore::export_to(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (auto r = load_locked(); !r) return std::unexpected(ExportError{false, r.error()});
  // The flag is true just for this case, no key to export; load and write failures carry false.
  if (!state_.current) return std::unexpected(ExportError{true, msg("be.log.key.none")});
  // Built as a value so that it is written indented like every exported
  // document; the key texts are wiped once the file is out.
  Json doc = Json::object();
  doc["format"] = "varnhelm-log-keys";
  doc["version"] = 1;
  doc["current"] = state_.current->id;
  doc["pending"] = state_.pending ? Json(state_.pending->id) : Json(nullptr);
  Json keys = Json::array();
  auto add = [&](const LogKey& k, std::string_view role) {
    Json e = Json::object();
    e["id"] = k.id;
    e["role"] = role;
    e["created"] = k.created;
    // The export holds the keys as plain hex, not sealed, which is why the document and its text
    // are both wiped.
    e["key"] = orv_core::hex::encode(k.key.span());
    keys.push_back(std::move(e));
  };
  add(*state_.current, "current");
  if (state_.pending) add(*state_.pending, "pending");
  for (const auto& k : state_.retired) add(k, "retired");
  doc["keys"] = std::move(keys);
  WipeOnExit guard{doc};
  std::string text = orv_core::jsjson::to_js_value_string(doc);
  auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate);
  secret::wipe(text);
  if (!written) return std::unexpected(ExportError{false, written.error().display()});
  return {};
}

}  // namespace orv_log::key
