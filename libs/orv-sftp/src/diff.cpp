/*
 * Builds one side of a diff from a file's bytes: size, SHA-256 and either the decoded text or a
 * reason why there is none. SourceBuilder is fed the file chunk by chunk; size and hash cover
 * every byte, while the text is kept only up to the limit. finish() then sorts the result into
 * large, binary, badly encoded or text. Call it once, after the last feed(), because it finalises
 * the hash context.
 */
#include "orv_sftp/diff.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"

namespace orv_sftp::diff {

using orv_core::Json;

Json DiffSource::to_json() const {
  Json o = Json::object();
  o["label"] = label;
  o["size"] = size;
  o["sha256"] = sha256;
  if (reason) o["reason"] = *reason;
  if (text) o["text"] = *text;
  if (bom) o["bom"] = true;
  return o;
}

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Allocation and initialisation of a built-in digest fail only when memory
  // is gone, which the rest of the program does not survive either.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len);
  return orv_core::hex::encode(std::span(digest.data(), len));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

// Looks only at the first kSniffWindow bytes, so a NUL further on does not make a file binary.
bool looks_binary(std::string_view bytes) { return bytes.substr(0, kSniffWindow).find('\0') != std::string_view::npos; }

std::optional<std::string> decode_utf8(std::string_view bytes) {
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  if (!orv_core::utf8::is_valid(bytes)) return std::nullopt;
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  return std::string(bytes);
}

std::string bytes_to_write(std::string_view text, bool bom) {
  std::string out;
  out.reserve(text.size() + (bom ? kBom.size() : 0));
  if (bom) out.append(kBom);
  out.append(text);
  return out;
}

SourceBuilder::SourceBuilder(std::uint64_t declared_size, std::uint64_t text_limit)
    : limit_(text_limit), keep_(declared_size <= text_limit) {}

// The total grows before the test, so the limit is inclusive: with a limit of 10, chunks of 6 and
// 4 bytes are kept and one more byte drops the text for good.
void SourceBuilder::feed(std::string_view chunk) {
  hash_.update(chunk);
  total_ += chunk.size();
  if (!keep_) return;
  if (total_ <= limit_) {
    text_.append(chunk);
  } else {
    keep_ = false;
    // The swap gives the buffer's memory back, which clear() need not do.
    std::string().swap(text_);
  }
}

DiffSource SourceBuilder::finish(std::string label) {
  DiffSource out;
  out.label = std::move(label);
  out.size = total_;
  out.sha256 = hash_.finish_hex();
  if (!keep_) {
    out.reason = "large";
  } else if (looks_binary(text_)) {
    out.reason = "binary";
  } else if (auto text = decode_utf8(text_)) {
    // Read from the raw text_, since the decoded copy has lost its mark.
    out.bom = text_.starts_with(kBom);
    out.text = std::move(*text);
  } else {
    out.reason = "encoding";
  }
  return out;
}

}  // namespace orv_sftp::diff
