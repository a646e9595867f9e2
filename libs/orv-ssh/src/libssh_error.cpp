/*
 * Turns the free text libssh leaves on a session into typed failures, working by substring search.
 * The session reader fetches the text and hands it to the text classifier, which tries its
 * readings from the most specific to the vaguest and returns at the first that fits. The original
 * text is kept in the result whichever kind is chosen. The functions share no state, so a result
 * depends only on the text and the system's error strings.
 */
#include "libssh_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "orv_i18n/message.hpp"

namespace orv_ssh {
namespace {

// Empty items are dropped, so "a,,b" gives a and b, and an empty text gives an empty list.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// "... no match for method <desc>: server [<list>], client [<list>]"
std::optional<failure::NoCommonAlgorithm> parse_no_match(std::string_view text) {
  const auto at = text.find("no match for method ");
  if (at == std::string_view::npos) return std::nullopt;
  // 20 is the length of the phrase searched for, so `rest` starts at the method's description.
  std::string_view rest = text.substr(at + 20);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view desc = rest.substr(0, colon);
  failure::NoCommonAlgorithm nc;
  if (desc.find("kex") != std::string_view::npos) {
    nc.kind = failure::AlgorithmKind::Kex;
  } else if (desc.find("host key") != std::string_view::npos) {
    nc.kind = failure::AlgorithmKind::HostKey;
  } else if (desc.find("encryption") != std::string_view::npos) {
    nc.kind = failure::AlgorithmKind::Cipher;
  } else if (desc.find("mac") != std::string_view::npos) {
    nc.kind = failure::AlgorithmKind::Mac;
  } else if (desc.find("compression") != std::string_view::npos) {
    nc.kind = failure::AlgorithmKind::Compression;
  } else {
    return std::nullopt;
  }
  // The keys include the bracket so that a direction in the description, such as "client->server",
  // is not taken for a list. A missing list comes back empty and the failure is still reported.
  auto list_after = [&](std::string_view key) -> std::vector<std::string> {
    const auto k = rest.find(key);
    if (k == std::string_view::npos) return {};
    const auto open = rest.find('[', k);
    const auto close = rest.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return split_list(rest.substr(open + 1, close - open - 1));
  };
  nc.server = list_after("server [");
  nc.client = list_after("client [");
  return nc;
}

// Only the message text is at hand, so the number is recovered by looking for each candidate's
// strerror() wording in it.
std::optional<std::error_code> errno_of(std::string_view text) {
  static const int known[] = {ECONNREFUSED, ECONNRESET, ECONNABORTED, EPIPE,    EHOSTUNREACH,
                              ENETUNREACH,  ETIMEDOUT,  ENOTCONN,     ENETDOWN, EHOSTDOWN};
  for (int e : known) {
    if (text.find(std::strerror(e)) != std::string_view::npos) {
      return std::error_code(e, std::system_category());
    }
  }
  return std::nullopt;
}

}  // namespace

failure::LibError lib_error_text(std::string_view text) {
  failure::LibError e;
  e.text = std::string(text);
  // Must come before the "kex error" test below, since a no-match text can contain those words too
  // and would lose its lists.
  if (auto nc = parse_no_match(text)) {
    e.kind = failure::LibError::Kind::NoCommonAlgorithm;
    e.no_common = std::move(nc);
    return e;
  }
  if (text.find("Socket error: disconnected") != std::string_view::npos ||
      text.find("Connection closed by the remote side") != std::string_view::npos ||
      text.find("Remote host closed connection") != std::string_view::npos ||
      text == "Disconnected") {
    e.kind = failure::LibError::Kind::Disconnected;
    return e;
  }
  // Runs ahead of the timeout test: a text holding the system's wording for ETIMEDOUT becomes Io
  // with its code, not ConnectTimeout.
  if (auto io = errno_of(text)) {
    e.kind = failure::LibError::Kind::Io;
    e.io = *io;
    return e;
  }
  if (text.find("kex error") != std::string_view::npos ||
      text.find("key exchange") != std::string_view::npos) {
    e.kind = failure::LibError::Kind::KexFailed;
    return e;
  }
  if (text.find("Timeout") != std::string_view::npos ||
      text.find("timed out") != std::string_view::npos) {
    e.kind = failure::LibError::Kind::ConnectTimeout;
    return e;
  }
  e.kind = failure::LibError::Kind::Other;
  return e;
}

failure::LibError lib_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  // A null text is read as empty, which ends up as Other.
  return lib_error_text(text ? text : "");
}

std::string request_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  if (text != nullptr && *text != '\0') return text;
  return orv_i18n::Msg("be.ssh.request.noReason").render();
}

std::optional<std::uint32_t> open_refusal_code(std::string_view text) {
  const auto at = text.find("error (");
  if (at == std::string_view::npos) return std::nullopt;
  std::uint32_t code = 0;
  bool any = false;
  // Starts past the 7 characters of "error (" and stops at the first non-digit: "error (12)" gives
  // 1, then 1 * 10 + 2 = 12.
  for (std::size_t i = at + 7; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    code = code * 10 + static_cast<std::uint32_t>(text[i] - '0');
    any = true;
  }
  // Tells a missing number from a real code of 0.
  if (!any) return std::nullopt;
  return code;
}

}  // namespace orv_ssh
