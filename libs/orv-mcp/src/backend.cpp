/*
 * Turns refusals, denials, authentication failures and close reasons into the fixed words used
 * outside the program. The pairing words are sent to the bridge as the reason in its messages, so
 * changing one changes the protocol.
 */
#include "orv_mcp/backend.hpp"

namespace orv_mcp::backend {

// The switch has no default, so a compiler can warn about an enumerator without a word. The return
// after it serves values outside the enumeration.
std::string_view word(PairRefusal refusal) {
  switch (refusal) {
    case PairRefusal::InProgress: return "inProgress";
    case PairRefusal::Rate: return "rate";
    case PairRefusal::Policy: return "policy";
    case PairRefusal::Disabled: return "disabled";
    case PairRefusal::MaxClients: return "maxClients";
  }
  return "policy";
}

std::string_view word(PairDenial denial) {
  switch (denial) {
    case PairDenial::Denied: return "denied";
    case PairDenial::Expired: return "expired";
    case PairDenial::TooManyWrong: return "tooManyWrong";
    case PairDenial::Replaced: return "replaced";
  }
  return "denied";
}

std::string_view word(AuthFail fail) {
  switch (fail) {
    case AuthFail::Peer: return "peer";
    case AuthFail::Inspect: return "inspect";
    case AuthFail::ExeHash: return "exehash";
    case AuthFail::BadProof: return "badProof";
    case AuthFail::Revoked: return "revoked";
    case AuthFail::Expired: return "expired";
    case AuthFail::Clock: return "clock";
    case AuthFail::Unknown: return "unknown";
    case AuthFail::Disabled: return "disabled";
    case AuthFail::Hello: return "hello";
  }
  return "hello";
}

// Nothing for an ordinary end of stream, so a caller can tell it from a close that has a reason to
// show.
std::optional<std::string> text(const CloseWhy& why) {
  struct Visit {
    std::optional<std::string> operator()(const close_why::EndOfStream&) const { return std::nullopt; }
    std::optional<std::string> operator()(const close_why::Closed&) const { return "closed"; }
    std::optional<std::string> operator()(const close_why::Protocol& p) const { return p.word; }
    std::optional<std::string> operator()(const close_why::Transport& t) const { return t.message; }
  };
  return std::visit(Visit{}, why);
}

}  // namespace orv_mcp::backend
