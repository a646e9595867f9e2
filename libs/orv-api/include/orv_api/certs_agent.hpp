// The "certs:" channels, which attach OpenSSH user certificates to vault key
// accounts (checking that a certificate belongs to the account's key and
// keeping its description in the account's key description), and
// "agent:listIdentities", which lists what the first reachable local agent
// holds.
//
// Outcomes the user can correct come back as a refusal {"ok": false, "code",
// "message"}; only malformed arguments are an ApiError. No state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orv_api/args.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::certs_agent {

// Certificate files larger than this are refused without being read.
inline constexpr std::uintmax_t kMaxCertFileBytes = 65536;

class CertsAgentService {
 public:
  explicit CertsAgentService(std::shared_ptr<Core> core);
  CertsAgentService(const CertsAgentService&) = delete;
  CertsAgentService& operator=(const CertsAgentService&) = delete;

  // "certs:inspect", "certs:attach", "certs:detach", "agent:listIdentities";
  // nothing for any other channel. The agent listing blocks the calling
  // request worker until the agent answers or its time limit passes.
  std::optional<Reply> call(std::string_view channel, const Args& args);

 private:
  Reply inspect(const Args& args);
  Reply attach(const Args& args);
  Reply detach(const Args& args);
  Reply list_identities(const Args& args);

  std::shared_ptr<Core> core_;
};

}  // namespace orv_api::certs_agent
