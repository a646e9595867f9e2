#include "orv_api/syslog.hpp"

#include <utility>

#include "orv_api/core.hpp"
#include "orv_diag/sysinfo.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/settings_sections.hpp"
#include "orv_syslog/config.hpp"
#include "orv_syslog/result.hpp"

namespace orv_api::syslog {

namespace {

orv_syslog::SyslogConfig config_of(const orv_core::Json* section) {
  return orv_syslog::SyslogConfig::from_section(orv_store::settings::sanitize_syslog(section).serialize());
}

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

}  // namespace

std::expected<CertDialog, ApiError> cert_dialog(const orv_core::Json& kind) {
  struct Kind {
    std::string_view kind, title, filter;
    std::vector<std::string> extensions;
  };
  static const Kind kinds[] = {
      {"ca", "be.api.syslog.caTitle", "be.api.syslog.pemFilter", {"pem", "crt", "cer"}},
      {"key", "be.api.syslog.clientKeyTitle", "be.api.syslog.privateKeyFilter", {"pem", "key"}},
      {"cert", "be.api.syslog.clientCertTitle", "be.api.syslog.pemP12Filter",
       {"pem", "crt", "cer", "p12", "pfx"}},
  };
  if (kind.is_string()) {
    const auto& text = kind.get_ref<const std::string&>();
    for (const auto& k : kinds) {
      if (k.kind != text) continue;
      return CertDialog{tr(k.title),
                        {{tr(k.filter), k.extensions}, {tr("be.api.syslog.allFiles"), {"*"}}}};
    }
  }
  return std::unexpected(ApiError::failed(tr("be.api.syslog.badFileKind")));
}

SyslogService::SyslogService(Core& core, std::shared_ptr<const orv_log::secret::Sealer> sealer)
    : core_(core),
      forwarder_(std::make_shared<orv_syslog::forwarder::Forwarder>(
          orv_diag::sysinfo::host_name(), core.data_dir / "syslog-passphrase.bin",
          std::move(sealer))) {
  // The failure's own audit record comes back through the forwarder, which
  // rate-limits these calls.
  forwarder_->set_failure_callback([&core](const orv_syslog::forwarder::DeliveryFailure& f) {
    core.sink->emit("logs:writeError", {f.notice()});
    orv_core::Json detail = orv_core::Json::object();
    detail["target"] = f.target;
    detail["reason"] = f.reason;
    core.audit->error("syslog.error", orv_core::audit::AuditFields{.detail = std::move(detail)});
  });
}

void SyslogService::start() {
  if (auto settings = core_.settings.load()) {
    const orv_core::Json section = settings->syslog.serialize();
    forwarder_->configure(config_of(&section));
  }
}

void SyslogService::on_settings_saved(const orv_store::settings::AppSettings& previous,
                                      const orv_store::settings::AppSettings& next) {
  const orv_core::Json section = next.syslog.serialize();
  if (!(previous.syslog == next.syslog)) {
    core_.audit->info("settings.syslog",
                      orv_core::audit::detail(orv_core::Json{{"before", previous.syslog.serialize()},
                                                             {"after", section}}));
  }
  forwarder_->configure(config_of(&section));
}

std::optional<Reply> SyslogService::call(std::string_view channel, const Args& args) {
  if (channel == "logs:testSyslog") {
    const orv_core::Json& section = args.at(0);
    return Reply(orv_syslog::to_json(forwarder_->test(config_of(&section))));
  }
  if (channel == "logs:setSyslogPassphrase") {
    auto text = args.string(0);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto set = forwarder_->set_passphrase(*text); !set) {
      return std::unexpected(ApiError::failed(std::move(set.error())));
    }
    return Reply(orv_core::Json(nullptr));
  }
  return std::nullopt;
}

}  // namespace orv_api::syslog
