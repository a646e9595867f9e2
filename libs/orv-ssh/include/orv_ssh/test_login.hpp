// The connection test: one connection opened with the session's options and
// environment, reported as four stage rows (address lookup, TCP connection,
// host key, sign-in), audited as "ssh.test" and closed again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_ssh/connect.hpp"

namespace orv_ssh::test_login {

struct TestStep {
  std::string id;     // "dns", "tcp", "hostkey", "auth"
  std::string label;  // in the interface language
  std::string state;  // "ok", "fail", "skip"
  std::optional<std::string> detail;

  orv_core::Json to_json() const;
};

struct TestHop {
  std::string name;
  std::string state;
  std::optional<std::string> detail;

  orv_core::Json to_json() const;
};

struct TestReport {
  bool ok = false;
  std::vector<TestStep> steps;
  std::string message;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> method;
  std::optional<std::string> fingerprint;
  std::vector<TestHop> hops;

  // {"ok", "steps", "message", "durationMs", "method"?, "fingerprint"?, "hops"?}
  orv_core::Json to_json() const;
};

// The stage id of a failure text and whether the text was recognised.
std::pair<std::string, bool> failed_stage(std::string_view text);

std::vector<TestStep> steps_for_failure(std::string_view stage, bool recognised,
                                        std::string_view text);
std::vector<TestStep> steps_ok(const std::optional<std::string>& fingerprint,
                               std::string_view method);

// The report, or the cancellation.
std::expected<TestReport, failure::OpenError> test_login(
    records::ConnectOptions options, const orv_store::servers::ServerEntry& entry,
    const orv_vault::types::CredentialSecret* account, std::shared_ptr<connect::ConnectEnv> env,
    std::stop_token stop = {});

}  // namespace orv_ssh::test_login
