// Character encodings of terminals and imported files: the encodings and labels of the WHATWG
// Encoding Standard (conversions by ICU), with UTF-8 for any other label;
// streaming decoding of output without byte-order-mark handling; encoding of
// typed input with "?" for characters the encoding cannot represent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orv_core::encoding {

struct EncodingInfo;

// One encoding of the standard; copied and compared freely.
class Encoding {
 public:
  // The standard's name: "UTF-8", "EUC-KR", "windows-1252", ...
  std::string_view name() const;
  bool operator==(const Encoding& other) const { return info_ == other.info_; }

 private:
  friend struct EncodingAccess;
  explicit Encoding(const EncodingInfo* info) : info_(info) {}
  const EncodingInfo* info_;
};

Encoding utf8();

// Surrounding Unicode white space removed, then the standard's label lookup
// (ASCII case-insensitive); UTF-8 when the label names no encoding.
Encoding encoding_for_label(std::string_view label);

// Decodes one session's output chunk by chunk: malformed sequences become
// U+FFFD, a sequence cut at the end of a chunk is completed by the next one.
class OutputDecoder {
 public:
  explicit OutputDecoder(Encoding encoding);
  OutputDecoder(OutputDecoder&&) noexcept;
  OutputDecoder& operator=(OutputDecoder&&) noexcept;
  ~OutputDecoder();

  Encoding encoding() const { return encoding_; }
  // UTF-8 text of the chunk.
  std::string decode(std::string_view bytes);
  // End of input: a sequence still cut short becomes U+FFFD.
  std::string finish();

  struct Impl;

 private:
  Encoding encoding_;
  std::unique_ptr<Impl> impl_;
};

// A whole input at once, a sequence cut short at its end becoming U+FFFD.
std::string decode_all(Encoding encoding, std::string_view bytes);

// The bytes to send for typed (UTF-8) text: UTF-8 for UTF-16LE, UTF-16BE and
// replacement; characters the encoding lacks become "?".
std::string encode_input(Encoding encoding, std::string_view text);

}  // namespace orv_core::encoding
