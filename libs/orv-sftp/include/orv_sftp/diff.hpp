// One side of a text comparison: a file read to its end for its size and
// SHA-256, with its text when it is small enough, not binary and valid UTF-8;
// the digest and hex helpers; and the bytes that edited text is saved as.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orv_core/json.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace orv_sftp::diff {

inline constexpr std::uint64_t kTextLimit = 5 * 1024 * 1024;
inline constexpr std::size_t kReadChunk = 64 * 1024;
inline constexpr std::size_t kSniffWindow = 8000;
inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct DiffSource {
  std::string label;
  std::uint64_t size = 0;             // bytes actually read
  std::string sha256;                 // of every byte read, lowercase hex
  std::optional<std::string> reason;  // "large", "binary" or "encoding"
  std::optional<std::string> text;    // exactly one of reason and text is set
  bool bom = false;

  // {"label", "size", "sha256", "reason"?, "text"?, "bom"? (only when true)}
  orv_core::Json to_json() const;
};

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

std::string sha256_hex(std::string_view bytes);
// A zero byte among the first 8,000 bytes.
bool looks_binary(std::string_view bytes);
// Strict UTF-8 with up to two leading byte-order marks removed; line endings
// untouched. Nothing for invalid input.
std::optional<std::string> decode_utf8(std::string_view bytes);
// The mark when asked for, then the text's bytes as they are.
std::string bytes_to_write(std::string_view text, bool bom);

// Builds a DiffSource from the chunks of one source in order. The text is
// kept only while both the declared size and the bytes seen stay within the
// limit; past it the buffer is released, so memory stays bounded.
class SourceBuilder {
 public:
  SourceBuilder(std::uint64_t declared_size, std::uint64_t text_limit);
  void feed(std::string_view chunk);
  DiffSource finish(std::string label);

 private:
  Sha256 hash_;
  std::uint64_t total_ = 0;
  std::uint64_t limit_;
  bool keep_;
  std::string text_;
};

// Reads a whole source through `read`, a callable giving the next bytes as
// std::expected<std::string_view, E> (empty at the end; the view stays valid
// until the next call). A read error ends it with that error.
template <class Read>
auto read_diff_source(Read&& read, std::string label, std::uint64_t declared_size, std::uint64_t text_limit)
    -> std::expected<DiffSource, typename std::invoke_result_t<Read&>::error_type> {
  SourceBuilder builder(declared_size, text_limit);
  for (;;) {
    auto chunk = read();
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (chunk->empty()) break;
    builder.feed(*chunk);
  }
  return builder.finish(std::move(label));
}

// A reader over bytes held in memory, in chunks of kReadChunk.
class MemoryReader {
 public:
  explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
  std::expected<std::string_view, int> operator()() {
    auto chunk = rest_.substr(0, kReadChunk);
    rest_.remove_prefix(chunk.size());
    return chunk;
  }

 private:
  std::string_view rest_;
};

}  // namespace orv_sftp::diff
