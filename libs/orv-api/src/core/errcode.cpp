/*
 * Translates internal error keys into prefixed codes such as NET-2001 through one constant table.
 * Lookups end in for_key, a linear search by exact, case-sensitive text. The remote and serial
 * lookups first add their key prefix, and complete fills the code of an ApiError from its detail.
 */
#include "orv_api/errcode.hpp"

#include <array>
#include <string>

namespace orv_api::errcode {

namespace {

// Internal keys must be unique, since the first matching row wins. The array size must follow the
// number of rows: too many do not compile, too few leave empty rows at the end.
constexpr std::array<Row, 44> kTable{{
    {"SSH-1001", "auth_failed"},
    {"SSH-1002", "external_rejected"},
    {"SSH-1003", "no_common_kex"},
    {"SSH-1004", "no_common_hostkey"},
    {"SSH-1005", "no_common_cipher"},
    {"SSH-1006", "no_common_mac"},
    {"SSH-1007", "negotiation_failed"},
    {"SSH-1008", "hostkey_rejected"},
    {"SSH-1009", "closed_by_server"},
    {"SSH-1010", "ssh_other"},
    {"SSH-1011", "key_passphrase_required"},
    {"SSH-1012", "key_passphrase_wrong"},
    {"NET-2001", "dns_failed"},
    {"NET-2002", "connect_refused"},
    {"NET-2003", "host_unreachable"},
    {"NET-2004", "connect_timeout"},
    {"NET-2005", "proxy_failed"},
    {"UPD-5007", "update_failed"},
    {"UPD-5008", "update_network"},
    {"SFTP-6001", "sftp_subsystem_failed"},
    {"SFTP-6002", "sftp_connection_lost"},
    {"RD-7001", "remote.needsPassword"},
    {"RD-7002", "remote.authFailed"},
    {"RD-7003", "remote.certRejected"},
    {"RD-7004", "remote.nlaRequired"},
    {"RD-7005", "remote.nlaUnsupported"},
    {"RD-7006", "remote.unsupported"},
    {"RD-7007", "remote.tls"},
    {"RD-7008", "remote.io"},
    {"RD-7009", "remote.refused"},
    {"RD-7010", "remote.accountLocked"},
    {"RD-7011", "remote.passwordExpired"},
    {"RD-7012", "remote.accountRestricted"},
    {"RD-7013", "remote.noneRefused"},
    {"RD-7014", "remote.protocol"},
    {"RD-7015", "remote.tunnelFailed"},
    {"SER-8001", "serial.notFound"},
    {"SER-8002", "serial.permission"},
    {"SER-8003", "serial.busy"},
    {"SER-8004", "serial.settings"},
    {"SER-8005", "serial.notSerial"},
    {"SER-8006", "serial.io"},
    {"VAULT-9001", "vault_locked"},
    {"VAULT-9002", "extpm_locked"},
}};

// The kind tls with the prefix "remote." becomes remote.tls and yields RD-7007. The returned view
// refers to the table row, so it outlives the local key.
std::optional<std::string_view> prefixed(std::string_view prefix, std::string_view kind) {
  std::string key;
  key.reserve(prefix.size() + kind.size());
  key.append(prefix).append(kind);
  return for_key(key);
}

}  // namespace

std::span<const Row> table() { return kTable; }

std::optional<std::string_view> for_key(std::string_view internal) {
  for (const Row& row : kTable) {
    if (row.internal.size() == internal.size() && row.internal == internal) return row.code;
  }
  return std::nullopt;
}

std::optional<std::string_view> for_remote(std::string_view kind) {
  return prefixed("remote.", kind);
}

std::optional<std::string_view> for_serial(std::string_view kind) {
  return prefixed("serial.", kind);
}

// Keeps a code that is already set. A detail of vault_locked gives VAULT-9001; a detail without a
// row leaves the code empty.
void complete(ApiError& error) {
  if (!error.error_code && error.detail) error.error_code = for_key(*error.detail);
}

}  // namespace orv_api::errcode
