/*
 * Turns failures of the HTTP client into the AI layer's errors with a message key for the user.
 * There is one entry point for each phase of a request: preparing it, waiting for the response and
 * reading the body. Each uses the client's error kind as far as it helps and leaves the rest to a
 * shared keyword search in the error text. Timeouts are marked retryable on the way.
 */
#include "http_errors.hpp"

#include <array>

#include "orv_ai/http.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::http {

namespace {


AiError make(ErrorCode code, const char* key) {
  return AiError::of(code, std::string_view(key));
}

AiError retryable(AiError e) {
  e.retryable = true;
  return e;
}

// Lowers ASCII letters and drops spaces and underscores, so "Unknown Issuer", "unknown_issuer" and
// "UnknownIssuer" all become "unknownissuer". The words passed to has_any must be written in this
// folded form.
std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return out;
}

bool has_any(std::string_view folded, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (folded.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// The first match wins, so the order matters. A text such as "invalid peer certificate:
// UnknownIssuer" also contains "certificate" and would end as a general TLS failure if the
// specific tests did not come first. The optional kind helps only where the text has not already
// matched an earlier test.
AiError map_text(std::string_view text, std::optional<IoKind> kind) {
  const auto f = fold(text);
  if (has_any(f, {"unknownissuer", "unknownca"})) return make(ErrorCode::Tls, "be.ai.http.certUntrusted");
  if (has_any(f, {"notvalidforname", "notvalidfor"})) return make(ErrorCode::TlsName, "be.ai.http.certName");
  if (has_any(f, {"certificate", "tls", "handshake"})) return make(ErrorCode::Tls, "be.ai.http.tlsFailed");
  if (kind == IoKind::TimedOut || has_any(f, {"timeout"})) {
    return retryable(make(ErrorCode::ConnectTimeout, "be.ai.http.connectTimeout"));
  }
  if (has_any(f, {"proxy"})) return make(ErrorCode::Proxy, "be.ai.http.proxyConnect");
  if (has_any(f, {"httpparsefail", "protocol"})) return make(ErrorCode::Protocol, "be.ai.http.notHttp");
  if (kind == IoKind::Refused || has_any(f, {"connectionrefused"})) {
    return make(ErrorCode::Connect, "be.ai.http.refused");
  }
  return make(ErrorCode::Connect, "be.ai.http.connectFailed");
}

AiError redirect_error() { return make(ErrorCode::Redirect, "be.ai.http.redirected"); }

AiError truncated_error() { return make(ErrorCode::Truncated, "be.ai.http.truncated"); }

namespace errors {

using orv_http::Kind;

// Only failures of the proxy settings and the CA file have their own messages here; other kinds
// are judged by their text.
AiError preparing(const orv_http::Error& error) {
  switch (error.kind) {
    case Kind::ProxyInvalid: return make(ErrorCode::Proxy, "be.ai.http.proxyAddressBad");
    case Kind::ProxyUnsupported: return make(ErrorCode::ProxyUnsupported, "be.ai.http.socksUnsupported");
    case Kind::CaFile: return make(ErrorCode::Tls, "be.ai.http.caNoCert");
    default: return map_text(error.text);
  }
}

// The client's kinds say more than its texts; the texts decide the rest.
AiError before_response(const orv_http::Error& error) {
  switch (error.kind) {
    case Kind::Protocol: return make(ErrorCode::Protocol, "be.ai.http.notHttp");
    case Kind::Timeout: return retryable(make(ErrorCode::ConnectTimeout, "be.ai.http.connectTimeout"));
    case Kind::Resolve: return make(ErrorCode::Connect, "be.ai.http.hostNotFound");
    case Kind::ProxyInvalid: return make(ErrorCode::Proxy, "be.ai.http.proxyAddressBad");
    case Kind::CertUntrusted: return make(ErrorCode::Tls, "be.ai.http.certUntrusted");
    case Kind::CertName: return make(ErrorCode::TlsName, "be.ai.http.certName");
    case Kind::Tls: return make(ErrorCode::Tls, "be.ai.http.tlsFailed");
    case Kind::Proxy: return make(ErrorCode::Proxy, "be.ai.http.proxyConnect");
    // The kind is only a hint: a text that mentions a certificate, a timeout or a proxy still gets
    // that error, and what matches nothing earlier is reported as refused.
    case Kind::Connect: return map_text(error.text, IoKind::Refused);
    default: return map_text(error.text);
  }
}

// Only a timeout is passed on as a kind. It becomes a retryable ConnectTimeout unless the text
// names a certificate or TLS problem, which is tested earlier.
AiError during_body(const orv_http::Error& error) {
  return map_text(error.text, error.kind == Kind::Timeout ? std::optional(IoKind::TimedOut) : std::nullopt);
}

// The text contains none of the keywords, so it falls through to the general Connect error.
AiError invalid_text() { return map_text("stream did not contain valid UTF-8"); }

AiError no_watchdog() { return make(ErrorCode::Failed, "be.ai.provider.requestFailed"); }

}  // namespace errors

}  // namespace orv_ai::http
