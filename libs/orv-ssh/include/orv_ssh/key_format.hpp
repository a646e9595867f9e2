// Private-key texts: which of the six accepted formats a text holds (OpenSSH
// container, PEM PKCS#1 / SEC1 / PKCS#8, PuTTY PPK v2 / v3), refusing the rest
// with a message that says what to do; decoding them, with a passphrase when
// encrypted, into one in-memory key form; and writing any of them back out as
// OpenSSH private-key text. Pure functions on text already in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_vault/secret.hpp"

namespace orv_ssh::keys {

// A decoded key pair in OpenSSH's own terms.
struct KeyPair {
  std::string type;               // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string public_blob;        // the public key's wire form
  orv_vault::SecretBytes fields;  // the private fields after the type name, in OpenSSH wire order
  std::string comment;
};

// "type base64" and, when the comment is not empty, " comment".
std::string public_line(std::string_view public_blob, std::string_view comment);

}  // namespace orv_ssh::keys

namespace orv_ssh::keys::format {

enum class KeyFormat : std::uint8_t { OpenSsh, PemPkcs1, PemSec1, Pkcs8, Ppk2, Ppk3 };

// "openssh", "pem-pkcs1", "pem-sec1", "pkcs8", "ppk2", "ppk3".
std::string_view format_name(KeyFormat format);

class KeyError {
 public:
  enum class Kind : std::uint8_t { NeedsPassphrase, WrongPassphrase, Unsupported, Invalid };

  static KeyError needs_passphrase() { return KeyError(Kind::NeedsPassphrase, {}); }
  static KeyError wrong_passphrase() { return KeyError(Kind::WrongPassphrase, {}); }
  // `text` is the message already rendered.
  static KeyError unsupported(std::string text) { return KeyError(Kind::Unsupported, std::move(text)); }
  static KeyError invalid(std::string text) { return KeyError(Kind::Invalid, std::move(text)); }

  Kind kind() const { return kind_; }
  // The two passphrase kinds render in the language current now; the others
  // carry the text rendered when they were made.
  std::string message() const;

 private:
  KeyError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

struct Detected {
  KeyFormat format = KeyFormat::OpenSsh;
  bool encrypted = false;
};

struct ParsedKey {
  KeyPair key;
  bool encrypted = false;
  KeyFormat format = KeyFormat::OpenSsh;
};

// The format and whether the text is encrypted; never needs a passphrase.
std::expected<Detected, KeyError> detect(std::string_view text);

// The decoded key. An absent or empty passphrase on an encrypted key is
// NeedsPassphrase; a passphrase given for a plain key is ignored.
std::expected<ParsedKey, KeyError> parse(std::string_view text, std::optional<std::string_view> passphrase);

// OpenSSH private-key text with LF line ends; under aes256-ctr with a fresh
// bcrypt salt when the passphrase is present and not empty.
std::expected<orv_vault::SecretString, KeyError> to_openssh_text(const KeyPair& key,
                                                                 std::optional<std::string_view> passphrase);

// The public half of an OpenSSH container, readable without its passphrase
// (the comment only when the private part is plain); none when the text is
// not a readable container.
struct PublicHalf {
  std::string public_blob;
  std::string comment;
};
std::optional<PublicHalf> openssh_public(std::string_view text);

// A "Proc-Type:" line saying ENCRYPTED among the first four lines.
bool has_proc_type_encrypted(std::string_view text);
// The base64 body of an armoured text decodes and holds "ssh-dss".
bool openssh_body_has_dsa(std::string_view text);

}  // namespace orv_ssh::keys::format
