// The vault's helpers outside the shared core: the detail recorded for a
// failed unlock and the operating system's secret store of the program.
#pragma once

#include <filesystem>
#include <memory>

#include "orv_core/json.hpp"
#include "orv_vault/error.hpp"
#include "orv_vault/os.hpp"

namespace orv_api {

// {"ok": false, "reason": <code of the kind>, "retryAfterSec"?: <seconds>}.
orv_core::Json unlock_failure_detail(const orv_vault::error::VaultError& error);

// The desktop's secret store, reading what older program versions sealed.
std::shared_ptr<const orv_vault::os::OsSecretStore> system_os_store(
    const std::filesystem::path& data_dir);

}  // namespace orv_api
