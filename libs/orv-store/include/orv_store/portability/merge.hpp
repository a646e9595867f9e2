// The merge analysis and plan of an import: an incoming backup document
// compared with a snapshot of the local data (rows with statuses, changes,
// actions and warnings for the preview), and the user's choices turned into
// the records each store writes. Pure: the snapshot's existence test and
// secret comparison are callbacks, and nothing here touches a store or file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/portability/document.hpp"
#include "orv_store/portability/settings_paths.hpp"
#include "orv_store/portability/view.hpp"

namespace orv_store::portability::merge {

using view::ApplyRequest;
using view::ApplyResult;
using view::BackupSection;
using view::FieldChange;
using view::PreviewRow;
using view::PreviewSection;
using view::RowAction;
using view::RowStatus;

struct TargetAccount {
  std::string id;
  std::string username;
  std::optional<std::string> server_id;
  std::optional<std::string> key_path;
  std::optional<std::string> note;
  std::optional<std::string> external_item;  // the linked item's display name
  PortableKind kind = PortableKind::Password;
  bool external = false;  // the secret lives in a password manager
};

// The local data an import is compared with, in the stores' JSON shapes.
struct Target {
  std::vector<Json> groups;
  std::vector<Json> servers;
  std::vector<Json> themes;
  std::vector<Json> bookmarks;
  Json known_hosts = Json::object();  // "[host]:port" to entry
  std::vector<TargetAccount> accounts;
  std::vector<Json> batch_sets;
  std::vector<std::string> locked;  // settings paths locked by the policy
  Json settings = Json::object();
  PathExists path_exists = [](const std::string&) { return false; };
  std::function<bool(const TargetAccount&, const PortableAccount&)> secret_matches =
      [](const TargetAccount&, const PortableAccount&) { return false; };
  bool allow_security = true;
  bool allow_vault = true;
  bool foreign = false;  // another program's session store, not a backup
};

namespace payload {
struct Nothing {};
struct Group {
  bool matched = false;
  std::size_t local = 0;
  std::size_t incoming = 0;
};
struct Server {
  bool matched = false;
  std::size_t local = 0;
  std::size_t incoming = 0;
};
struct Theme {
  bool matched = false;
  std::size_t local = 0;
  std::size_t incoming = 0;
};
struct Bookmark {
  std::size_t incoming = 0;
};
struct BatchSet {
  std::size_t incoming = 0;
};
struct KnownHost {
  std::string host_key;
};
struct Setting {
  std::string path;
  Json value;
};
struct Account {
  std::size_t incoming = 0;
};
}  // namespace payload

using Payload = std::variant<payload::Nothing, payload::Group, payload::Server, payload::Theme, payload::Bookmark,
                             payload::BatchSet, payload::KnownHost, payload::Setting, payload::Account>;

struct Row {
  PreviewRow row;
  Payload payload;
};

struct VaultOp {
  PortableAccount account;
  std::optional<std::string> replace_id;
};

struct ApplyPlan {
  std::vector<Json> groups;  // parents first
  std::vector<Json> servers;  // jump hosts first, then servers made for accounts
  std::vector<std::string> remove_servers;
  std::vector<std::string> remove_groups;
  std::vector<Json> bookmarks;
  std::vector<std::string> remove_bookmarks;
  std::vector<Json> batch_sets;
  std::vector<std::string> remove_batch_sets;
  std::vector<Json> themes;
  std::vector<std::string> remove_themes;
  std::vector<std::pair<std::string, Json>> known_hosts;
  std::vector<std::string> remove_known_hosts;
  std::vector<std::pair<std::string, Json>> settings;
  std::vector<VaultOp> vault_ops;
  std::vector<std::string> remove_accounts;
  std::vector<BackupSection> sections;
  ApplyResult result;
};

// Where an account's server is: among the incoming servers, the local ones,
// or nowhere.
struct VaultServer {
  enum class Where { Incoming, Local, None } where = Where::None;
  std::string id;
};

struct Lookups;  // the local data indexed by id and identity

class Analysis {
 public:
  Analysis(const BackupData& incoming, const Target& target);
  ~Analysis();
  Analysis(Analysis&&) noexcept;
  Analysis& operator=(Analysis&&) noexcept;

  std::vector<Row> rows;
  std::vector<std::string> warnings;
  std::vector<BackupSection> sections;
  std::vector<Json> groups;   // the incoming groups that are objects
  std::vector<Json> servers;  // the incoming servers that are objects
  const BackupData* incoming;
  const Target* target;
  std::unordered_map<std::string, std::size_t> group_match;   // incoming id to local index
  std::unordered_map<std::string, std::size_t> server_match;  // incoming id to local index
  std::unordered_map<std::string, std::size_t> server_index;  // valid incoming id to index
  std::uint32_t settings_same = 0;

  // The preview: one section per present section, batch target sets last.
  std::vector<PreviewSection> preview_sections() const;
  void push(PreviewRow row, Payload payload);

  // The id a reference lands on when every row takes its default action.
  std::optional<std::string> default_server(const std::string& id) const;
  VaultServer find_vault_server(const PortableAccount& account) const;

  RowAction action_of(const Row& row, const ApplyRequest& request) const;
  ApplyPlan plan(const ApplyRequest& request) const;

  const Lookups& lookups() const { return *lookups_; }

 private:
  std::unique_ptr<Lookups> lookups_;
};

Analysis analyze(const BackupData& incoming, const Target& target);

// Row building blocks shared by the analysis and the plan.
PreviewRow row(std::string key, BackupSection section, RowStatus status, std::string label, RowAction default_action,
               std::vector<RowAction> allowed);
FieldChange change(std::string field, const Json* before, const Json* after);
// Absent and null give none; texts as they are, other values compact; at
// most 160 characters and "…".
std::optional<std::string> show_opt(const Json* value);
std::pair<RowAction, std::vector<RowAction>> actions_for(RowStatus status, bool offer_both);
bool is_security_key(std::string_view path);

// Groups by (id, name, parent) and their "/"-joined paths from the root.
struct GroupTuple {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
};
std::vector<GroupTuple> group_tuples(const std::vector<Json>& groups);
std::string path_in(const std::vector<GroupTuple>& tuples, const std::string& id);

std::vector<FieldChange> account_changes(const std::function<bool(const TargetAccount&, const PortableAccount&)>& secret_matches,
                                         const TargetAccount& local, const PortableAccount& incoming);
std::vector<FieldChange> batch_set_changes(const Json* local, const std::string& name,
                                           const std::vector<std::string>& ids, const std::optional<std::string>& filter);

std::string copy_suffix();
std::string imported_group_name();
std::pair<std::string, std::string> imported_group_names();  // Korean, English
bool is_imported_group_name(const std::string* name);

}  // namespace orv_store::portability::merge
