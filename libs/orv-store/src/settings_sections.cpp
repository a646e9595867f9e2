/*
 * Turns sections of the settings JSON into typed structs, so that later code meets only values in
 * range and words from a fixed choice. Each section function reads its members by key, puts a
 * default in place of what it cannot accept, and reports no error. The vault, whose auto-lock part
 * has a function of its own, is the one nested section. Members with a key outside a section's key
 * list go unchanged into `extras`. No state is shared, so the sections can be read in any order.
 */
#include "orv_store/settings_sections.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "orv_store/jsx.hpp"
#include "orv_store/servers/validate.hpp"
#include "orv_store/settings_values.hpp"
#include "record.hpp"
#include "settings_read.hpp"

namespace orv_store::settings {
namespace {

using read::bool_or;
using read::field;
using read::object_or_empty;
using read::word_or;

// The key lists here tell `extras` what a section already reads. A member read below but not
// listed would end up twice, in its field and in `extras`.
constexpr std::array<std::string_view, 8> kLoggingKeys{"enabled",     "level",     "retentionDays",
                                                       "dir",         "hashChain", "chainMode",
                                                       "anchorEvery", "anchorDir"};
constexpr std::array<std::string_view, 4> kRecordingKeys{"defaultOn", "includeInput", "dir",
                                                         "retentionDays"};
constexpr std::array<std::string_view, 10> kSyslogKeys{
    "enabled",   "host",   "port",           "protocol",      "facility",
    "tlsVerify", "caFile", "clientCertFile", "clientKeyFile", "clientKeyHasPassphrase"};
constexpr std::array<std::string_view, 6> kUpdateKeys{
    "enabled", "channel", "checkIntervalHours", "autoDownload", "feedUrl", "applyMode"};
constexpr std::array<std::string_view, 1> kSessionKeys{"preventSleep"};
constexpr std::array<std::string_view, 6> kMonitorKeys{
    "enabled", "intervalSec", "diskIntervalSec", "warnPercent", "dangerPercent", "showVirtualFs"};
constexpr std::array<std::string_view, 2> kVaultKeys{"offerSave", "autoLock"};
constexpr std::array<std::string_view, 2> kAuthKeys{"agentSource", "rememberPassphrase"};

// Colons and brackets let an IPv6 literal such as [::1] through. Only the bytes are checked, not
// the form of the address, and non-ASCII bytes fail.
bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
}

std::string syslog_host(const Json* value) {
  if (!value || !value->is_string()) return {};
  // Only outer white space is forgiven: " logs-1 " gives "logs-1", while "logs 1" gives an empty
  // host because of the inner space. A host that is too long is refused, not cut.
  const std::string_view s = jsx::js_trim(value->get_ref<const std::string&>());
  if (jsx::utf16_len(s) > 253 || !std::ranges::all_of(s, is_host_byte)) return {};
  return std::string(s);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Whether the URL has the part at all (an empty one counts).
bool has_part(CURLU* url, CURLUPart part) {
  // Starts as null so that the `curl_free` below is harmless when the call hands back no text.
  char* text = nullptr;
  const CURLUcode rc = curl_url_get(url, part, &text, 0);
  curl_free(text);
  return rc == CURLUE_OK;
}

// An absolute https address with a host, and without user name, password,
// login options, query or fragment.
bool is_feed_url(std::string_view text) {
  // A NUL has to be refused here: `c_str()` below would show curl only the text before it, while
  // the caller stores the whole string.
  if (text.empty() || text.size() > 512 || text.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return false;
  // curl needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  // With no flags set, curl neither adds nor guesses a scheme, so an address without one fails at
  // this point.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return false;

  char* scheme = nullptr;
  // `scheme` is looked at only after a successful call, and compared before it is freed.
  const bool https = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return false;

  char* host = nullptr;
  const bool has_host =
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host != '\0';
  curl_free(host);
  if (!has_host) return false;

  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    if (has_part(url.get(), part)) return false;
  }
  return true;
}

// Rounded, then clamped; `fallback` when not finite.
std::uint32_t rounded_clamped(const Json* value, double lo, double hi, std::uint32_t fallback) {
  const double v = jsx::to_number(value);
  if (!std::isfinite(v)) return fallback;
  return static_cast<std::uint32_t>(std::clamp(round_half_up(v), lo, hi));
}

}  // namespace

LoggingSettings sanitize_logging(const Json* value) {
  const Json& in = object_or_empty(value);
  LoggingSettings out;
  out.enabled = bool_or(in, "enabled", true);
  // The fallback word need not be in the list, as it is the result either way.
  out.level = word_or(in, "level", {"detailed"}, "basic");
  out.retention_days = days(field(in, "retentionDays"));
  out.dir = abs_path(field(in, "dir"));
  out.hash_chain = bool_or(in, "hashChain", true);
  out.chain_mode = word_or(in, "chainMode", {"sha256"}, "hmac");
  // 0 is accepted. A fraction or a number out of range is not clamped but ignored, which leaves
  // the struct's own default.
  if (auto n = int_range(field(in, "anchorEvery"), 0, 100000)) {
    out.anchor_every = static_cast<std::uint32_t>(*n);
  }
  out.anchor_dir = abs_path(field(in, "anchorDir"));
  out.extras = extras(in, kLoggingKeys);
  return out;
}

RecordingSettings sanitize_recording(const Json* value) {
  const Json& in = object_or_empty(value);
  RecordingSettings out;
  out.default_on = bool_or(in, "defaultOn", false);
  out.include_input = bool_or(in, "includeInput", false);
  out.dir = abs_path(field(in, "dir"));
  out.retention_days = days(field(in, "retentionDays"));
  out.extras = extras(in, kRecordingKeys);
  return out;
}

SyslogSettings sanitize_syslog(const Json* value) {
  const Json& in = object_or_empty(value);
  SyslogSettings out;
  // Read before the port, whose default depends on it.
  out.protocol = word_or(in, "protocol", {"tcp", "tls"}, "udp");
  out.host = syslog_host(field(in, "host"));
  out.enabled = bool_or(in, "enabled", false);
  // Port 70000 with protocol "tls" gives 6514, and with "udp" or "tcp" 514. The limits also make
  // the cast to 16 bits lossless.
  if (auto n = int_range(field(in, "port"), 1, 65535)) {
    out.port = static_cast<std::uint16_t>(*n);
  } else {
    out.port = out.protocol == "tls" ? 6514 : 514;
  }
  if (auto n = int_range(field(in, "facility"), 0, 23)) {
    out.facility = static_cast<std::uint8_t>(*n);
  }
  out.tls_verify = bool_or(in, "tlsVerify", true);
  out.ca_file = abs_path(field(in, "caFile"));
  out.client_cert_file = abs_path(field(in, "clientCertFile"));
  out.client_key_file = abs_path(field(in, "clientKeyFile"));
  out.client_key_has_passphrase = bool_or(in, "clientKeyHasPassphrase", false);
  out.extras = extras(in, kSyslogKeys);
  return out;
}

UpdateSettings sanitize_updates(const Json* value) {
  const Json& in = object_or_empty(value);
  UpdateSettings out;
  out.enabled = bool_or(in, "enabled", false);
  out.channel = word_or(in, "channel", {"beta", "preview", "stable", "prerelease"}, "stable");
  // "prerelease" is an accepted spelling of "beta". It has to stay in the list above, or it would
  // fall back to "stable" before this line sees it.
  if (out.channel == "prerelease") out.channel = "beta";
  if (auto n = int_range(field(in, "checkIntervalHours"), 1, 168)) {
    out.check_interval_hours = static_cast<std::uint32_t>(*n);
  }
  out.auto_download = bool_or(in, "autoDownload", false);
  // The text is stored as written, not in the form curl would give it. A refused address leaves
  // the field at its default.
  if (const std::string* url = record::text_member(in, "feedUrl"); url && is_feed_url(*url)) {
    out.feed_url = *url;
  }
  out.apply_mode = word_or(in, "applyMode", {"installer", "manual", "inApp"}, "");
  out.extras = extras(in, kUpdateKeys);
  return out;
}

SessionSettings sanitize_session(const Json* value) {
  const Json& in = object_or_empty(value);
  SessionSettings out;
  // Sleep is left alone only when "off" is spelled out, because the fallback is "whileConnected".
  out.prevent_sleep =
      word_or(in, "preventSleep", {"off", "whileTransferring", "whileConnected"}, "whileConnected");
  out.extras = extras(in, kSessionKeys);
  return out;
}

std::optional<MonitorSettings> sanitize_monitor(const Json* value) {
  // A missing section stays distinct from an empty object, which gives a full set of defaults.
  if (!value || !value->is_object()) return std::nullopt;
  const Json& in = *value;
  MonitorSettings out;
  out.enabled = bool_or(in, "enabled", true);
  out.interval_sec = rounded_clamped(field(in, "intervalSec"), 2, 60, 5);
  out.disk_interval_sec = rounded_clamped(field(in, "diskIntervalSec"), 10, 300, 30);
  out.warn_percent = rounded_clamped(field(in, "warnPercent"), 50, 99, 80);
  out.danger_percent = rounded_clamped(field(in, "dangerPercent"), 50, 99, 90);
  // The warning must lie below the danger mark. Both are reset together, since one default beside
  // one given value could still be out of order: 95 and 92 become 80 and 90. Clamping can cause
  // this too, as 120 and 150 both turn into 99.
  if (out.warn_percent >= out.danger_percent) {
    out.warn_percent = 80;
    out.danger_percent = 90;
  }
  out.show_virtual_fs = bool_or(in, "showVirtualFs", false);
  out.extras = extras(in, kMonitorKeys);
  return out;
}

std::optional<AutoLockSettings> sanitize_auto_lock(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  AutoLockSettings out;
  // Only these five values count, with no rounding to the nearest: 10 is ignored.
  if (auto n = record::integer_form(field(*value, "idleMinutes"));
      n && (*n == 0 || *n == 5 || *n == 15 || *n == 30 || *n == 60)) {
    out.idle_minutes = static_cast<std::uint32_t>(*n);
  }
  out.on_os_lock = read::opt_bool(*value, "onOsLock");
  out.on_minimize = read::opt_bool(*value, "onMinimize");
  // For the two switches this tests presence, not value, so an explicit false is enough to keep
  // the section. With nothing usable in it, the section counts as absent. Unknown members inside
  // it are dropped, because it has no `extras`.
  if (!out.idle_minutes && !out.on_os_lock && !out.on_minimize) return std::nullopt;
  return out;
}

VaultSettings sanitize_vault(const Json* value) {
  const Json& in = object_or_empty(value);
  VaultSettings out;
  out.offer_save = bool_or(in, "offerSave", true);
  out.auto_lock = sanitize_auto_lock(field(in, "autoLock"));
  out.extras = extras(in, kVaultKeys);
  return out;
}

std::optional<AuthSettings> sanitize_auth(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  AuthSettings out;
  // A refused source leaves the struct's default and does not discard the rest of the section.
  if (auto source = servers::sanitize_agent_source(field(*value, "agentSource"))) {
    out.agent_source = std::move(*source);
  }
  out.remember_passphrase = bool_or(*value, "rememberPassphrase", false);
  out.extras = extras(*value, kAuthKeys);
  return out;
}

}  // namespace orv_store::settings
