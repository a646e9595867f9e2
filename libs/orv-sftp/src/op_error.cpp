/*
 * Turns an SFTP client error into an OpError with a translated message for the user. sftp_error()
 * logs the error first, then has reason() choose the text, and finally adds the path. The choice
 * goes by error kind, with text matching used only for protocol errors, whose kind alone doesn't
 * tell a lost channel from other failures.
 */
#include "orv_sftp/op_error.hpp"

#include <algorithm>
#include <array>

#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"

namespace orv_sftp::names {
namespace {

using orv_ssh::sftp::ClientError;
using orv_ssh::sftp::Status;
using orv_i18n::Msg;

constexpr std::string_view kTarget = "sftp";

// Any code point U+AC00..U+D7A3 (UTF-8 EA B0 80 .. ED 9E A3).
bool has_hangul(std::string_view text) {
  // The range lies wholly within three-byte sequences, so other lead bytes are skipped. For EA B0
  // 80 the parts are 0xA000, 0xC00 and 0, which add up to 0xAC00.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if ((b0 & 0xF0) != 0xE0) continue;
    auto b1 = static_cast<unsigned char>(text[i + 1]);
    auto b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    unsigned cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    if (cp >= 0xAC00 && cp <= 0xD7A3) return true;
  }
  return false;
}

// The text is lowered for ASCII letters only, so entries in kWords must be lower case to match.
bool sounds_like_lost_channel(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  static constexpr std::array<std::string_view, 6> kWords = {
      "session closed", "senderror", "recverror", "sender dropped", "not connected", "channel"};
  return std::ranges::any_of(kWords, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// Detail that contains Hangul is returned as it is; other detail is placed inside the translated
// "failed with" message.
std::string failed_with(std::string_view detail) {
  if (has_hangul(detail)) return std::string(detail);
  return Msg("be.sftp.errors.failedWith").arg("detail", std::string(detail)).render();
}

OpError reason(const ClientError& e) {
  switch (e.kind) {
    case ClientError::Kind::Status:
      if (e.is(Status::NoConnection) || e.is(Status::ConnectionLost))
        return OpError::make(Msg("be.sftp.errors.connectionLost").render());
      if (e.is(Status::NoSuchFile)) return OpError::make(Msg("be.sftp.errors.pathNotFound").render());
      // This branch also sets kPermissionDenied next to the message, so it builds the OpError
      // directly instead of through make().
      if (e.is(Status::PermissionDenied))
        return OpError{Msg("be.sftp.errors.permissionDenied").render(), std::string(kPermissionDenied)};
      if (e.message.empty()) return OpError::make(Msg("be.sftp.errors.failed").render());
      return OpError::make(failed_with(e.message));
    case ClientError::Kind::Io:
    case ClientError::Kind::Timeout:
      return OpError::make(Msg("be.sftp.errors.connectionLost").render());
    case ClientError::Kind::Protocol:
      if (e.message.empty()) return OpError::make(Msg("be.sftp.errors.failed").render());
      // Must come before the lost channel test, which would otherwise claim a malformed reply if
      // its text held one of the words.
      if (is_malformed_reply(e)) return OpError::make(Msg("be.sftp.errors.malformedReply").render());
      if (sounds_like_lost_channel(e.message))
        return OpError::make(Msg("be.sftp.errors.connectionLost").render());
      break;
    case ClientError::Kind::UnexpectedPacket:
      return OpError::make(Msg("be.sftp.errors.malformedReply").render());
    case ClientError::Kind::ListingTooLong:
      return OpError::make(Msg("be.sftp.errors.listingTooLong").render());
  }
  // Protocol errors that matched none of the tests above end here, with the client's own
  // description.
  return OpError::make(failed_with(e.display()));
}

void note(const ClientError& e) {
  if (e.kind == ClientError::Kind::Status) {
    // A missing path or a refusal is an ordinary answer from a server, so it is logged at debug
    // level and doesn't fill the log with warnings.
    if (e.is(Status::NoSuchFile) || e.is(Status::PermissionDenied))
      orv_diag::debug(kTarget, "SFTP request refused", {{"status", e.code}});
    else
      orv_diag::warn(kTarget, "SFTP request failed", {{"status", e.code}, {"message", e.message}});
    return;
  }
  std::string text = e.display();
  orv_diag::warn(kTarget, "SFTP channel error (timeout, I/O or protocol)", {{"error", text}});
}

}  // namespace

// The Protocol case needs the exact text of kBadMessage; a longer message that contains it doesn't
// count. FsError::from() relies on this test too.
bool is_malformed_reply(const ClientError& error) {
  return error.kind == ClientError::Kind::UnexpectedPacket ||
         (error.kind == ClientError::Kind::Protocol && error.message == kBadMessage);
}

OpError sftp_error(const ClientError& error, std::string_view path) {
  note(error);
  OpError out = reason(error);
  // An empty path leaves the message without the ": " ending.
  if (!path.empty()) {
    out.message += ": ";
    out.message += path;
  }
  return out;
}

std::string not_ready() { return Msg("be.sftp.notReady").render(); }

}  // namespace orv_sftp::names
