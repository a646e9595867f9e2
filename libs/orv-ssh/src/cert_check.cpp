// What a certificate's validity window and principals mean for the user at a
// given moment: its description, warnings, the login check and time texts.

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "orv_core/civil.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/cert.hpp"

namespace orv_ssh::keys::cert {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;

// Bounds above the signed range are compared as its largest value.
std::int64_t capped(std::uint64_t bound) {
  return bound > static_cast<std::uint64_t>(kNoEnd) ? kNoEnd : static_cast<std::int64_t>(bound);
}

bool not_yet_valid(const Certificate& c, std::int64_t now) {
  return c.valid_after != kNoBound && now < capped(c.valid_after);
}

// Seconds from `now` to `until` (never negative), saturated where a
// negative `now` would overflow.
std::int64_t left_until(std::int64_t until, std::int64_t now) {
  if (now < 0 && until > kNoEnd + now) return kNoEnd;
  return until - now;
}

std::int64_t remaining(const Certificate& c, std::int64_t now) {
  return left_until(capped(c.valid_before), now);
}

// Key ids and principals go into JSON, which holds only valid UTF-8.
std::string lossy_utf8(std::string_view bytes) {
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0, len = 0; i < bytes.size(); i += len) {
    orv_core::utf8::append(out, orv_core::utf8::decode_at(bytes, i, len));
  }
  return out;
}

}  // namespace

meta::CertMeta meta(const Certificate& c) {
  meta::CertMeta m;
  m.type = c.type;
  m.key_id = lossy_utf8(c.key_id);
  m.serial = c.serial;
  for (const auto& p : c.principals) m.principals.push_back(lossy_utf8(p));
  m.valid_after = c.valid_after == kNoBound ? 0 : capped(c.valid_after);
  if (c.valid_before != kNoBound) m.valid_before = capped(c.valid_before);
  m.ca_fingerprint = fingerprint(c.ca_blob);
  return m;
}

std::optional<std::string> blocking_message(const Certificate& c, std::int64_t now) {
  if (not_yet_valid(c, now)) {
    return orv_i18n::Msg("be.ssh.cert.notYetValid").arg("from", format_time(capped(c.valid_after))).render();
  }
  if (c.valid_before != kNoBound && remaining(c, now) <= 0) {
    return orv_i18n::Msg("be.ssh.cert.expired").arg("at", format_time(capped(c.valid_before))).render();
  }
  return std::nullopt;
}

std::vector<std::string> warnings(const Certificate& c, std::optional<std::string_view> login,
                                  std::int64_t now) {
  std::vector<std::string> out;
  if (not_yet_valid(c, now)) {
    out.push_back(
        orv_i18n::Msg("be.ssh.cert.warnNotYetValid").arg("from", format_time(capped(c.valid_after))).render());
  } else if (c.valid_before != kNoBound) {
    const std::int64_t left = remaining(c, now);
    const std::string until = format_time(capped(c.valid_before));
    if (left <= 0) {
      out.push_back(orv_i18n::Msg("be.ssh.cert.warnExpired").arg("at", until).render());
    } else if (left < kDay) {
      out.push_back(orv_i18n::Msg("be.ssh.cert.warnExpiresSoon").arg("until", until).render());
    } else if (left <= kWeek) {
      out.push_back(orv_i18n::Msg("be.ssh.cert.warnExpiresInDays")
                        .arg("days", left / kDay)
                        .arg("until", until)
                        .render());
    }
  }
  if (login && !login->empty()) {
    bool listed = false;
    for (const auto& p : c.principals) listed = listed || p == *login;
    if (!listed) out.push_back(orv_i18n::Msg("be.ssh.cert.warnNoPrincipal").arg("user", *login).render());
  }
  return out;
}

std::expected<LoginCert, std::string> for_login(std::string_view text, std::string_view public_blob,
                                                std::int64_t now) {
  auto cert = parse(text);
  if (!cert) return std::unexpected(cert.error());
  if (cert->public_blob != public_blob) {
    return std::unexpected(orv_i18n::Msg("be.ssh.cert.keyMismatch").render());
  }
  if (auto blocked = blocking_message(*cert, now)) return std::unexpected(*std::move(blocked));
  LoginCert out;
  out.until = cert->valid_before == kNoBound ? kNoEnd : capped(cert->valid_before);
  const std::int64_t left = left_until(out.until, now);
  out.expires_soon = left > 0 && left <= kWeek;
  out.cert = *std::move(cert);
  return out;
}

std::string format_time(std::int64_t secs) {
  // Floor division, so a moment before 1970 falls on the day before.
  std::int64_t days = secs / kDay;
  std::int64_t of_day = secs % kDay;
  if (of_day < 0) {
    of_day += kDay;
    --days;
  }
  const auto date = orv_core::civil_from_days(days);
  const std::string y = date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02} UTC", y, date.month, date.day, of_day / 3600, of_day % 3600 / 60);
}

std::int64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace orv_ssh::keys::cert
