// The syslog channels of the "logs:" group and the forwarder that sends every
// written audit event to the configured receiver.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_log/secret.hpp"
#include "orv_store/settings.hpp"
#include "orv_syslog/forwarder.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::syslog {

class SyslogService {
 public:
  // The forwarder keeps its client key passphrase in "syslog-passphrase.bin"
  // in the data folder, sealed with `sealer`; it names this computer in its
  // messages and sends nothing until started. Delivery failures emit
  // "logs:writeError" to every window and audit "syslog.error".
  // Does not own `core`, which must outlive the service.
  SyslogService(Core& core, std::shared_ptr<const orv_log::secret::Sealer> sealer);
  SyslogService(const SyslogService&) = delete;
  SyslogService& operator=(const SyslogService&) = delete;

  // Configures the forwarder from the settings' syslog section.
  void start();

  // Audits "settings.syslog" when the section changed; reconfigures the
  // forwarder from `next` in every case.
  void on_settings_saved(const orv_store::settings::AppSettings& previous,
                         const orv_store::settings::AppSettings& next);

  // "logs:testSyslog", "logs:setSyslogPassphrase"; nothing for any other
  // channel.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  const std::shared_ptr<orv_syslog::forwarder::Forwarder>& forwarder() const { return forwarder_; }

 private:
  Core& core_;
  std::shared_ptr<orv_syslog::forwarder::Forwarder> forwarder_;
};

}  // namespace orv_api::syslog
