/*
 * Keeps sealed provider keys in a JSON file, with an entry naming its profile and kind. Nothing is
 * cached: each call reads the file again, and a change writes the whole document back. Plain
 * readers see an empty list when the file is missing, damaged or unreadable, while writers go
 * through load_for_write, which stops on a failed read and moves a damaged file aside. No lock is
 * taken here, so callers must keep writers apart, as set_key and clear_key do with profile_mu.
 */
#include "orv_api/ai/keys.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <span>
#include <system_error>

#include "orv_vault/vault.hpp"

namespace orv_api::ai::keys {

namespace {

// These names are stored in the file and are part of the sealing label, so renaming one would cut
// off the keys already saved under it.
constexpr std::array<std::string_view, 5> kKinds = {"apiKey", "awsAccessKey", "awsSecretKey", "awsSessionToken",
                                                     "proxyPassword"};
// Never to change once keys are stored: a key sealed under one label does not
// open under another.
constexpr std::string_view kLabel = "aikey1:";

const std::string* text_member(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// "version" 1 and an array "keys", each in its place or added at the end.
Json normalised(Json doc) {
  if (!doc.is_object()) doc = Json::object();
  // Other members of the document stay as they are. A null document becomes one with version 1 and
  // an empty "keys".
  doc["version"] = 1;
  auto it = doc.find("keys");
  if (it == doc.end() || !it->is_array()) doc["keys"] = Json::array();
  return doc;
}

// Missing and Corrupt both come with an empty document; load_for_write needs the difference,
// because only a corrupt file is moved aside.
enum class Read { Ok, Missing, Corrupt, Failed };

// error means something only when how is Failed.
struct Loaded {
  Read how = Read::Ok;
  Json doc;
  IoError error{orv_core::jsonio::Kind::Other, {}, {}};
};

Loaded load(const std::filesystem::path& path) {
  auto read = orv_core::jsonio::read_json(path);
  if (!read) {
    if (read.error().kind == orv_core::jsonio::Kind::InvalidData) return {Read::Corrupt, normalised(Json()), {}};
    if (read.error().kind == orv_core::jsonio::Kind::NotFound) return {Read::Missing, normalised(Json()), {}};
    return {Read::Failed, normalised(Json()), read.error()};
  }
  // A read that succeeds without a value counts as a missing file.
  if (!*read) return {Read::Missing, normalised(Json()), {}};
  // Valid JSON of another type, such as a bare array, is treated like text that doesn't parse.
  if (!(**read).is_object()) return {Read::Corrupt, normalised(Json()), {}};
  return {Read::Ok, normalised(std::move(**read)), {}};
}

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::expected<void, IoError> write(const std::filesystem::path& path, const Json& doc) {
  // Mode 0600: only the owner may read or write the file.
  return orv_core::jsonio::write_json(path, doc, 0600);
}

}  // namespace

bool valid_kind(std::string_view kind) {
  for (auto k : kKinds) {
    if (k == kind) return true;
  }
  return false;
}

// Profile "p1" and kind "apiKey" give "aikey1:p1:apiKey". Sealing and opening must both use this
// text.
std::string aad(std::string_view profile_id, std::string_view kind) {
  std::string out(kLabel);
  out.append(profile_id).append(":").append(kind);
  return out;
}

Json KeyFile::read() const { return load(path_).doc; }

std::size_t KeyFile::count() const { return read()["keys"].size(); }

// The first matching entry decides: if its "secret" isn't text, later entries aren't tried.
std::optional<std::string> KeyFile::sealed(std::string_view profile_id, std::string_view kind) const {
  const Json doc = read();
  for (const Json& entry : doc["keys"]) {
    if (!matches(entry, profile_id, kind)) continue;
    if (const auto* secret = text_member(entry, "secret")) return *secret;
    return std::nullopt;
  }
  return std::nullopt;
}

Json KeyFile::status(std::string_view profile_id) const {
  Json out = Json::object();
  const Json doc = read();
  for (const Json& entry : doc["keys"]) {
    const auto* id = text_member(entry, "profileId");
    const auto* kind = text_member(entry, "kind");
    // Entries with a kind outside kKinds are left out of the status, though they stay in the file.
    if (id && kind && *id == profile_id && valid_kind(*kind)) out[*kind] = true;
  }
  return out;
}

// Without a kind, every entry of the profile matches; remove uses this to clear a whole profile.
bool KeyFile::matches(const Json& entry, std::string_view profile_id, std::optional<std::string_view> kind) {
  const auto* id = text_member(entry, "profileId");
  if (!id || *id != profile_id) return false;
  if (!kind) return true;
  const auto* k = text_member(entry, "kind");
  return k && *k == *kind;
}

// Gives a document that may be changed and written back. A failed read is an error here, since
// carrying on with the empty document would overwrite keys that are still in the file.
std::expected<Json, IoError> KeyFile::load_for_write() const {
  Loaded loaded = load(path_);
  if (loaded.how == Read::Failed) return std::unexpected(std::move(loaded.error));
  if (loaded.how == Read::Corrupt) {
    // Kept for whoever wants to look at it; it may hold sealed keys.
    std::filesystem::path aside = path_;
    aside += ".corrupt-" + std::to_string(wall_ms());
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    // If the damaged file can't be moved, the caller gets an error and writes nothing over it.
    if (ec) return std::unexpected(IoError{orv_core::jsonio::Kind::Os, ec, ec.message()});
    ::chmod(aside.c_str(), 0600);
  }
  return std::move(loaded.doc);
}

// Builds a new list without the old entry for this profile and kind, then adds the fresh one at
// the end.
std::expected<void, IoError> KeyFile::put(std::string_view profile_id, std::string_view kind, std::string_view sealed,
                                          std::int64_t now_ms, const std::set<std::string>& live) const {
  auto doc = load_for_write();
  if (!doc) return std::unexpected(std::move(doc.error()));
  Json kept = Json::array();
  Json created = now_ms;
  bool found = false;
  for (Json& entry : (*doc)["keys"]) {
    const auto* id = text_member(entry, "profileId");
    // With live holding a and b, a put for a drops the entries of c, and those with no profile id.
    if (!id || (*id != profile_id && !live.contains(*id))) continue;
    if (matches(entry, profile_id, kind)) {
      // Only the first match hands on its creation time. Further matches are left out too, so
      // duplicates shrink to the one fresh entry.
      if (!found) {
        found = true;
        if (auto it = entry.find("createdAt"); it != entry.end()) created = *it;
      }
      continue;
    }
    kept.push_back(std::move(entry));
  }
  Json fresh = Json::object();
  fresh["profileId"] = std::string(profile_id);
  fresh["kind"] = std::string(kind);
  fresh["secret"] = std::string(sealed);
  fresh["createdAt"] = std::move(created);
  fresh["updatedAt"] = now_ms;
  kept.push_back(std::move(fresh));
  (*doc)["keys"] = std::move(kept);
  return write(path_, *doc);
}

std::expected<bool, IoError> KeyFile::remove(std::string_view profile_id,
                                             std::optional<std::string_view> kind) const {
  auto doc = load_for_write();
  if (!doc) return std::unexpected(std::move(doc.error()));
  Json& list = (*doc)["keys"];
  Json kept = Json::array();
  for (Json& entry : list) {
    if (!matches(entry, profile_id, kind)) kept.push_back(std::move(entry));
  }
  // Moved-from entries still count in list.size(), so equal sizes mean nothing matched, and the
  // file isn't written.
  if (kept.size() == list.size()) return false;
  list = std::move(kept);
  if (auto written = write(path_, *doc); !written) return std::unexpected(std::move(written.error()));
  return true;
}

// Errors are ignored, and a file that isn't there is no error.
void KeyFile::erase() const {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

// Opens each key and seals it again under the same label, all in memory, with one write at the
// end. An early false therefore leaves the listed keys on disk as they were.
bool KeyFile::reseal(const orv_vault::vault::Vault& vault) const {
  auto doc = load_for_write();
  if (!doc) return false;
  bool changed = false;
  for (Json& entry : (*doc)["keys"]) {
    const auto* id = text_member(entry, "profileId");
    const auto* kind = text_member(entry, "kind");
    const auto* secret = text_member(entry, "secret");
    if (!id || !kind || !secret || id->empty() || kind->empty()) continue;
    const std::string data = aad(*id, *kind);
    auto opened = vault.open_aux(data, *secret);
    if (!opened) {
      const auto k = opened.error().kind();
      // With the vault locked no entry could be opened, so the whole run stops rather than
      // skipping them one by one.
      if (k == orv_vault::error::Kind::Locked || k == orv_vault::error::Kind::MasterRequired) return false;
      continue;  // left as it is: it opens under no key the vault has
    }
    // A view into opened, which has to stay alive until the text is sealed.
    const auto text = opened->view();
    auto sealed = vault.seal_aux(
        data, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!sealed) return false;
    entry["secret"] = std::move(*sealed);
    changed = true;
  }
  if (!changed) return true;
  return write(path_, *doc).has_value();
}

}  // namespace orv_api::ai::keys
