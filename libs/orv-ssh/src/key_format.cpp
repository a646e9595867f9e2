// Recognising private-key texts, refusing the kinds the program does not
// take, and decoding the rest into one key form. The encodings themselves
// live in the container, PEM and PPK readers; this module decides which one
// a text goes to and what each failure tells the user.
#include "orv_ssh/key_format.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "openssh_container.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "pem_keys.hpp"
#include "ppk.hpp"
#include "text.hpp"
#include "wire.hpp"

namespace orv_ssh::keys {

std::string public_line(std::string_view public_blob, std::string_view comment) {
  wire::Reader r(public_blob);
  const auto type = r.string(256);
  std::string out = type ? std::string(*type) : std::string();
  out += ' ';
  out += orv_core::base64::encode(
      std::span(reinterpret_cast<const std::uint8_t*>(public_blob.data()), public_blob.size()));
  if (!comment.empty()) {
    out += ' ';
    out += comment;
  }
  return out;
}

}  // namespace orv_ssh::keys

namespace orv_ssh::keys::format {
namespace {

using orv_vault::SecretBytes;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kPpkPrefix = "PuTTY-User-Key-File-";

std::string render(const char* key) { return orv_i18n::Msg(key).render(); }
KeyError unsupported(const char* key) { return KeyError::unsupported(render(key)); }
KeyError invalid_file() { return KeyError::invalid(render("be.ssh.key.invalidFile")); }

std::string_view normalise(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return orv_core::utf8::trim_white_space(text);
}

// The lines split at LF, a CR before the LF dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) return out;
    text.remove_prefix(lf + 1);
  }
}

std::string_view first_line(std::string_view normalised) {
  std::string_view line = normalised.substr(0, normalised.find('\n'));
  if (line.size() < normalised.size() && line.ends_with('\r')) line.remove_suffix(1);
  return orv_core::utf8::trim_white_space(line);
}

std::string begin_line(std::string_view label) { return "-----BEGIN " + std::string(label) + "-----"; }

std::expected<Detected, KeyError> detect_ppk(std::string_view normalised, std::string_view line) {
  const std::string_view rest = line.substr(kPpkPrefix.size());
  const std::size_t colon = rest.find(':');
  const std::string_view version = rest.substr(0, colon);
  Detected out;
  if (version == "2") {
    out.format = KeyFormat::Ppk2;
  } else if (version == "3") {
    out.format = KeyFormat::Ppk3;
  } else {
    return std::unexpected(unsupported("be.ssh.key.ppkVersion"));
  }
  if (colon != std::string_view::npos && orv_core::utf8::trim_white_space(rest.substr(colon + 1)) == "ssh-dss")
    return std::unexpected(unsupported("be.ssh.key.dsaUnsupported"));
  constexpr std::string_view kEncryption = "Encryption:";
  for (std::string_view l : lines_of(normalised)) {
    if (l.starts_with(kEncryption) && orv_core::utf8::trim_white_space(l.substr(kEncryption.size())) != "none") {
      out.encrypted = true;
      break;
    }
  }
  return out;
}

std::expected<Detected, KeyError> detect_openssh(std::string_view normalised) {
  auto container = openssh::decode(normalised);
  if (!container) {
    if (openssh_body_has_dsa(normalised)) return std::unexpected(unsupported("be.ssh.key.dsaUnsupported"));
    return std::unexpected(invalid_file());
  }
  if (container->key_type == "ssh-dss") return std::unexpected(unsupported("be.ssh.key.dsaUnsupported"));
  return Detected{KeyFormat::OpenSsh, container->encrypted()};
}

bool is_public_key_line(std::string_view line) {
  return line.starts_with("ssh-") || line.starts_with("ecdsa-") || line.starts_with("sk-") ||
         (line.starts_with("-----BEGIN") && line.find("PUBLIC KEY") != std::string_view::npos);
}

std::expected<KeyPair, KeyError> parse_openssh(std::string_view normalised, bool encrypted,
                                               std::string_view passphrase) {
  auto container = openssh::decode(normalised);
  if (!container) return std::unexpected(invalid_file());
  auto key = openssh::open(*container, encrypted ? passphrase : std::string_view());
  if (key) return std::move(*key);
  // A cipher or key type this reader lacks is no reason to retype the passphrase.
  if (key.error() == openssh::ContainerError::Unsupported)
    return std::unexpected(unsupported("be.ssh.key.unsupportedFormat"));
  return std::unexpected(encrypted ? KeyError::wrong_passphrase() : invalid_file());
}

std::expected<KeyPair, KeyError> parse_pem(std::string_view normalised, bool encrypted,
                                           std::optional<std::string_view> passphrase) {
  auto key = pem::read(normalised, encrypted ? passphrase : std::nullopt);
  if (key) return std::move(*key);
  switch (key.error()) {
    case pem::PemError::ExplicitCurve:
      return std::unexpected(unsupported("be.ssh.key.ecExplicitCurve"));
    case pem::PemError::UnsupportedScheme:
    case pem::PemError::UnsupportedKey:
      return std::unexpected(unsupported("be.ssh.key.unsupportedFormat"));
    case pem::PemError::Dsa:
      return std::unexpected(unsupported("be.ssh.key.dsaUnsupported"));
    case pem::PemError::CostTooHigh:
      return std::unexpected(invalid_file());  // no passphrase can help
    case pem::PemError::NeedsPassphrase:
      return std::unexpected(encrypted ? KeyError::wrong_passphrase() : KeyError::needs_passphrase());
    case pem::PemError::WrongPassphrase:
    case pem::PemError::Invalid:
      break;
  }
  return std::unexpected(encrypted ? KeyError::wrong_passphrase() : invalid_file());
}

std::expected<KeyPair, KeyError> parse_ppk(std::string_view normalised, bool encrypted,
                                           std::optional<std::string_view> passphrase) {
  // The reader takes LF line ends.
  SecretBytes lf;
  for (std::string_view line : lines_of(normalised)) {
    if (!lf.empty()) lf.append(std::string_view("\n"));
    lf.append(line);
  }
  auto key = ppk::read(lf.view(), encrypted ? passphrase : std::nullopt);
  if (key) return std::move(*key);
  std::string description = key.error();
  std::ranges::transform(description, description.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (description.find("dss") != std::string::npos || description.find("dsa") != std::string::npos)
    return std::unexpected(unsupported("be.ssh.key.dsaUnsupported"));
  return std::unexpected(encrypted ? KeyError::wrong_passphrase() : invalid_file());
}

}  // namespace

std::string_view format_name(KeyFormat format) {
  switch (format) {
    case KeyFormat::OpenSsh:
      return "openssh";
    case KeyFormat::PemPkcs1:
      return "pem-pkcs1";
    case KeyFormat::PemSec1:
      return "pem-sec1";
    case KeyFormat::Pkcs8:
      return "pkcs8";
    case KeyFormat::Ppk2:
      return "ppk2";
    case KeyFormat::Ppk3:
      return "ppk3";
  }
  return "openssh";
}

std::string KeyError::message() const {
  switch (kind_) {
    case Kind::NeedsPassphrase:
      return render("be.ssh.key.needsPassphrase");
    case Kind::WrongPassphrase:
      return render("be.ssh.key.wrongPassphrase");
    case Kind::Unsupported:
    case Kind::Invalid:
      break;
  }
  return text_;
}

std::expected<Detected, KeyError> detect(std::string_view text) {
  const std::string_view normalised = normalise(text);
  const std::string_view line = first_line(normalised);
  if (line.starts_with(kPpkPrefix)) return detect_ppk(normalised, line);
  if (line == begin_line("PRIVATE KEY")) return Detected{KeyFormat::Pkcs8, false};
  if (line == begin_line("ENCRYPTED PRIVATE KEY")) return Detected{KeyFormat::Pkcs8, true};
  if (line == begin_line("EC PRIVATE KEY")) {
    if (has_proc_type_encrypted(normalised)) return std::unexpected(unsupported("be.ssh.key.encryptedPem"));
    return Detected{KeyFormat::PemSec1, false};
  }
  if (line == begin_line("RSA PRIVATE KEY")) return Detected{KeyFormat::PemPkcs1, has_proc_type_encrypted(normalised)};
  if (line == begin_line("DSA PRIVATE KEY")) return std::unexpected(unsupported("be.ssh.key.dsaUnsupported"));
  if (line == begin_line("OPENSSH PRIVATE KEY")) return detect_openssh(normalised);
  if (is_public_key_line(line)) return std::unexpected(unsupported("be.ssh.key.publicKey"));
  return std::unexpected(unsupported("be.ssh.key.unsupportedFormat"));
}

std::expected<ParsedKey, KeyError> parse(std::string_view text, std::optional<std::string_view> passphrase) {
  auto detected = detect(text);
  if (!detected) return std::unexpected(detected.error());
  if (detected->encrypted && (!passphrase || passphrase->empty()))
    return std::unexpected(KeyError::needs_passphrase());
  const std::string_view normalised = normalise(text);
  std::expected<KeyPair, KeyError> key = std::unexpected(invalid_file());
  switch (detected->format) {
    case KeyFormat::OpenSsh:
      key = parse_openssh(normalised, detected->encrypted, passphrase.value_or(std::string_view()));
      break;
    case KeyFormat::PemPkcs1:
    case KeyFormat::PemSec1:
    case KeyFormat::Pkcs8:
      key = parse_pem(normalised, detected->encrypted, passphrase);
      break;
    case KeyFormat::Ppk2:
    case KeyFormat::Ppk3:
      key = parse_ppk(normalised, detected->encrypted, passphrase);
      break;
  }
  if (!key) return std::unexpected(key.error());
  return ParsedKey{std::move(*key), detected->encrypted, detected->format};
}

std::expected<orv_vault::SecretString, KeyError> to_openssh_text(const KeyPair& key,
                                                                 std::optional<std::string_view> passphrase) {
  auto text = openssh::encode(key, passphrase.value_or(std::string_view()));
  if (!text) return std::unexpected(invalid_file());
  return orv_vault::SecretString(std::move(*text));
}

std::optional<PublicHalf> openssh_public(std::string_view text) {
  auto container = openssh::decode(normalise(text));
  if (!container) return std::nullopt;
  return PublicHalf{container->public_blob, container->comment.value_or(std::string())};
}

bool has_proc_type_encrypted(std::string_view text) {
  const auto lines = lines_of(normalise(text));
  for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
    if (orv_core::utf8::trim_white_space(lines[i]).starts_with("Proc-Type:") && lines[i].find("ENCRYPTED") != std::string_view::npos)
      return true;
  }
  return false;
}

bool openssh_body_has_dsa(std::string_view text) {
  SecretBytes body;  // a plain key's body is the key itself
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with("-----")) body.append(orv_core::utf8::trim_white_space(line));
  }
  const auto raw = orv_core::base64::decode(body.view());
  return raw && raw->view().find("ssh-dss") != std::string_view::npos;
}

}  // namespace orv_ssh::keys::format
