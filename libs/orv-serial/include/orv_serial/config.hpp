// Every setting of one serial session as one value, read tolerantly from the
// server's serial block over a defaults object: a wrong value falls back to
// what the field would otherwise have, and only a missing port fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "orv_core/json.hpp"

namespace orv_serial::link {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class FlowControl : std::uint8_t { None, XonXoff, RtsCts };

struct SerialSettings {
  std::uint32_t baud = 9600;
  Parity parity = Parity::None;
  std::uint8_t data_bits = 8;  // 5 to 8
  FlowControl flow = FlowControl::None;
  std::uint8_t stop_bits = 1;  // 1 or 2

  // "9600 8N1"
  std::string summary() const;
  bool operator==(const SerialSettings&) const = default;
};

}  // namespace orv_serial::link

namespace orv_serial::config {

using link::FlowControl;
using link::Parity;
using link::SerialSettings;

enum class RxNewline : std::uint8_t { None, CrCrlf, LfCrlf };
enum class EnterSends : std::uint8_t { Cr, Lf, Crlf };
enum class ReconnectMode : std::uint8_t { Off, OnReplug, Always };
enum class TimestampMode : std::uint8_t { Off, Log, ScreenAndLog };

inline constexpr const char* kDefaultTimestampFormat = "[%Y-%m-%d %H:%M:%S.%f] ";

// The USB identity a device is found again by; any part may be absent.
struct DeviceMatch {
  std::optional<std::string> serial_number;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;

  bool any() const { return serial_number || vid || pid; }
  bool operator==(const DeviceMatch&) const = default;
};

struct SessionConfig {
  std::string port;
  std::string timestamp_format = kDefaultTimestampFormat;
  DeviceMatch device;
  SerialSettings settings;
  std::uint32_t break_ms = 250;
  std::uint32_t char_delay_ms = 0;
  std::uint32_t line_delay_ms = 0;
  bool dtr_on_open = true;
  bool rts_on_open = true;
  bool local_echo = false;
  RxNewline rx_newline = RxNewline::None;
  EnterSends enter_sends = EnterSends::Cr;
  ReconnectMode reconnect = ReconnectMode::OnReplug;
  TimestampMode timestamps = TimestampMode::Off;

  // The error is already rendered in the current language.
  static std::expected<SessionConfig, std::string> from_json(
      const orv_core::Json& block, const orv_core::Json* defaults = nullptr);

  // Takes every valid line, pacing, line-control and terminal key of
  // `patch`; never the port, the USB identity or the time-stamp format.
  void apply(const orv_core::Json& patch);

  std::string summary() const { return settings.summary(); }
};

}  // namespace orv_serial::config
