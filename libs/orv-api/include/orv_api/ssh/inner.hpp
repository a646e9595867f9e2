// The SSH service's connection groundwork: catalogue look-ups, the jump chain
// and proxy command of a server, the prepared options of one connection, and
// leases on jump-host connections opened through the hops before them.
//
// Blocking: lease_hop logs in (and may wait for the user's answers) on the
// caller's thread; call it from a thread of its own, never from a network
// worker. The stop token ends every wait as a cancellation.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/ssh/env.hpp"
#include "orv_api/ssh/jump_pool.hpp"
#include "orv_api/ssh/secrets.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/records.hpp"
#include "orv_store/servers.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::ssh {

// A chain may hold at most this many jump hosts.
inline constexpr unsigned kMaxJumpDepth = 4;

// One call's worth of the connection entry's inputs. The caller fills the
// chain, the proxy command and the parent.
struct Prepared {
  orv_ssh::records::ConnectOptions options;
  std::shared_ptr<ApiEnv> env;
  std::string endpoint_key;  // "host:port", host in lower case
};

// "web-01:2222" for Web-01 port 2222.
std::string endpoint_key(const orv_store::servers::ServerEntry& entry);

class Inner {
 public:
  // A live terminal's connection to a server, for reuse as a jump host; null
  // when there is none.
  using TabConnection = std::function<std::shared_ptr<orv_ssh::session::SshConnection>(std::string_view)>;

  Inner(std::shared_ptr<Core> core, jump::JumpPool pool, TabConnection tab_connection = {});
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  // A copy of the catalogue's SSH server with that id.
  std::optional<orv_store::servers::ServerEntry> server_entry(std::string_view id) const;

  // The jump hosts in connection order, resolved with the given (possibly
  // unsaved) version of the server; the chain error's text otherwise.
  std::expected<std::vector<orv_store::servers::ServerEntry>, std::string> hops_for(
      const orv_store::servers::ServerEntry& entry, std::string_view conn_id) const;

  // The command when the server has one and it may run; the refusal's text
  // when it may not.
  std::expected<std::optional<std::string>, std::string> proxy_command_for(
      const orv_store::servers::ServerEntry& entry, std::string_view conn_id) const;

  // The refusal's text when the plan's password-manager item can't be read.
  std::expected<Prepared, std::string> prepare(const orv_store::servers::ServerEntry& entry,
                                               const SecretPlan& plan, orv_ssh::records::Purpose purpose,
                                               std::string conn_id, std::optional<std::string> duplicate_of,
                                               std::optional<std::string> window,
                                               std::stop_token stop = {}) const;

  // A lease on hops[index], opened through the hops before it (each with the
  // purpose "tunnel") when no terminal or pooled connection serves. `logins`
  // is the number of SSH logins of the whole chain (a terminal's target comes
  // after its hops; a tunnel ends at its last hop), for the steps in
  // messages. With an environment override no save offer is made.
  std::expected<jump::JumpLease, orv_ssh::failure::OpenError> lease_hop(
      std::span<const orv_store::servers::ServerEntry> hops, std::size_t index, std::size_t logins,
      std::string_view requesting_conn, std::optional<std::string> window,
      std::shared_ptr<orv_ssh::connect::ConnectEnv> env_override, orv_ssh::records::Purpose purpose,
      std::stop_token stop = {});

  // After a login with a typed password: the vault's save question on a
  // thread of its own; the caller goes on at once.
  void offer_save(const orv_store::servers::ServerEntry& entry, orv_ssh::records::OpenedClient& facts,
                  std::optional<std::string> window, const SecretPlan& plan) const;

  // The endpoints whose last connection needed the legacy algorithms; only
  // grows.
  void note_legacy(std::string key);
  bool is_legacy(std::string_view key) const;

  const std::shared_ptr<Core>& core() const { return core_; }
  jump::JumpPool& pool() { return pool_; }

 private:
  std::expected<std::shared_ptr<orv_ssh::session::SshConnection>, orv_ssh::failure::OpenError> connect_hop(
      std::span<const orv_store::servers::ServerEntry> hops, std::size_t index, std::size_t logins,
      std::string_view requesting_conn, const std::optional<std::string>& window, const std::shared_ptr<orv_ssh::connect::ConnectEnv>& env_override,
      orv_ssh::records::Purpose purpose, std::stop_token stop);

  std::shared_ptr<Core> core_;
  jump::JumpPool pool_;
  TabConnection tab_connection_;
  mutable std::mutex legacy_mu_;
  std::set<std::string, std::less<>> legacy_hosts_;
};

}  // namespace orv_api::ssh
