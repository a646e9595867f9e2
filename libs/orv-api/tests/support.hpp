// Shared helpers of the API tests: an event sink and an audit sink that keep
// what they receive, and a scratch data folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "orv_vault/vault.hpp"
#include "test_support/scratch.hpp"

namespace apitest {

using orv_core::Json;

struct Event {
  std::optional<std::string> window;  // none: to every window
  std::string name;
  std::vector<Json> args;
};

class MemorySink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::nullopt, std::string(event), std::move(args)});
  }
  void emit_to(std::string_view window, std::string_view event, std::vector<Json> args) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(window), std::string(event), std::move(args)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

struct Record {
  orv_core::audit::Level level;
  std::string event;
  orv_core::audit::AuditFields fields;
};

class MemoryAudit final : public orv_core::audit::Audit {
 public:
  void log(orv_core::audit::Level level, std::string_view event,
           orv_core::audit::AuditFields fields) override {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(event), std::move(fields)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<Record> named(std::string_view name) const {
    std::vector<Record> out;
    for (auto& r : records()) {
      if (r.event == name) out.push_back(r);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

using TempDir = test_support::ScratchDir;
using test_support::read_file;
using test_support::write_file;

// A policy file in a folder that is never made, so that no machine's policy
// changes what a test sees.
inline std::filesystem::path missing_policy_path() {
  return std::filesystem::temp_directory_path() / ("orv-api-tests-no-policy-" + std::to_string(::getpid())) /
         "policy.json";
}

// Options without a policy; the rest as the back end's defaults.
inline orv_api::ApiOptions no_policy_options() {
  orv_api::ApiOptions options;
  options.policy_path = missing_policy_path();
  return options;
}

// A back end's options for tests: the given audit, the language left alone,
// an in-memory keyring, a vault key derivation cheap enough for tests and no
// policy.
inline orv_api::ApiOptions test_options(std::shared_ptr<orv_core::audit::Audit> audit) {
  orv_api::ApiOptions options = no_policy_options();
  options.audit = std::move(audit);
  options.apply_language = false;
  options.os_store = orv_vault::fakes::memory_store();
  options.vault_kdf = orv_vault::vault::KdfCost{1024, 8, 1};
  return options;
}

inline Json j(std::string_view text) { return Json::parse(text); }

}  // namespace apitest
