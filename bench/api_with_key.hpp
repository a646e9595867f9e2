// The whole back end for the benchmarks that drive it through its channels:
// opened over a data folder whose catalogue names server "s", with the
// target's key in the vault for that server and its host key trusted.
#pragma once

#include <filesystem>
#include <memory>

#include "openssh_compare.hpp"
#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_core/json.hpp"
#include "test_support/sshd.hpp"

namespace bench {

// Writes the data folder's "servers.json": the one server "s" on the target,
// signing in by key as the current user, with `extra`'s fields added.
void write_server_catalogue(const std::filesystem::path& data, const Target& target,
                            const orv_core::Json& extra = orv_core::Json::object());

// Null after printing why the back end did not open or took no key.
std::shared_ptr<orv_api::Api> open_api_with_key(const std::filesystem::path& data,
                                                std::shared_ptr<orv_api::EventSink> sink, const Target& target,
                                                const test_support::Sshd& sshd);

}  // namespace bench
