#include "orv_store/portability/sources/chain.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_store/jump.hpp"

namespace orv_store::portability::sources::chain {

namespace {

// Removes "via" as the catalogue's own records do: the last member takes its
// place.
void remove_via(Json& record) {
  const auto at = record.find("via");
  if (at == record.end()) return;
  Json out = Json::object();
  const auto last = std::prev(record.end());
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (it == last && it != at) break;
    if (it == at) {
      if (last != at) out[last.key()] = std::move(last.value());
    } else {
      out[it.key()] = std::move(it.value());
    }
  }
  record = std::move(out);
}

// A chain of servers of the import that are all reached by SSH and that ends
// within the limit: what the resolver accepts. A cycle never ends, so it
// goes past the limit.
bool plainly_resolves(const Builder& builder, const servers::ServerEntry& server) {
  const servers::ServerEntry* at = &server;
  for (unsigned hops = 0;; ++hops) {
    const auto via = at->via_id();
    if (!via) return true;
    if (hops == kMaxHops) return false;
    at = builder.server(*via);
    if (!at || !at->is_ssh()) return false;
  }
}

}  // namespace

void set_via(Builder& builder, std::string_view server_id, std::string_view via_id,
             std::string_view label) {
  if (server_id == via_id) return;
  bool found = false;
  bool conflict = false;
  builder.patch_server(server_id, [&](Json& record) {
    found = true;
    const auto via = record.find("via");
    if (via != record.end() && via->is_object()) {
      const auto id = via->find("serverId");
      if (id != via->end() && id->is_string()) {
        if (id->get_ref<const std::string&>() != via_id) conflict = true;
        return;
      }
    }
    // Made directly: an initializer list would build it through arrays.
    Json link = Json::object();
    link.get_ref<Json::object_t&>().emplace_back("serverId", std::string(via_id));
    record["via"] = std::move(link);
  });
  if (found && conflict) {
    builder.warnings.push_back(
        orv_i18n::Msg("be.store.import.chainHasVia").arg("label", label).render());
  }
}

void drop_bad_chains(Builder& builder) {
  // Links are only ever removed here, each from the server checked.
  for (const servers::ServerEntry& entry : builder.entries()) {
    // A server without a link always resolves; only linked ones are checked.
    if (!entry.get("via") || plainly_resolves(builder, entry)) continue;
    const std::string id = entry.id();
    // The catalogue's resolver, for its error, over just the records it can
    // reach from this server (one past the limit), which gives the same
    // answer as over all of them without a search through every record at
    // each hop.
    std::vector<servers::ServerEntry> reach;
    for (const servers::ServerEntry* at = builder.server(id); at && reach.size() <= kMaxHops + 1;) {
      const std::string at_id = at->id();
      if (std::any_of(reach.begin(), reach.end(), [&](const servers::ServerEntry& e) { return e.id() == at_id; })) break;
      reach.push_back(*at);
      const auto via = at->via_id();
      at = via ? builder.server(*via) : nullptr;
    }
    auto chain = jump::resolve_chain(reach, id, kMaxHops);
    if (chain) continue;
    std::string name;
    builder.patch_server(id, [&](Json& record) {
      const auto n = record.find("name");
      if (n != record.end() && n->is_string()) name = n->get<std::string>();
      remove_via(record);
    });
    builder.warnings.push_back(orv_i18n::Msg("be.store.import.chainDropped")
                                   .arg("name", name)
                                   .arg("error", chain.error().message())
                                   .render());
  }
}

}  // namespace orv_store::portability::sources::chain
