#include "orv_api/batch/sets.hpp"

#include <algorithm>
#include <set>

#include "../core/uuid.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "record.hpp"

namespace orv_api::batch {

namespace {

using orv_core::Json;
namespace utf8 = orv_core::utf8;

std::vector<std::string> distinct_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!id.empty() && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

ApiError invalid_file() { return ApiError::failed(orv_i18n::Msg("be.api.batch.batchFileInvalid").render()); }

}  // namespace

Json TargetSet::to_json() const {
  Json o = Json::object();
  o["id"] = id;
  o["name"] = name;
  o["serverIds"] = server_ids;
  if (filter) o["filter"] = *filter;
  return o;
}

std::optional<TargetSet> TargetSet::from_json(const Json& value) {
  if (!record::shaped(value, 4) || (value.is_array() && value.size() < 2)) return std::nullopt;
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  TargetSet s;
  if (const Json* v = at(0, "id")) {
    if (!v->is_string()) return std::nullopt;
    s.id = v->get<std::string>();
  }
  const Json* name = at(1, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  s.name = name->get<std::string>();
  if (const Json* v = at(2, "serverIds")) {
    if (!v->is_array()) return std::nullopt;
    for (const auto& id : *v) {
      if (!id.is_string()) return std::nullopt;
      s.server_ids.push_back(id.get<std::string>());
    }
  }
  if (const Json* v = at(3, "filter"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return std::nullopt;
    s.filter = v->get<std::string>();
  }
  return s;
}

Json sets_json(const std::vector<TargetSet>& sets) {
  Json a = Json::array();
  for (const auto& s : sets) a.push_back(s.to_json());
  return a;
}

std::expected<std::vector<TargetSet>, ApiError> SetsStore::read() const {
  const auto doc = orv_core::fsjson::read_json_or(path_, Json{{"version", 1}, {"sets", Json::array()}});
  if (!doc || !doc->is_object()) return std::unexpected(invalid_file());
  const auto version = doc->find("version");
  const auto sets = doc->find("sets");
  if (version == doc->end() || sets == doc->end() || !record::whole(*version, UINT32_MAX) || !sets->is_array()) {
    return std::unexpected(invalid_file());
  }
  std::vector<TargetSet> out;
  for (const auto& s : *sets) {
    auto set = TargetSet::from_json(s);
    if (!set) return std::unexpected(invalid_file());
    out.push_back(std::move(*set));
  }
  return out;
}

std::expected<void, ApiError> SetsStore::write(const std::vector<TargetSet>& sets) const {
  const Json doc{{"version", 1}, {"sets", sets_json(sets)}};
  if (auto w = orv_core::fsjson::write_json_atomic(path_, doc, orv_core::fsjson::kPrivate); !w) {
    return std::unexpected(failed(w.error()));
  }
  return {};
}

std::expected<std::vector<TargetSet>, ApiError> SetsStore::list() const {
  std::lock_guard lock(mutex_);
  return read();
}

std::expected<std::vector<TargetSet>, ApiError> SetsStore::save(const TargetSet& given) {
  TargetSet set;
  set.name = std::string(utf8::trim_white_space(given.name));
  if (set.name.empty()) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.batch.setNameRequired").render()));
  if (utf8::count_chars(set.name) > kMaxSetNameChars) {
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.api.batch.setNameTooLong").arg("max", kMaxSetNameChars).render()));
  }
  set.server_ids = distinct_ids(given.server_ids);
  if (given.filter) {
    const std::string_view f = utf8::first_chars(utf8::trim_white_space(*given.filter), kMaxFilterChars);
    if (!f.empty()) set.filter = std::string(f);
  }

  std::lock_guard lock(mutex_);
  auto sets = read();
  if (!sets) return sets;
  set.id = utf8::trim_white_space(given.id).empty() ? detail::uuid_v4() : given.id;
  const auto same = std::find_if(sets->begin(), sets->end(), [&](const TargetSet& s) { return s.id == set.id; });
  if (same != sets->end()) {
    *same = std::move(set);
  } else if (sets->size() >= kMaxSets) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.batch.setLimit").arg("max", kMaxSets).render()));
  } else {
    sets->push_back(std::move(set));
  }
  if (auto w = write(*sets); !w) return std::unexpected(w.error());
  return sets;
}

std::expected<std::vector<TargetSet>, ApiError> SetsStore::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto sets = read();
  if (!sets) return sets;
  const auto before = sets->size();
  std::erase_if(*sets, [&](const TargetSet& s) { return s.id == id; });
  if (sets->size() == before) return sets;
  if (auto w = write(*sets); !w) return std::unexpected(w.error());
  return sets;
}

}  // namespace orv_api::batch
