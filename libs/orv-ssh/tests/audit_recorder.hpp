// An audit sink for tests that keeps every event and lets a test wait for one
// written from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/audit.hpp"

namespace orv_ssh::testing {

struct AuditEvent {
  orv_core::audit::Level level;
  std::string name;
  orv_core::audit::AuditFields fields;
};

class AuditRecorder : public orv_core::audit::Audit {
 public:
  void log(orv_core::audit::Level level, std::string_view event,
           orv_core::audit::AuditFields fields) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({level, std::string(event), std::move(fields)});
    }
    cv_.notify_all();
  }

  std::vector<AuditEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The first event of that name, waiting up to `limit` for it.
  std::optional<AuditEvent> wait_for(const std::string& name,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    std::optional<AuditEvent> found;
    cv_.wait_for(lock, limit, [&] {
      for (const AuditEvent& e : events_) {
        if (e.name == name) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<AuditEvent> events_;
};

}  // namespace orv_ssh::testing
