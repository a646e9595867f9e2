// Decoding OpenSSH certificate lines: the field layout of each certificate
// type, checked through the wire reader so a hostile blob can only be refused.

#include "orv_ssh/cert.hpp"

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_core/base64.hpp"
#include "wire.hpp"

namespace orv_ssh::keys::cert {
namespace {

// OpenSSH refuses certificates with more principals than this.
constexpr std::size_t kMaxPrincipals = 256;

enum class Family { Rsa, Dsa, Ecdsa, Ed25519, SkEcdsa, SkEd25519 };

struct Algorithm {
  std::string_view cert_type;
  std::string_view key_type;
  Family family;
  std::string_view curve = {};   // ECDSA curve name carried in the key
  std::size_t point_bytes = 0;   // its uncompressed point: 0x04, X, Y
};

constexpr std::array kAlgorithms{
    Algorithm{"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", Family::Ed25519},
    Algorithm{"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", Family::Ecdsa,
              "nistp256", 65},
    Algorithm{"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", Family::Ecdsa,
              "nistp384", 97},
    Algorithm{"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", Family::Ecdsa,
              "nistp521", 133},
    Algorithm{"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", Family::Rsa},
    Algorithm{"ssh-dss-cert-v01@openssh.com", "ssh-dss", Family::Dsa},
    Algorithm{"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com",
              Family::SkEcdsa, "nistp256", 65},
    Algorithm{"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com",
              Family::SkEd25519},
};

const Algorithm* by_cert_type(std::string_view name) {
  for (const auto& a : kAlgorithms) {
    if (a.cert_type == name) return &a;
  }
  return nullptr;
}

const Algorithm* by_key_type(std::string_view name) {
  for (const auto& a : kAlgorithms) {
    if (a.key_type == name) return &a;
  }
  return nullptr;
}

// A reader whose first failure sticks: the fields are read in one go and
// judged once at the end.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : in_(bytes) {}

  std::string_view string() { return take(in_.string()); }
  std::uint32_t u32() { return take(in_.u32()); }
  std::uint64_t u64() { return take(in_.u64()); }
  // A positive mpint's magnitude.
  std::string_view positive() {
    auto m = take(in_.mpint());
    if (m.empty()) ok_ = false;
    return m;
  }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  // Everything was read and nothing is left over.
  bool done() const { return ok_ && in_.empty(); }
  bool empty() const { return in_.empty(); }

 private:
  template <class T>
  T take(std::expected<T, wire::WireError> v) {
    if (!v) {
      ok_ = false;
      return T{};
    }
    return *v;
  }

  wire::Reader in_;
  bool ok_ = true;
};

// Reads the key material of `alg` and appends it to `out`, so `out` becomes
// the plain public-key blob when it starts with the key type.
void copy_key_fields(const Algorithm& alg, Fields& in, wire::Writer& out) {
  switch (alg.family) {
    case Family::Rsa:  // e, n
    case Family::Dsa:  // p, q, g, y
      for (int i = 0, n = alg.family == Family::Rsa ? 2 : 4; i < n; ++i) out.mpint(in.positive());
      break;
    case Family::Ecdsa:
    case Family::SkEcdsa: {
      const auto curve = in.string();
      const auto point = in.string();
      if (curve != alg.curve || point.size() != alg.point_bytes || point.front() != '\x04') in.fail();
      out.string(curve);
      out.string(point);
      break;
    }
    case Family::Ed25519:
    case Family::SkEd25519: {
      const auto pk = in.string();
      if (pk.size() != 32) in.fail();
      out.string(pk);
      break;
    }
  }
  if (alg.family == Family::SkEcdsa || alg.family == Family::SkEd25519) out.string(in.string());
}

// The authority's key must itself be a well-formed plain public key.
bool valid_ca_key(std::string_view blob) {
  Fields in(blob);
  const Algorithm* alg = by_key_type(in.string());
  if (alg == nullptr) return false;
  wire::Writer scratch;
  copy_key_fields(*alg, in, scratch);
  return in.done();
}

std::optional<std::vector<CertOption>> read_options(std::string_view packed) {
  std::vector<CertOption> options;
  Fields in(packed);
  while (in.ok() && !in.empty()) {
    CertOption option;
    option.name = std::string(in.string());
    option.data = std::string(in.string());
    if (!option.data.empty()) {
      Fields value(option.data);
      const auto text = value.string();
      if (value.done()) option.text = std::string(text);
    }
    options.push_back(std::move(option));
  }
  if (!in.ok()) return std::nullopt;
  return options;
}

std::optional<std::vector<std::string>> read_principals(std::string_view packed) {
  std::vector<std::string> principals;
  Fields in(packed);
  while (in.ok() && !in.empty()) {
    if (principals.size() == kMaxPrincipals) return std::nullopt;
    principals.emplace_back(in.string());
  }
  if (!in.ok()) return std::nullopt;
  return principals;
}

std::optional<Certificate> decode_blob(std::string_view blob) {
  Fields in(blob);
  const Algorithm* alg = by_cert_type(in.string());
  if (alg == nullptr) return std::nullopt;
  Certificate cert;
  cert.type = std::string(alg->cert_type);
  cert.key_type = std::string(alg->key_type);
  in.string();  // nonce
  wire::Writer key;
  key.string(alg->key_type);
  copy_key_fields(*alg, in, key);
  cert.serial = in.u64();
  const std::uint32_t kind = in.u32();
  cert.key_id = std::string(in.string());
  const auto principals = in.string();
  cert.valid_after = in.u64();
  cert.valid_before = in.u64();
  const auto critical = in.string();
  const auto extensions = in.string();
  in.string();  // reserved
  const auto ca = in.string();
  const auto signature = in.string();
  if (!in.done()) return std::nullopt;
  if (kind != static_cast<std::uint32_t>(CertKind::User) &&
      kind != static_cast<std::uint32_t>(CertKind::Host)) {
    return std::nullopt;
  }
  cert.kind = static_cast<CertKind>(kind);
  cert.public_blob = key.take();

  auto names = read_principals(principals);
  auto crit = read_options(critical);
  auto ext = read_options(extensions);
  if (!names || !crit || !ext || !valid_ca_key(ca)) return std::nullopt;
  cert.principals = *std::move(names);
  cert.critical_options = *std::move(crit);
  cert.extensions = *std::move(ext);
  cert.ca_blob = std::string(ca);

  Fields sig(signature);
  cert.signature_algorithm = std::string(sig.string());
  if (!sig.ok() || cert.signature_algorithm.empty()) return std::nullopt;
  cert.blob = std::string(blob);
  return cert;
}

constexpr std::string_view kSpace = " \t\r\n\v\f";

// The first line that is neither blank nor a comment, trimmed.
std::optional<std::string_view> first_content_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = orv_core::ascii::trim(text.substr(0, end));
    if (!line.empty() && line.front() != '#') return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<Certificate> decode_line(std::string_view line) {
  if (line.size() > kMaxCertBytes) return std::nullopt;
  const auto type_end = line.find_first_of(kSpace);
  if (type_end == std::string_view::npos) return std::nullopt;
  const std::string_view type = line.substr(0, type_end);
  std::string_view rest = orv_core::ascii::trim(line.substr(type_end));
  const auto body_end = rest.find_first_of(kSpace);
  const std::string_view body = rest.substr(0, body_end);
  const std::string_view comment =
      body_end == std::string_view::npos ? std::string_view() : orv_core::ascii::trim(rest.substr(body_end));

  auto raw = orv_core::base64::decode(body);
  if (!raw) return std::nullopt;
  auto cert = decode_blob(raw->view());
  // The name on the line must be the one inside the blob.
  if (!cert || cert->type != type) return std::nullopt;
  cert->comment = std::string(comment);
  return cert;
}

}  // namespace

std::expected<Certificate, std::string> parse(std::string_view text) {
  const auto line = first_content_line(text);
  if (!line) return std::unexpected(orv_i18n::Msg("be.ssh.cert.empty").render());
  auto cert = decode_line(*line);
  if (!cert) return std::unexpected(orv_i18n::Msg("be.ssh.cert.invalidFormat").render());
  if (cert->kind != CertKind::User) return std::unexpected(orv_i18n::Msg("be.ssh.cert.notUser").render());
  return *std::move(cert);
}

std::string fingerprint(std::string_view blob) {
  return orv_store::known_hosts::fingerprint(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
}

}  // namespace orv_ssh::keys::cert
