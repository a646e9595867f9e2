// Opening a serial session, the pieces the channels share, and the session
// record.
#include <algorithm>

#include "orv_api/ssh/secrets.hpp"
#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "orv_serial/reconnect.hpp"
#include "orv_store/serial.hpp"
#include "serial/inner.hpp"
#include "core/uuid.hpp"

namespace orv_api::serial {

namespace {

using orv_core::audit::Level;

constexpr std::chrono::milliseconds kRefusalDelay{40};
constexpr std::chrono::milliseconds kMinTick{20};
constexpr std::chrono::seconds kMaxTick{1};

orv_serial::session::EngineOptions default_engine() {
  return orv_serial::session::EngineOptions{std::chrono::seconds(1), std::chrono::seconds(2),
                                            std::chrono::milliseconds(100), 30};
}

std::string_view parity_name(orv_serial::config::Parity p) {
  using orv_serial::config::Parity;
  switch (p) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    case Parity::Mark: return "mark";
    case Parity::Space: return "space";
  }
  return "none";
}

std::string path_text(const std::filesystem::path& p) { return orv_i18n::param_text(p); }

}  // namespace

std::string_view state_name(SerialState state) {
  switch (state) {
    case SerialState::Opening: return "opening";
    case SerialState::Open: return "open";
    case SerialState::Waiting: return "waiting";
  }
  return "opening";
}

std::chrono::nanoseconds detach_tick(std::chrono::nanoseconds grace) {
  return std::clamp<std::chrono::nanoseconds>(grace / 30, kMinTick, kMaxTick);
}

Json port_json(const orv_serial::ports::PortInfo& port) {
  Json out{{"name", port.name}, {"path", path_text(port.path)}, {"kind", orv_serial::ports::kind_text(port.kind)}};
  if (port.kind == orv_serial::ports::PortKind::Usb && port.usb) {
    out["vid"] = port.usb->vid;
    out["pid"] = port.usb->pid;
    if (port.usb->manufacturer) out["manufacturer"] = *port.usb->manufacturer;
    if (port.usb->product) out["product"] = *port.usb->product;
    if (port.usb->serial_number) out["serialNumber"] = *port.usb->serial_number;
  }
  if (port.driver) out["driver"] = *port.driver;
  Json by_id = Json::array();
  for (const auto& p : port.by_id) by_id.push_back(path_text(p));
  out["byId"] = std::move(by_id);
  std::string label = port.name;
  if (port.friendly_name) {
    label = *port.friendly_name;
  } else if (port.usb && port.usb->product) {
    label = *port.usb->product;
  } else if (port.driver) {
    label = *port.driver;
  }
  out["label"] = std::move(label);
  return out;
}

Json ports_json(const std::vector<orv_serial::ports::PortInfo>& ports) {
  Json out = Json::array();
  for (const auto& p : ports) out.push_back(port_json(p));
  return out;
}

// ---- Session ------------------------------------------------------------------

Session::Session(SessionInit init)
    : settings(std::move(init.settings)),
      id(std::move(init.id)),
      title(std::move(init.title)),
      encoding(std::move(init.encoding)),
      server_id(std::move(init.server_id)),
      server_ref(std::move(init.server_ref)),
      record(std::move(init.record)),
      pipe(std::move(init.pipe)),
      out(std::move(init.out)),
      live(std::move(init.live)),
      policy_timestamps(init.policy_timestamps) {}

std::shared_ptr<orv_serial::session::Port> Session::port() {
  std::lock_guard lock(port_mu);
  return port_slot;
}

Json Session::state_json(const Live& l) const {
  return Json{{"sessionId", id}, {"state", state_name(l.state)}, {"summary", l.summary}};
}

void Session::inject(std::string_view text, bool line_start) {
  std::lock_guard lock(pipe_mu);
  // A fresh stamper starts at a line start.
  if (line_start && pipe.stamper) pipe.stamper.emplace(pipe.stamp_format, pipe.clock);
  shell.flow()->on_data(text);
}

// ---- Inner --------------------------------------------------------------------

Inner::Inner(std::shared_ptr<Core> c, Recorder r, std::chrono::nanoseconds grace, ServiceOptions o)
    : core(std::move(c)),
      recorder(std::move(r)),
      engine(o.engine.value_or(default_engine())),
      lister(o.lister ? std::move(o.lister) : orv_serial::session::system_lister()),
      opener(o.opener ? std::move(o.opener) : orv_serial::link::Opener(orv_serial::link::open)),
      clock(o.clock ? std::move(o.clock) : orv_serial::xlate::system_clock()),
      rules(std::move(o.rules)),
      detach_grace(grace) {}

std::shared_ptr<Session> Inner::session(std::string_view id) const {
  std::lock_guard lock(registry_mu);
  auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::shared_ptr<Session>>> Inner::snapshot() const {
  std::lock_guard lock(registry_mu);
  return {registry.begin(), registry.end()};
}

SerialPolicy Inner::policy() const { return rules ? rules() : SerialPolicy{}; }

std::optional<Json> Inner::defaults() const {
  auto loaded = core->settings.load();
  if (!loaded || !loaded->serial || !loaded->serial->is_object()) return std::nullopt;
  return *loaded->serial;
}

void Inner::refuse(std::string_view window, const std::string& id, std::string_view code, std::string_view message,
                   std::optional<std::string_view> reason) {
  Json event{{"sessionId", id}, {"state", "closed"}, {"reason", reason.value_or("error")},
             {"error", error_json(code, message)}};
  std::weak_ptr<Core> weak = core;
  core->runtime->after(kRefusalDelay, [weak, window = std::string(window), event = std::move(event)]() mutable {
    if (auto c = weak.lock()) c->sink->emit_to(window, "serial:state", {std::move(event)});
  });
}

Reply Inner::open(std::string_view window, const Json& options) {
  const std::string id = detail::uuid_v4();

  std::optional<orv_store::servers::ServerEntry> entry;
  std::optional<Json> settings;
  if (auto it = options.find("serverId"); it != options.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    {
      auto servers = core->servers.lock();
      if (const auto* found = servers->get_server(it->get_ref<const std::string&>()); found && found->is_serial()) {
        entry = *found;
      }
    }
    if (!entry) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.serverNotFound").render()));
    if (const Json* block = entry->serial()) settings = *block;
  } else if (auto st = options.find("settings"); st != options.end() && st->is_object()) {
    settings = orv_store::serial::sanitize_serial_settings(&*st);
  } else {
    return std::unexpected(ApiError::bad_args("serial:open", orv_i18n::Msg("be.api.serial.needServerOrSettings").render()));
  }

  Json server_ref{{"id", entry ? entry->id() : std::string()},
                  {"name", entry ? entry->name() : std::string()},
                  {"kind", "serial"}};

  const std::optional<Json> defaults = this->defaults();
  std::expected<orv_serial::config::SessionConfig, std::string> config =
      settings ? orv_serial::config::SessionConfig::from_json(*settings, defaults ? &*defaults : nullptr)
               : std::unexpected(std::string());
  if (!settings || (config && config->port.empty())) {
    refuse(window, id, "settings", orv_i18n::Msg("be.api.serial.portRequired").render(), std::nullopt);
    return Json(id);
  }
  if (!config) {
    refuse(window, id, "settings", config.error(), std::nullopt);
    return Json(id);
  }
  server_ref["port"] = config->port;

  const SerialPolicy rules_now = policy();
  if (auto refused = rules_now.refusal(config->port, config->settings.baud)) {
    core->audit->warn("serial.blocked",
                      orv_core::audit::AuditFields{id, server_ref, std::nullopt,
                                                   Json{{"rule", refused->key},
                                                        {"port", config->port},
                                                        {"baud", config->settings.baud}}});
    refuse(window, id, "policy", refused->message, "policy");
    return Json(id);
  }

  orv_store::terminal::TerminalSettings terminal =
      ssh::effective_terminal(*core, entry ? *entry : orv_store::servers::ServerEntry());
  if (rules_now.force_text_log.value_or(false)) terminal.text_log = true;

  std::string encoding = terminal.encoding;
  if (auto it = options.find("encoding"); it != options.end() && it->is_string()) {
    const auto& given = it->get_ref<const std::string&>();
    if (!orv_core::ascii::is_blank(given)) encoding = given;
  }

  const TimestampMode mode = config->timestamps == TimestampMode::Off && rules_now.force_timestamps.value_or(false)
                                 ? TimestampMode::Log
                                 : config->timestamps;

  Json record = entry ? entry->json() : Json{{"id", ""}, {"name", ""}, {"protocol", "serial"}};
  record["serial"] = Json{{"port", config->port},
                          {"baud", config->settings.baud},
                          {"dataBits", config->settings.data_bits},
                          {"parity", parity_name(config->settings.parity)},
                          {"stopBits", config->settings.stop_bits}};

  const std::string name = entry ? entry->name() : std::string();
  Pipe pipe{std::nullopt, config->timestamp_format, clock,
            orv_core::encoding::OutputDecoder(orv_core::encoding::encoding_for_label(encoding)),
            orv_serial::xlate::RxConverter{}};
  pipe.rx.mode = config->rx_newline;
  if (mode == TimestampMode::ScreenAndLog) pipe.stamper.emplace(pipe.stamp_format, clock);
  Live live;
  live.summary = config->summary();
  live.port = config->port;
  live.timestamps = mode;

  auto s = std::make_shared<Session>(SessionInit{
      std::move(terminal), id, name.empty() ? config->port : name, std::move(encoding),
      entry ? std::optional<std::string>(entry->id()) : std::nullopt, std::move(server_ref), std::move(record),
      std::move(pipe), Out{output_log::OutputLog(detach_grace, Clock::now()), std::string(window), std::nullopt, std::nullopt},
      std::move(live), rules_now.force_timestamps.value_or(false)});

  {
    std::lock_guard lock(registry_mu);
    registry.insert_or_assign(id, s);
  }
  if (!start_pump(s)) {
    drop_session(id, "error");
    return std::unexpected(failed(std::make_error_code(std::errc::resource_unavailable_try_again)));
  }
  start_detach_watch(s, detach_tick(detach_grace));

  auto sink = std::make_shared<SessionSink>(weak_from_this(), s);
  std::shared_ptr<orv_serial::session::Port> port =
      orv_serial::session::Port::start(*config, lister, std::move(sink), engine, opener);
  {
    std::lock_guard lock(s->port_mu);
    if (!s->closed) s->port_slot = port;
  }
  if (s->closed) port->close();
  return Json(id);
}

}  // namespace orv_api::serial
