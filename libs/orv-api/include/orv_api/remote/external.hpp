// Opening a catalogue's RDP or VNC server in a viewer program installed on
// the machine: the channels "remote:externalViewers" and
// "remote:openExternal". The service finds the viewer, reaches a server
// behind an SSH server through a one-connection loopback port, hands the
// stored password over on the viewer's standard input and leaves the viewer
// running under its watcher.
//
// The remote-desktop client's credential store has no counterpart here;
// the record of pending credentials and its start-up clean-up still guard
// whatever a credential writer leaves behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/remote/transport.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/secret.hpp"

namespace asio {
class io_context;
}
namespace orv_api {
class Core;
}
namespace orv_api::policy {
class RemoteRules;
}
namespace orv_api::ssh {
class Inner;
}

namespace orv_api::remote_external {

struct ExternalPolicy {
  bool allow_vnc = true;
  bool allow_rdp = true;
  bool external_viewer = true;
  bool require_tunnel = false;
};

// The administrator's remote rules, unset members at their defaults.
std::function<ExternalPolicy()> policy_source(std::shared_ptr<const policy::RemoteRules> rules);

// (policy key, message key) of the first rule that refuses, else nothing.
std::optional<std::pair<std::string_view, std::string_view>> policy_block(const ExternalPolicy& policy, bool rdp,
                                                                          bool via);

struct ExternalSettings {
  bool external_tunnel = true;
  bool password_auto = false;
  bool mstsc_auto_password = false;

  // From the settings' "remote" object; null or a non-object gives the
  // defaults.
  static ExternalSettings from_extra(const orv_core::Json* remote);
};

// The first PATH entry joined with `name` that is a regular file (not a
// link); nothing without PATH.
std::optional<std::filesystem::path> system_which(std::string_view name);

// "remote-cred-pending.json": {"targets": [...]}, removed when empty. Errors
// are ignored: the record only helps the clean-up after a crash.
void pending_write(const std::filesystem::path& data_dir, const std::vector<std::string>& targets);
// Calls `deleter` for each recorded target, removes the record and returns
// how many targets it named (0 for a damaged record).
std::size_t clear_stale_credentials(const std::filesystem::path& data_dir,
                                    const std::function<void(std::string_view)>& deleter);

// The opener that reaches host:port through a saved SSH server over the
// terminal service's jump pool; its login questions go to the focused window.
std::shared_ptr<TunnelOpener> leased_opener(std::shared_ptr<Core> core, std::shared_ptr<ssh::Inner> ssh);

// Binds 127.0.0.1 on a free port and returns the port. The forwarder on
// `io` keeps the first connection of this user's processes that arrives
// within `window` (others are closed), then stops listening, opens the tunnel
// to host:port through `server_id` and copies both ways until both end.
std::expected<std::uint16_t, std::error_code> start_forwarder(asio::io_context& io,
                                                             std::shared_ptr<TunnelOpener> opener,
                                                             std::string server_id, std::string host,
                                                             std::uint16_t port, std::chrono::seconds window);

struct ExternalOptions {
  std::function<ExternalPolicy()> policy;                                      // default: no rules
  std::function<std::optional<std::filesystem::path>(std::string_view)> finder;  // default: system_which
  std::function<void(std::string_view)> deleter;  // of stale credentials; default: the credential store's
  std::chrono::seconds accept_window{30};          // how long a temporary port waits
};

class RemoteExternal {
 public:
  using Options = ExternalOptions;


  // Clears what an earlier run left behind: stale credentials and the whole
  // temporary folder.
  explicit RemoteExternal(std::shared_ptr<Core> core, Options options = {});
  RemoteExternal(const RemoteExternal&) = delete;
  RemoteExternal& operator=(const RemoteExternal&) = delete;

  void set_tunnel_opener(std::shared_ptr<TunnelOpener> opener);

  // The two channels; nothing for any other.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  Reply viewers(std::string_view server_id);
  Reply open(std::string_view server_id, std::string_view viewer_id);

  // The stored password that may be handed to a viewer of this server.
  std::expected<std::optional<orv_vault::SecretString>, ApiError> stored_password(
      const orv_store::servers::ServerEntry& entry);

  const std::filesystem::path& temp_dir() const { return temp_dir_; }

 private:
  std::expected<orv_store::servers::ServerEntry, ApiError> server(std::string_view id);

  std::shared_ptr<Core> core_;
  Options options_;
  std::filesystem::path temp_dir_;
  std::mutex opener_mu_;
  std::shared_ptr<TunnelOpener> opener_;
};

}  // namespace orv_api::remote_external
