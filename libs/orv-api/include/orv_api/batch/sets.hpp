// Saved batch target sets in "batch.json": named lists of server ids with the
// picker's filter. Every operation re-reads the file and writes it back whole
// under one lock; the batch channels and the backups share the one store.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv_api/error.hpp"
#include "orv_core/json.hpp"

namespace orv_api::batch {

inline constexpr std::size_t kMaxSets = 500;
inline constexpr std::size_t kMaxSetNameChars = 100;
inline constexpr std::size_t kMaxFilterChars = 500;

struct TargetSet {
  std::string id;
  std::string name;
  std::vector<std::string> server_ids;
  std::optional<std::string> filter;

  // {"id", "name", "serverIds", "filter"?}
  orv_core::Json to_json() const;
  // An object or an array of two to four values; nothing when unreadable.
  static std::optional<TargetSet> from_json(const orv_core::Json& value);
  bool operator==(const TargetSet&) const = default;
};

orv_core::Json sets_json(const std::vector<TargetSet>& sets);

class SetsStore {
 public:
  explicit SetsStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::expected<std::vector<TargetSet>, ApiError> list() const;
  // Replaces the set with the same id in place, or adds a new one (a fresh
  // id when the given one is blank).
  std::expected<std::vector<TargetSet>, ApiError> save(const TargetSet& set);
  std::expected<std::vector<TargetSet>, ApiError> remove(const std::string& id);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::expected<std::vector<TargetSet>, ApiError> read() const;
  std::expected<void, ApiError> write(const std::vector<TargetSet>& sets) const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace orv_api::batch
