// The syslog channels of the "logs:" group, the forwarder that sends every
// written audit event to the configured receiver, and the chooser of the
// settings' certificate files.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_log/secret.hpp"
#include "orv_store/settings.hpp"
#include "orv_syslog/forwarder.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::syslog {

// One entry of a chooser's type list; "*" stands for every file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const FileFilter&) const = default;
};

// Title and type list of a chooser, rendered in the current language.
struct CertDialog {
  std::string title;
  std::vector<FileFilter> filters;  // the first is selected
};

// The chooser of the settings' "ca", "key" or "cert" file; any other kind,
// or one that is not a text, fails with "be.api.syslog.badFileKind".
std::expected<CertDialog, ApiError> cert_dialog(const orv_core::Json& kind);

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
