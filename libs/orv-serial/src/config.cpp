/*
 * Builds a session's settings in layers: the built-in member values, then the defaults object,
 * then the session's own block, the last two written by the same apply. Small helpers check one
 * key's type and range or name, and leave the field untouched when the check fails, so a bad value
 * keeps what the earlier layer set. The port and the USB identity come from the block alone, the
 * time-stamp format from the defaults alone.
 */
#include "orv_serial/config.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"

namespace orv_serial::link {

std::string SerialSettings::summary() const {
  // Indexed by the numeric value of Parity, so the letters must follow the enumerators' order:
  // Even is 2 and picks 'E', as in "9600 8E1".
  static constexpr std::array<char, 5> kLetters{'N', 'O', 'E', 'M', 'S'};
  return fmt::format("{} {}{}{}", baud, data_bits, kLetters[static_cast<std::size_t>(parity)],
                     stop_bits);
}

}  // namespace orv_serial::link

namespace orv_serial::config {
namespace {

using orv_core::Json;

// A non-negative JSON integer within [lo, hi]; fractions, negative numbers
// and numbers written as text do not count.
std::optional<std::uint64_t> bounded(const Json& obj, const char* key, std::uint64_t lo,
                                     std::uint64_t hi) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  // Tested before the unsigned conversion, which would turn -1 into a huge number that a wide
  // enough `hi` lets through.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  auto v = it->get<std::uint64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// The match is exact and case-sensitive: "Odd" is not "odd" and leaves `field` as it was.
template <class E, std::size_t N>
void take_enum(const Json& obj, const char* key,
               const std::array<std::pair<std::string_view, E>, N>& names, E& field) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return;
  const auto& text = it->get_ref<const std::string&>();
  for (const auto& [name, value] : names) {
    if (name == text) {
      field = value;
      return;
    }
  }
}

void take_bool(const Json& obj, const char* key, bool& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) field = it->get<bool>();
}

constexpr std::array<std::pair<std::string_view, Parity>, 5> kParity{{
    {"none", Parity::None}, {"odd", Parity::Odd}, {"even", Parity::Even},
    {"mark", Parity::Mark}, {"space", Parity::Space}}};
constexpr std::array<std::pair<std::string_view, FlowControl>, 3> kFlow{{
    {"none", FlowControl::None}, {"xonxoff", FlowControl::XonXoff}, {"rtscts", FlowControl::RtsCts}}};
constexpr std::array<std::pair<std::string_view, RxNewline>, 3> kRx{{
    {"none", RxNewline::None}, {"cr-crlf", RxNewline::CrCrlf}, {"lf-crlf", RxNewline::LfCrlf}}};
constexpr std::array<std::pair<std::string_view, EnterSends>, 3> kEnter{{
    {"cr", EnterSends::Cr}, {"lf", EnterSends::Lf}, {"crlf", EnterSends::Crlf}}};
constexpr std::array<std::pair<std::string_view, ReconnectMode>, 3> kReconnect{{
    {"off", ReconnectMode::Off}, {"onReplug", ReconnectMode::OnReplug},
    {"always", ReconnectMode::Always}}};
constexpr std::array<std::pair<std::string_view, TimestampMode>, 3> kStamps{{
    {"off", TimestampMode::Off}, {"log", TimestampMode::Log},
    {"screenAndLog", TimestampMode::ScreenAndLog}}};

}  // namespace

// Keys are taken independently and nothing is reported: with baud 115200 and dataBits 9, the baud
// changes and the data bits stay. The upper bounds keep each narrowing cast lossless, so raising
// one means checking its field's type.
void SessionConfig::apply(const Json& patch) {
  if (!patch.is_object()) return;
  if (auto v = bounded(patch, "baud", 50, 4'000'000)) settings.baud = static_cast<std::uint32_t>(*v);
  if (auto v = bounded(patch, "dataBits", 5, 8)) settings.data_bits = static_cast<std::uint8_t>(*v);
  take_enum(patch, "parity", kParity, settings.parity);
  if (auto v = bounded(patch, "stopBits", 1, 2)) settings.stop_bits = static_cast<std::uint8_t>(*v);
  take_enum(patch, "flow", kFlow, settings.flow);
  take_bool(patch, "dtrOnOpen", dtr_on_open);
  take_bool(patch, "rtsOnOpen", rts_on_open);
  take_bool(patch, "localEcho", local_echo);
  if (auto v = bounded(patch, "breakMs", 10, 5000)) break_ms = static_cast<std::uint32_t>(*v);
  take_enum(patch, "rxNewline", kRx, rx_newline);
  take_enum(patch, "enterSends", kEnter, enter_sends);
  take_enum(patch, "reconnect", kReconnect, reconnect);
  take_enum(patch, "timestamps", kStamps, timestamps);
  // Zero is in range here, so a block can switch off a delay that the defaults set.
  if (auto v = bounded(patch, "charDelayMs", 0, 1000)) char_delay_ms = static_cast<std::uint32_t>(*v);
  if (auto v = bounded(patch, "lineDelayMs", 0, 10'000)) line_delay_ms = static_cast<std::uint32_t>(*v);
}

std::expected<SessionConfig, std::string> SessionConfig::from_json(const Json& block,
                                                                   const Json* defaults) {
  if (!block.is_object()) {
    return std::unexpected(orv_i18n::Msg("be.serial.settingsInvalid").render());
  }
  auto port = block.find("port");
  std::string_view trimmed;
  if (port != block.end() && port->is_string()) trimmed = orv_core::ascii::trim(port->get_ref<const std::string&>());
  // A missing or non-string port leaves `trimmed` empty and so ends here too.
  if (trimmed.empty()) return std::unexpected(orv_i18n::Msg("be.serial.portRequired").render());

  SessionConfig cfg;
  cfg.port = std::string(trimmed);
  if (defaults != nullptr && defaults->is_object()) {
    // Read here because apply skips this key; an empty format keeps the built-in one.
    auto fmt_it = defaults->find("timestampFormat");
    if (fmt_it != defaults->end() && fmt_it->is_string() &&
        !fmt_it->get_ref<const std::string&>().empty()) {
      cfg.timestamp_format = fmt_it->get<std::string>();
    }
    cfg.apply(*defaults);
  }
  // Must follow the defaults so that the block wins: over a default baud of 115200, a block's 9600
  // replaces it, while 20 is below the minimum of 50 and leaves 115200.
  cfg.apply(block);

  auto match = block.find("match");
  if (match != block.end() && match->is_object()) {
    // Each part stands alone: a vid of 70000 is dropped while a valid pid beside it is kept. Zero
    // is accepted and counts as present in DeviceMatch::any.
    if (auto v = bounded(*match, "vid", 0, 65535)) cfg.device.vid = static_cast<std::uint16_t>(*v);
    if (auto v = bounded(*match, "pid", 0, 65535)) cfg.device.pid = static_cast<std::uint16_t>(*v);
    auto sn = match->find("serialNumber");
    if (sn != match->end() && sn->is_string()) cfg.device.serial_number = sn->get<std::string>();
  }
  return cfg;
}

}  // namespace orv_serial::config
