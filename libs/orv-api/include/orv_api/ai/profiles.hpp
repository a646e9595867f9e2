// Provider profiles resolved for use: the stored record (or an
// administrator's preset) with the built-in presets and defaults filled in,
// and what a request is built from: the provider settings, the connection
// options and the address the policy judges.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_ai/http.hpp"
#include "orv_ai/provider.hpp"
#include "orv_ai/types.hpp"
#include "orv_core/json.hpp"
#include "orv_policy/ai.hpp"

namespace orv_vault::error {
class VaultError;
}

namespace orv_api::ai::profiles {

using orv_core::Json;

struct Limits {
  std::chrono::seconds connect{10};
  std::chrono::seconds first_byte{120};
  std::chrono::seconds idle{60};
  std::chrono::seconds total{600};
};

struct ProfileData {
  std::string id;
  std::string base_url;  // may be empty
  std::string model;     // may be empty
  std::string proxy_mode = "system";
  std::optional<orv_ai::provider::AzureCfg> azure;      // for azureOpenai only
  std::optional<orv_ai::provider::BedrockCfg> bedrock;  // for bedrock only
  std::optional<std::string> proxy_url;
  std::optional<std::string> proxy_user;
  std::optional<std::string> ca_file;
  Limits limits;
  std::uint32_t reply_limit = 4096;
  bool managed = false;
  orv_ai::ProviderKind kind = orv_ai::ProviderKind::OpenAi;

  orv_ai::provider::ProviderCfg cfg() const;
  // The base URL, else the Azure resource's or the Bedrock region's address.
  std::string endpoint() const;
  std::string endpoint_host() const;
};

// The built-in table of provider defaults and compatible-server presets.
const Json& presets();
std::string preset_base(std::string_view preset);
std::string default_base(orv_ai::ProviderKind kind);
Limits limits_of(const Json& profile);
// Nothing when the value is no object, lacks a string "id" or names no kind.
std::optional<ProfileData> resolve_value(const Json& profile, bool managed);
// "pol_" and the first 12 hex digits of SHA-256(name \n provider \n baseUrl).
std::string managed_id(const orv_policy::ai::AiPresetProfile& preset);

// The text of a PEM file of at most 1 MiB; code invalid otherwise.
std::expected<std::string, orv_ai::AiError> read_ca_file(std::string_view path);
// The proxy, the CA file's text and the four limits.
std::expected<orv_ai::http::ConnOpts, orv_ai::AiError> conn_opts(const ProfileData& profile,
                                                                  const std::optional<orv_http::Secret>& proxy_password);

orv_ai::AiError vault_err(const orv_vault::error::VaultError& error);

// The keys a profile needs and may have.
struct KeyKinds {
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
};
KeyKinds key_kinds(const ProfileData& profile);

}  // namespace orv_api::ai::profiles
