#include "key_blob.hpp"

#include <cstdlib>
#include <string_view>

#include "orv_core/base64.hpp"

namespace orv_ssh {

std::optional<std::vector<std::uint8_t>> public_blob(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) return std::nullopt;
  auto raw = orv_core::base64::decode(std::string_view(b64));
  ssh_string_free_char(b64);
  if (!raw) return std::nullopt;
  return std::vector<std::uint8_t>(raw->data(), raw->data() + raw->size());
}

}  // namespace orv_ssh
