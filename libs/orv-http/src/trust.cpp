/*
 * Builds the PEM text of trusted roots from a caller's CA file and, when named, the system bundle.
 * The caller's text is cut into sections and each must parse as a certificate to be kept; the
 * bundle is appended as it stands.
 */
#include "trust.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace orv_http::trust {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

bool readable(std::string_view section) {
  BIO* bio = BIO_new_mem_buf(section.data(), static_cast<int>(section.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  X509_free(cert);
  return true;
}

}  // namespace

std::string certificates(std::string_view pem) {
  std::string out;
  std::size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const auto end = pem.find(kEnd, at + kBegin.size());
    // With no END ahead, no later section can be closed either.
    if (end == std::string_view::npos) break;
    // A BEGIN of another section inside means this one was never closed.
    const auto next = pem.find("-----BEGIN ", at + kBegin.size());
    // For a certificate cut off before a key section, the scan resumes at the key's BEGIN, so the
    // END of a later certificate is not paired with the broken one.
    if (next != std::string_view::npos && next < end) {
      at = next;
      continue;
    }
    const auto section = pem.substr(at, end + kEnd.size() - at);
    if (readable(section)) {
      out.append(section);
      out.push_back('\n');
    }
    at = end + kEnd.size();
  }
  return out;
}

std::expected<std::string, Error> roots(std::string_view pem, const std::string& bundle) {
  std::string out = certificates(pem);
  // Tested before the bundle is added, which would otherwise hide a CA file without certificates.
  if (out.empty()) return std::unexpected(Error{Kind::CaFile, "the CA file holds no certificate"});
  if (!bundle.empty()) {
    std::ifstream in(bundle, std::ios::binary);
    // A bundle that cannot be opened is skipped without an error.
    if (in) out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace orv_http::trust
