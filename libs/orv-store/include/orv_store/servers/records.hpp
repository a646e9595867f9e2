// Catalogue records: groups and servers kept as the insertion-ordered JSON
// objects the file holds, so members this version does not know survive a load
// and a save; typed accessors read the members other services need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_store::jump {
struct ForwardRule;
}

namespace orv_store::servers {

using orv_core::Json;

// A catalogue folder.
class Group {
 public:
  Group() : obj_(Json::object()) {}
  explicit Group(Json obj) : obj_(std::move(obj)) {}

  const Json& json() const { return obj_; }
  Json& json() { return obj_; }

  std::string id() const;                        // "id" when a text, else ""
  std::string name() const;                      // "name" when a text, else ""
  std::optional<std::string> parent_id() const;  // "parentId" when a text

 private:
  Json obj_;
};

// One catalogue server. Protocols: absent/"ssh" (SSH), "rdp", "vnc", "serial",
// "local".
class ServerEntry {
 public:
  ServerEntry() : obj_(Json::object()) {}
  explicit ServerEntry(Json obj) : obj_(std::move(obj)) {}

  const Json& json() const { return obj_; }
  Json& json() { return obj_; }

  // The member as stored, or nullptr.
  const Json* get(std::string_view key) const;

  std::string id() const;
  std::string name() const;
  std::string host() const;    // "" unless a text
  std::uint16_t port() const;  // 22 unless an exact integer below 65536
  std::optional<std::string> username() const;
  std::string protocol() const;  // "ssh" unless a text
  bool is_ssh() const;           // absent, null or "ssh"
  bool is_serial() const;
  bool is_local() const;
  std::optional<std::string> group_id() const;
  std::optional<std::string> auth_method() const;
  std::optional<std::vector<std::string>> auth_steps() const;  // text elements, if any
  std::optional<Json> agent_source() const;
  bool agent_forward() const;                 // exactly true
  std::optional<std::string> via_id() const;  // non-empty "via"."serverId"

  struct ProxyCommand {
    std::string command;  // trimmed of Unicode white space, not empty
    bool reviewed = false;
  };
  std::optional<ProxyCommand> proxy_command() const;

  const Json* terminal() const;  // when an object
  const Json* monitor() const;
  const Json* serial() const;

  // The readable port-forward rules of "forwards", in order.
  std::vector<jump::ForwardRule> forwards() const;

 private:
  Json obj_;
};

// The catalogue as the front end receives it.
struct ServerTree {
  std::vector<Group> groups;
  std::vector<ServerEntry> servers;

  // {"groups": [...], "servers": [...]}
  Json to_json() const;
};

}  // namespace orv_store::servers
