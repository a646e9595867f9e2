// The server catalogue held in memory and written whole to servers.json after
// every change. Every change is built on a copy and takes effect only once
// the file was written, so a failed write leaves the catalogue as it was. After
// a load that failed, nothing is written until a load succeeds, so a file that
// could not be read is never overwritten.
//
// No locking of its own: the owner keeps the store behind one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"
#include "orv_store/recovery.hpp"
#include "orv_store/servers/records.hpp"

namespace orv_store::servers {

enum class NodeKind { Group, Server };

struct MoveItem {
  NodeKind kind;
  std::string id;
};

// Whether the record's `key` ("groupId" or "parentId") refers to `target`
// (nothing is the top level, matched only by null; an absent key matches
// nothing).
bool same_ref(const Json& record, std::string_view key, const std::optional<std::string>& target);

// The ECMAScript number of "order", NaN counting as 0.
double order_of(const Json& record);

class ServerStore {
 public:
  explicit ServerStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Reads servers.json (absent: empty), repairs group links in memory.
  std::expected<ServerTree, error::Error> load();
  // The start's load: as load(), but a file whose content is damaged keeps
  // the groups and servers that read (the report says what), and its bytes
  // are kept aside. Saves replace the file only when that copy was made.
  // Only a failure to read the file at all is an error.
  std::expected<std::optional<recovery::Recovered>, error::Error> load_at_start();
  ServerTree tree() const;
  // Writes the catalogue as it is in memory.
  std::expected<ServerTree, error::Error> persist();

  const ServerEntry* get_server(std::string_view id) const;
  const std::vector<Group>& groups() const { return groups_; }
  const std::vector<ServerEntry>& servers() const { return servers_; }

  // Connection marks and detected OS. Unknown ids are no error: nothing is
  // written and nothing (or false) is returned.
  std::expected<std::optional<ServerTree>, error::Error> mark_connected(std::string_view id,
                                                                        std::string_view time);
  std::expected<std::optional<ServerTree>, error::Error> mark_connected_now(std::string_view id);
  // nullptr clears "lastOs"; true when the record changed and was written.
  std::expected<bool, error::Error> set_last_os(std::string_view id, const Json* value);
  std::optional<std::string> effective_ai_notes(std::string_view id) const;

  // Creating and editing single records.
  std::expected<ServerTree, error::Error> save_server(const Json& record);
  std::expected<ServerTree, error::Error> save_group(const Json& record);

  // Deleting, moving and ordering.
  std::expected<ServerTree, error::Error> delete_group(std::string_view id);
  // The tree and the ids of the servers whose jump host was cleared.
  std::expected<std::pair<ServerTree, std::vector<std::string>>, error::Error>
  delete_server_reporting(std::string_view id);
  std::expected<ServerTree, error::Error> move_node(NodeKind kind, std::string_view id,
                                                    const std::optional<std::string>& target,
                                                    double position);
  std::expected<ServerTree, error::Error> move_many(const std::vector<MoveItem>& items,
                                                    const std::optional<std::string>& target,
                                                    const std::optional<std::string>& before);

  // Shared by saving and moving.
  // Fails with "Group not found." unless the reference is falsy or names a group.
  std::expected<void, error::Error> assert_group(const Json* reference) const;
  // Whether walking up from group `start` reaches `target` (start included).
  bool is_descendant(std::string_view start, std::string_view target) const;
  // The order for a new record under `target`: largest sibling order (groups
  // and servers together) plus 1, or 0.
  Json next_order(const std::optional<std::string>& target) const;
  // The ids of the servers in `list` whose jump chain loops or is too deep.
  static std::vector<std::string> check_chain(const std::vector<ServerEntry>& list);

  class Batch;

 private:
  struct State {
    std::vector<Group> groups;
    std::vector<ServerEntry> servers;
  };
  // Look-ups of a running batch, so that many saves stay linear.
  struct Index {
    bool stale = true;  // rebuilt at the next look-up
    std::unordered_map<std::string, std::size_t> servers;  // text id: first position
    // Parent (nothing: the top level): the largest order of its children,
    // nothing when it has none. Only parents looked up since the last change
    // that could lower a largest order are held.
    std::map<std::optional<std::string>, std::optional<double>> largest;
  };

  State state() const { return {groups_, servers_}; }
  // Writes `next` and makes it the catalogue when the write succeeded.
  std::expected<ServerTree, error::Error> commit(State next);
  // Writes the catalogue as changed in memory; a failed write puts `before`
  // back.
  std::expected<ServerTree, error::Error> commit_or_restore(State before);
  std::expected<void, error::Error> write(const std::vector<Group>& groups,
                                          const std::vector<ServerEntry>& servers) const;

  // The changes themselves, made in memory after their checks passed; the
  // single-record operations and the batch share them.
  std::expected<void, error::Error> put_server(const Json& record);
  std::expected<void, error::Error> put_group(const Json& record);
  // Whether the group was there.
  bool drop_group(std::string_view id);
  // The ids of the servers whose jump host was cleared.
  std::vector<std::string> drop_server(std::string_view id);

  // Position of the first server whose id is `id` (compared as JSON values).
  std::optional<std::size_t> server_position(const Json& id) const;
  // The batch's bookkeeping of `next`, about to be put at `position` in place
  // of `previous` (nullptr for a new record).
  void note_server(const Json* previous, const Json& next, std::size_t position);
  void index_servers() const;
  // Takes a document whose lists are arrays of objects (or absent or null).
  void adopt(Json doc);

  std::filesystem::path path_;
  std::vector<Group> groups_;
  std::vector<ServerEntry> servers_;
  Json extra_ = Json::object();
  std::optional<error::Error> unreadable_;  // the failure of the last load
  mutable Index* index_ = nullptr;          // set while a batch runs
};

// Saves and deletions made on the catalogue in memory, with the checks of the
// single-record operations, and written to the file once by commit(). A
// failed commit, or a batch dropped without one, leaves the catalogue as it
// was when the batch began. The owner's lock is held for the batch's whole
// life; nothing else may change the store meanwhile, and the batch is used no
// more after commit().
class ServerStore::Batch {
 public:
  explicit Batch(ServerStore& store);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  std::expected<void, error::Error> save_server(const Json& record);
  std::expected<void, error::Error> save_group(const Json& record);
  // The ids of the servers whose jump host was cleared.
  std::vector<std::string> delete_server(std::string_view id);
  void delete_group(std::string_view id);

  std::expected<ServerTree, error::Error> commit();

 private:
  ServerStore& store_;
  State before_;
  Index index_;
  bool done_ = false;
};

}  // namespace orv_store::servers
