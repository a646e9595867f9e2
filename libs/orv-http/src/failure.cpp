/*
 * Translates a failed libcurl transfer into an Error. The code alone gives a first kind and text;
 * details read from the easy handle then refine two cases, a tunnel the proxy refused and a
 * certificate that failed verification. The handle must therefore still exist and hold the state
 * of that transfer.
 */
#include "failure.hpp"

#include <openssl/x509_vfy.h>

#include <string>

namespace orv_http::failure {

namespace {

Kind kind_of(CURLcode code, bool proxied) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return Kind::Invalid;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return Kind::Proxy;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Kind::Resolve;
    case CURLE_COULDNT_CONNECT:
      // Through a proxy the only connection made is to the proxy.
      return proxied ? Kind::Proxy : Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
      return Kind::CertUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return Kind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:  // HTTP/0.9 and the like
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return Kind::Protocol;
    case CURLE_FILESIZE_EXCEEDED:
      return Kind::TooLarge;
    default:
      return Kind::Network;
  }
}

// A failed query gives 0, which the callers read as "no CONNECT answer" or as X509_V_OK.
long info_long(CURL* easy, CURLINFO what) {
  long v = 0;
  if (curl_easy_getinfo(easy, what, &v) != CURLE_OK) return 0;
  return v;
}

}  // namespace

Error from_curl(CURLcode code, CURL* easy, bool proxied) {
  Error e{kind_of(code, proxied), curl_easy_strerror(code)};
  // The connect limit is the only one perform hands to libcurl; the others end in its own loop and
  // do not come through here.
  if (e.kind == Kind::Timeout) e.deadline = Deadline::Connect;

  // A proxy that answers CONNECT with an error ends as a receive failure.
  const long tunnel = info_long(easy, CURLINFO_HTTP_CONNECTCODE);
  // The value is 0 when no CONNECT was answered. A 407 gives "the proxy refused the tunnel (HTTP
  // 407)" and overrides the kind taken from the code.
  if (proxied && tunnel >= 300) {
    e.kind = Kind::Proxy;
    e.text = "the proxy refused the tunnel (HTTP " + std::to_string(tunnel) + ")";
    return e;
  }

  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    long verify = info_long(easy, CURLINFO_SSL_VERIFYRESULT);
    // When the server's result shows no fault, the failed handshake may be the one with an https
    // proxy, so that result is read instead.
    if (verify == X509_V_OK && proxied) verify = info_long(easy, CURLINFO_PROXY_SSL_VERIFYRESULT);
    // libcurl checks the name itself, before it reads the chain's verdict,
    // which then keeps its starting value of "unspecified".
    if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED || verify == X509_V_ERR_HOSTNAME_MISMATCH ||
        verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      e.kind = Kind::CertName;
      e.text += ": the certificate is not valid for the host name";
    } else {
      // The kind stays CertUntrusted here and OpenSSL's reason is appended: an expired certificate
      // adds "certificate has expired".
      e.text += ": ";
      e.text += X509_verify_cert_error_string(verify);
    }
  }
  return e;
}

}  // namespace orv_http::failure
