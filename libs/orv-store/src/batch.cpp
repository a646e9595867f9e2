// Many catalogue changes in memory and one write: the batch and the look-ups
// that keep its saves from scanning the whole catalogue each time.
#include "orv_store/servers/store.hpp"
#include "record.hpp"

namespace orv_store::servers {
namespace {

using record::member;

// The parent that `same_ref(record, "groupId", ...)` matches: none at all when
// the member is absent or neither null nor a text.
std::optional<std::optional<std::string>> parent_of(const Json& rec) {
  const Json* ref = member(rec, "groupId");
  if (!ref) return std::nullopt;
  if (ref->is_null()) return std::optional<std::string>();
  if (ref->is_string()) return std::optional<std::string>(ref->get<std::string>());
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> ServerStore::server_position(const Json& id) const {
  if (index_ && id.is_string()) {
    index_servers();
    auto hit = index_->servers.find(id.get_ref<const std::string&>());
    if (hit == index_->servers.end()) return std::nullopt;
    return hit->second;
  }
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    const Json* stored_id = member(servers_[i].json(), "id");
    if (stored_id && orv_core::json::same(*stored_id, id)) return i;
  }
  return std::nullopt;
}

void ServerStore::index_servers() const {
  if (!index_->stale) return;
  index_->servers.clear();
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (const std::string* id = record::text_member(servers_[i].json(), "id")) {
      index_->servers.emplace(*id, i);
    }
  }
  index_->stale = false;
}

void ServerStore::note_server(const Json* previous, const Json& next, std::size_t position) {
  auto& largest = index_->largest;
  if (previous) {
    // The record that held its parent's largest order may be moving away or
    // down: that parent is counted again when next asked.
    if (auto parent = parent_of(*previous)) {
      auto known = largest.find(*parent);
      if (known != largest.end() && known->second && *known->second == order_of(*previous)) {
        largest.erase(known);
      }
    }
  } else if (const std::string* id = record::text_member(next, "id"); id && !index_->stale) {
    index_->servers.emplace(*id, position);
  }
  if (auto parent = parent_of(next)) {
    auto known = largest.find(*parent);
    if (known != largest.end()) {
      const double order = order_of(next);
      if (!known->second || order > *known->second) known->second = order;
    }
  }
}

ServerStore::Batch::Batch(ServerStore& store) : store_(store), before_(store.state()) {
  store_.index_ = &index_;
}

ServerStore::Batch::~Batch() {
  if (!done_) {
    store_.groups_ = std::move(before_.groups);
    store_.servers_ = std::move(before_.servers);
  }
  store_.index_ = nullptr;
}

std::expected<void, error::Error> ServerStore::Batch::save_server(const Json& record) {
  return store_.put_server(record);
}

std::expected<void, error::Error> ServerStore::Batch::save_group(const Json& record) {
  return store_.put_group(record);
}

std::vector<std::string> ServerStore::Batch::delete_server(std::string_view id) {
  return store_.drop_server(id);
}

void ServerStore::Batch::delete_group(std::string_view id) { (void)store_.drop_group(id); }

std::expected<ServerTree, error::Error> ServerStore::Batch::commit() {
  done_ = true;
  store_.index_ = nullptr;
  return store_.commit_or_restore(std::move(before_));
}

}  // namespace orv_store::servers
