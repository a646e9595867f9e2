// How a transfer failed. Texts are English, for logs and details; they are
// made from libcurl's code and OpenSSL's verify result and never hold a URL,
// a header or a credential.
#pragma once

#include <string>
#include <string_view>

namespace orv_http {

enum class Kind {
  Invalid,           // the request was refused before connecting (URL, header)
  CaFile,            // the CA file holds no certificate
  ProxyInvalid,      // the proxy address is not an http or https URL with a host
  ProxyUnsupported,  // a SOCKS proxy
  Proxy,             // the proxy could not be reached, or refused the tunnel
  Resolve,           // the host name was not found
  Connect,           // the connection was refused or could not be made
  Tls,               // the secure connection could not be set up
  CertUntrusted,     // the server's certificate chain is not trusted
  CertName,          // the certificate does not name the host
  Protocol,          // the answer is not HTTP
  Network,           // sending or receiving failed once connected
  Timeout,           // a limit passed; see Error::deadline
  TooLarge,          // the response head or body passed its cap
  Cancelled,         // Canceller::cancel
};

// Which limit ended a transfer of kind Timeout.
enum class Deadline { None, Connect, FirstByte, Idle, Total };

struct Error {
  Kind kind = Kind::Network;
  std::string text;
  Deadline deadline = Deadline::None;
};

// "invalid", "caFile", ..., "cancelled": the kind's name for logs.
std::string_view name(Kind kind);
// "none", "connect", "firstByte", "idle", "total".
std::string_view name(Deadline deadline);

}  // namespace orv_http
