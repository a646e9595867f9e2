// The catalogue channels. Each arm holds the catalogue lock only around its
// one store call, and releases it before auditing, touching the vault or the
// bookmarks, or emitting.
#include <string>
#include <vector>

#include "core/arms.hpp"
#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::arms {

using orv_core::Json;
using orv_store::servers::MoveItem;
using orv_store::servers::NodeKind;
using orv_store::servers::ServerTree;

namespace {

// Common ending of the arms that reply with the whole changed tree: a store error becomes an API
// error, a tree becomes JSON.
Reply answer(std::expected<ServerTree, orv_store::error::Error> result) {
  if (!result) return std::unexpected(failed(result.error()));
  return to_json(*result);
}

// Copies the viewed text for store calls that take an optional string; an absent value stays
// absent.
std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Argument 1 of "servers:moveMany": [{"kind": "group" | "server", "id": text}].
std::expected<std::vector<MoveItem>, ApiError> move_items(const Args& args) {
  const Json& list = args.at(0);
  // Every shape error gives this same message, reported for argument 1, whichever entry caused it.
  auto bad = [&] { return args.bad(0, orv_i18n::Msg("be.api.args.kindIdArray").render()); };
  if (!list.is_array()) return std::unexpected(bad());
  std::vector<MoveItem> items;
  items.reserve(list.size());
  for (const Json& e : list) {
    if (!e.is_object()) return std::unexpected(bad());
    auto kind = e.find("kind");
    auto id = e.find("id");
    // The end tests must come first, because the type tests dereference both iterators.
    if (kind == e.end() || id == e.end() || !kind->is_string() || !id->is_string()) {
      return std::unexpected(bad());
    }
    const std::string& k = kind->get_ref<const std::string&>();
    // With other kinds rejected here, the line below may take anything that is not "group" as a
    // server.
    if (k != "group" && k != "server") return std::unexpected(bad());
    items.push_back(MoveItem{k == "group" ? NodeKind::Group : NodeKind::Server, id->get<std::string>()});
  }
  return items;
}

Reply delete_server(Core& core, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string server_id(*id);
  // The temporary lock ends with this statement, so auditing and the vault and bookmark steps
  // below run without it.
  auto deleted = core.servers.lock()->delete_server_reporting(server_id);
  if (!deleted) return std::unexpected(failed(deleted.error()));
  // These names refer into `deleted`, which therefore has to live until the tree is converted at
  // the end.
  auto& [tree, cleared] = *deleted;
  core.audit_via_cleared(server_id, cleared);

  // Runs only once the catalogue has dropped the server; the bookmarks follow only if this
  // succeeds.
  auto accounts = core.vault->remove_for_server(server_id);
  if (!accounts) return std::unexpected(failed(accounts.error()));
  core.audit_account_removed(*accounts, "server-deleted");

  auto removed = core.bookmarks.lock()->remove_for_server(server_id);
  if (!removed) return std::unexpected(failed(removed.error()));
  // The server has already left the catalogue, so the reference carries just its id, with name,
  // host and port left empty.
  Json ref = Json::object();
  ref["id"] = server_id;
  ref["name"] = "";
  ref["host"] = "";
  ref["port"] = 0;
  Json extra = Json::object();
  extra["reason"] = "server-deleted";
  // One record per removed bookmark, all sharing the same reference and reason.
  for (const auto& bookmark : *removed) core.audit_bookmark("bookmark.remove", ref, bookmark, extra);
  return to_json(tree);
}

Reply move_many(Core& core, const Args& args) {
  // All three arguments are checked before the lock is taken, so a malformed request changes
  // nothing.
  auto items = move_items(args);
  if (!items) return std::unexpected(std::move(items.error()));
  auto target = args.opt_string(1);
  if (!target) return std::unexpected(std::move(target.error()));
  auto anchor = args.opt_string(2);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  // Kept in a variable because the id is needed again after the move, to find the group's name.
  const auto target_id = owned(*target);
  auto moved = core.servers.lock()->move_many(*items, target_id, owned(*anchor));
  if (!moved) return std::unexpected(failed(moved.error()));

  std::size_t groups = 0;
  // Only groups are counted; servers are the rest. Five items with two groups are recorded as
  // count 5, servers 3, groups 2.
  for (const MoveItem& item : *items) groups += item.kind == NodeKind::Group ? 1 : 0;
  std::string target_name;
  // The name comes from the tree the move returned, so the catalogue need not be locked again.
  // Without a target the name stays empty.
  if (target_id) {
    for (const auto& group : moved->groups) {
      if (group.id() == *target_id) {
        target_name = group.name();
        break;
      }
    }
  }
  Json detail = Json::object();
  detail["count"] = items->size();
  detail["servers"] = items->size() - groups;
  detail["groups"] = groups;
  detail["targetGroup"] = target_name;
  core.audit->info("servers.move", orv_core::audit::detail(std::move(detail)));

  auto tree = to_json(*moved);
  // A failed conversion returns here, so listeners are never sent an event without a tree.
  if (!tree) return tree;
  std::vector<Json> event;
  // Copied, not moved, because the same JSON is also the reply.
  event.push_back(*tree);
  core.sink->emit("servers:changed", std::move(event));
  return tree;
}

}  // namespace

Reply servers(Arm arm, Core& core, const Args& args) {
  switch (arm) {
    case Arm::ServersLoad:
      return to_json(core.servers.lock()->tree());
    case Arm::ServersSaveServer: {
      auto obj = args.object(0);
      if (!obj) return std::unexpected(std::move(obj.error()));
      // Only the exact text "off" needs permission; a missing guard or any other value goes
      // straight to the save.
      if (auto guard = (*obj)->find("guard"); guard != (*obj)->end() && *guard == "off") {
        const auto* allowed = core.guard_server_off.get();
        // The save is refused only if a check is installed and it returns false. It is called
        // before the catalogue lock is taken.
        if (allowed && !(*allowed)()) {
          return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.guard.serverOffDenied").render()));
        }
      }
      return answer(core.servers.lock()->save_server(**obj));
    }
    case Arm::ServersDeleteServer:
      return delete_server(core, args);
    case Arm::ServersSaveGroup: {
      auto obj = args.object(0);
      if (!obj) return std::unexpected(std::move(obj.error()));
      return answer(core.servers.lock()->save_group(**obj));
    }
    case Arm::ServersDeleteGroup: {
      auto id = args.string(0);
      if (!id) return std::unexpected(std::move(id.error()));
      return answer(core.servers.lock()->delete_group(*id));
    }
    case Arm::ServersMove: {
      auto kind = args.string(0);
      if (!kind) return std::unexpected(std::move(kind.error()));
      auto id = args.string(1);
      if (!id) return std::unexpected(std::move(id.error()));
      auto target = args.opt_string(2);
      if (!target) return std::unexpected(std::move(target.error()));
      auto position = args.number(3);
      if (!position) return std::unexpected(std::move(position.error()));
      // Any text other than "group" counts as a server here, whereas move_items() rejects unknown
      // kinds.
      const NodeKind node = *kind == "group" ? NodeKind::Group : NodeKind::Server;
      return answer(core.servers.lock()->move_node(node, *id, owned(*target), *position));
    }
    case Arm::ServersMoveMany:
      return move_many(core, args);
    // Arms that belong to another group's function end up here and are answered as not
    // implemented, with the channel's name.
    default:
      break;
  }
  return std::unexpected(ApiError::not_implemented(args.channel()));
}

}  // namespace orv_api::arms
