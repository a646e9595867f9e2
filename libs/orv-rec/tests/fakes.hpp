// An audit sink that keeps what it is given, for the recorder's tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "orv_core/audit.hpp"

namespace rec_test {

struct AuditEvent {
  orv_core::audit::Level level;
  std::string name;
  orv_core::audit::AuditFields fields;
};

class FakeAudit : public orv_core::audit::Audit {
 public:
  void log(orv_core::audit::Level level, std::string_view event,
           orv_core::audit::AuditFields fields) override {
    std::lock_guard lock(mu_);
    events_.push_back({level, std::string(event), std::move(fields)});
  }
  std::vector<AuditEvent> named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<AuditEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<AuditEvent> events_;
};

}  // namespace rec_test
