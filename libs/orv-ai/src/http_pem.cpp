#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "orv_ai/http.hpp"

namespace orv_ai::http {

namespace {

// RFC 2253's form, which RFC 4514 keeps, but with UTF-8 written as it is.
constexpr unsigned long kRfc4514 = XN_FLAG_RFC2253 & ~static_cast<unsigned long>(ASN1_STRFLGS_ESC_MSB);

// The decoded contents of the CERTIFICATE sections, in order; sections
// whose base64 does not decode are left out.
std::vector<std::string> certificate_sections(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const auto body = at + kBegin.size();
    const auto end = pem.find(kEnd, body);
    if (end == std::string_view::npos) break;
    // Another section beginning inside means this one was never closed.
    if (const auto next = pem.find("-----BEGIN ", body); next < end) {
      at = next;
      continue;
    }
    std::string b64;
    for (char c : pem.substr(body, end - body)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') b64.push_back(c);
    }
    at = end + kEnd.size();
    if (b64.empty() || b64.size() % 4 != 0) continue;
    std::string der(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) continue;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (b64.ends_with("==")) {
      len -= 2;
    } else if (b64.ends_with('=')) {
      len -= 1;
    }
    der.resize(len);
    out.push_back(std::move(der));
  }
  return out;
}

}  // namespace

std::size_t pem_cert_count(std::string_view pem) { return certificate_sections(pem).size(); }

std::vector<std::string> pem_subjects(std::string_view pem) {
  std::vector<std::string> out;
  for (const auto& der : certificate_sections(pem)) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                     &X509_free);
    if (!cert) continue;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0, kRfc4514) < 0) continue;
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    out.emplace_back(data, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace orv_ai::http
