#include "api_with_key.hpp"

#include <cstdio>
#include <fstream>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_vault_testing/memory_backend.hpp"

namespace bench {

void write_server_catalogue(const std::filesystem::path& data, const Target& target, const orv_core::Json& extra) {
  orv_core::Json server{{"id", "s"},
                        {"name", "bench"},
                        {"host", "127.0.0.1"},
                        {"port", target.port},
                        {"username", test_support::current_user()},
                        {"authMethod", "key"}};
  for (const auto& [key, value] : extra.items()) server[key] = value;
  std::ofstream(data / "servers.json")
      << orv_core::Json{{"groups", orv_core::Json::array()}, {"servers", orv_core::Json::array({server})}}.dump();
}

std::shared_ptr<orv_api::Api> open_api_with_key(const std::filesystem::path& data,
                                                std::shared_ptr<orv_api::EventSink> sink, const Target& target,
                                                const test_support::Sshd& sshd) {
  orv_api::ApiOptions options;
  options.apply_language = false;
  options.os_store = orv_vault::fakes::memory_store();
  options.vault_kdf = orv_vault::vault::KdfCost{1024, 8, 1};
  auto opened = orv_api::Api::open_with(data, std::move(sink), std::move(options));
  if (!opened) {
    std::fprintf(stderr, "the back end did not open: %s\n", opened.error().message.c_str());
    return nullptr;
  }
  auto api = *opened;
  (void)api->call_from("main", "vault:setMaster", {nullptr, "bench master password"});
  orv_vault::types::VaultAccountInput in;
  in.server_id = "s";
  in.username = test_support::current_user();
  in.kind = orv_vault::types::VaultKind::Key;
  in.key_path = target.key.private_path.string();
  if (auto saved = api->core()->vault->save(std::move(in)); !saved) {
    std::fprintf(stderr, "the vault refused the key: %s\n", saved.error().display().c_str());
    return nullptr;
  }
  (void)api->core()->known_hosts.lock()->trust("127.0.0.1", target.port, sshd.host_key_blob());
  return api;
}

}  // namespace bench
