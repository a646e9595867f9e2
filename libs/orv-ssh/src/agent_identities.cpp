// The agent's identities: their description for the front end, their login
// order, and listing them from a configured source.
#include <algorithm>

#include "agent_protocol.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/agent.hpp"
#include "orv_ssh/cert.hpp"
#include "orv_ssh/key_meta.hpp"
#include "orv_core/base64.hpp"
#include "wire.hpp"

namespace orv_ssh::agent {
namespace {

constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

// Reads the leading string of the blob, which names the key type. An unreadable blob gives an
// empty name and so never counts as a certificate.
std::string_view blob_type(std::string_view blob) {
  wire::Reader in(blob);
  const auto name = in.string();
  return name ? *name : std::string_view();
}

IdentityInfo from_meta(const keys::meta::KeyMeta& meta) {
  return IdentityInfo{meta.type, meta.bits, meta.fingerprint, meta.comment, std::nullopt};
}

}  // namespace

bool Identity::is_certificate() const { return blob_type(blob).ends_with(kCertSuffix); }

// Absent bits, comment and cert are left out of the object rather than written as null.
orv_core::Json to_json(const IdentityInfo& info) {
  orv_core::Json out = orv_core::Json::object();
  out["type"] = info.type;
  if (info.bits) out["bits"] = *info.bits;
  out["fingerprint"] = info.fingerprint;
  if (info.comment) out["comment"] = *info.comment;
  if (info.cert) out["cert"] = keys::meta::to_json(*info.cert);
  return out;
}

IdentityInfo identity_info(const Identity& identity) {
  if (identity.is_certificate()) {
    // The parser takes a text line, so the binary blob is rebuilt as type name, space and base64.
    const std::string line =
        std::string(blob_type(identity.blob)) + " " +
        orv_core::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(identity.blob.data()),
                                            identity.blob.size()));
    if (auto cert = keys::cert::parse(line)) {
      // Type, bits and fingerprint come from the certificate's public_blob, not from the whole
      // certificate; the comment is still the agent's.
      IdentityInfo info = from_meta(keys::meta::from_public(cert->public_blob, identity.comment, false));
      info.cert = keys::cert::meta(*cert);
      return info;
    }
    // A certificate this library cannot read (a host certificate, say) is
    // described by its own name and digest.
  }
  return from_meta(keys::meta::from_public(identity.blob, identity.comment, false));
}

std::vector<Identity> order_identities(std::vector<Identity> identities) {
  // The partition must be stable to keep the agent's order within both groups: key1, cert1, key2,
  // cert2 becomes cert1, cert2, key1, key2.
  std::stable_partition(identities.begin(), identities.end(),
                        [](const Identity& id) { return id.is_certificate(); });
  return identities;
}

// Keeps the agent's own order; order_identities is not applied here. The limit covers the
// identities exchange, not the connection before it.
std::expected<Listing, AgentFailure> list_identities(const plan::AgentSource& source,
                                                     const std::vector<Target>& targets,
                                                     std::chrono::milliseconds limit) {
  auto stream = connect_stream(source, targets);
  if (!stream) return std::unexpected(stream.error());
  auto ids = protocol::request_identities(stream->fd(), limit);
  if (!ids) {
    // Only a timeout has its own message. Other protocol errors share one, and both cases are
    // reported as Refused.
    const char* key =
        ids.error() == protocol::Error::Timeout ? "be.ssh.agent.noResponse" : "be.ssh.agent.noKeyList";
    return std::unexpected(AgentFailure{AgentFailure::Kind::Refused,
                                        orv_i18n::Msg(key).arg("source", source_name(source)).render()});
  }
  Listing out{stream->label(), {}};
  out.identities.reserve(ids->size());
  for (const Identity& id : *ids) out.identities.push_back(identity_info(id));
  return out;
}

}  // namespace orv_ssh::agent
