// What the analysis and the plan share inside the library: the local data
// indexed by first occurrence (a scan would find the same record), small
// readers of JSON members and the rendering of catalogue texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_store/ainotes.hpp"
#include "orv_store/servers/validate.hpp"
#include "orv_store/theme_builtin.hpp"
#include "orv_store/themes.hpp"
#include "orv_store/portability/merge.hpp"

namespace orv_store::portability::merge {

// The member when it is a text.
const std::string* s_of(const Json& object, const char* key);
// The same text when it is not empty.
const std::string* non_empty(const std::string* text);
std::string text_or_empty(const Json& object, const char* key);

std::string render(const orv_i18n::Msg& msg);
inline std::string render(const char* key) { return render(orv_i18n::Msg(key)); }

std::string lower(std::string_view s);

// The identity a catalogue server is matched by when ids do not match.
std::optional<std::string> local_identity(const Json& server);
std::string endpoint_key(const std::string& lower_host, std::uint64_t port);
std::uint64_t port_or_22(const Json& server);

std::string bookmark_key(const std::optional<std::string>& server, const std::optional<std::string>& remote,
                         const std::optional<std::string>& local);

// path_in over tuples already indexed by id.
std::string group_path(const std::vector<GroupTuple>& tuples, const std::unordered_map<std::string, std::size_t>& by_id,
                       const std::string& id);

struct Lookups {
  std::vector<GroupTuple> local_tuples;
  std::vector<GroupTuple> incoming_tuples;
  std::unordered_map<std::string, std::size_t> local_group_by_id;
  std::unordered_map<std::string, std::size_t> local_group_by_path;
  std::unordered_map<std::string, std::size_t> incoming_group_by_id;  // over Analysis::groups
  std::unordered_map<std::string, std::size_t> local_server_by_id;
  std::unordered_map<std::string, std::size_t> local_server_by_identity;
  std::unordered_map<std::string, std::vector<std::size_t>> local_servers_by_endpoint;
  std::unordered_map<std::string, std::size_t> incoming_server_by_id;  // over Analysis::servers
  std::unordered_map<std::string, std::size_t> local_theme_by_id;
  std::unordered_map<std::string, std::size_t> local_theme_by_name;
  std::unordered_map<std::string, std::size_t> local_bookmark;
  std::unordered_map<std::string, std::size_t> local_set_by_id;
  std::unordered_map<std::string, std::size_t> local_set_by_name;
  std::unordered_map<std::string, const Json*> local_known_host;
  std::unordered_map<std::string, std::size_t> local_account;  // server id, NUL, username

  // The first local bookmark with these three parts.
  std::optional<std::size_t> find_bookmark(const std::optional<std::string>& server,
                                           const std::optional<std::string>& remote,
                                           const std::optional<std::string>& local) const;
  std::optional<std::size_t> find_account(const std::string& server, const std::string& username) const;
};

}  // namespace orv_store::portability::merge
