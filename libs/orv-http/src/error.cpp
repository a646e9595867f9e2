/*
 * Turns Kind and Deadline values into fixed names for logs. The returned views point at string
 * literals and stay valid for the whole run. Neither switch has a default label, so compilers that
 * warn about unhandled enumerators will point at a newly added one.
 */
#include "orv_http/error.hpp"

namespace orv_http {

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::Invalid: return "invalid";
    case Kind::CaFile: return "caFile";
    case Kind::ProxyInvalid: return "proxyInvalid";
    case Kind::ProxyUnsupported: return "proxyUnsupported";
    case Kind::Proxy: return "proxy";
    case Kind::Resolve: return "resolve";
    case Kind::Connect: return "connect";
    case Kind::Tls: return "tls";
    case Kind::CertUntrusted: return "certUntrusted";
    case Kind::CertName: return "certName";
    case Kind::Protocol: return "protocol";
    case Kind::Network: return "network";
    case Kind::Timeout: return "timeout";
    case Kind::TooLarge: return "tooLarge";
    case Kind::Cancelled: return "cancelled";
  }
  // Reached only by a number outside the enumerators; "network" matches the default of
  // Error::kind.
  return "network";
}

std::string_view name(Deadline deadline) {
  switch (deadline) {
    case Deadline::None: return "none";
    case Deadline::Connect: return "connect";
    case Deadline::FirstByte: return "firstByte";
    case Deadline::Idle: return "idle";
    case Deadline::Total: return "total";
  }
  return "none";
}

}  // namespace orv_http
