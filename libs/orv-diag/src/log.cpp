/*
 * Routes log calls to one process-wide subscriber, and drops them while none is set.
 */
#include <atomic>
#include <span>

#include "orv_diag/log.hpp"
#include "subscriber.hpp"

namespace orv_diag {

namespace {
std::atomic<core::Diag*> g_subscriber{nullptr};
}  // namespace

// Succeeds only while the pointer is null, so the first subscriber stays. The object must outlive
// all logging. The release half pairs with the acquire loads below, which then see it fully built.
bool detail::set_subscriber(core::Diag* diag) {
  core::Diag* expected = nullptr;
  return g_subscriber.compare_exchange_strong(expected, diag, std::memory_order_acq_rel);
}

bool enabled(EventLevel level, std::string_view target) noexcept {
  const core::Diag* d = g_subscriber.load(std::memory_order_acquire);
  return d != nullptr && d->enabled(level, target);
}

void event(EventLevel level, std::string_view target, std::string_view message, FieldList fields) {
  core::Diag* d = g_subscriber.load(std::memory_order_acquire);
  if (d == nullptr || !d->enabled(level, target)) return;
  try {
    d->on_event(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
  } catch (...) {
    // Logging never fails its caller; an event that cannot be built is lost.
  }
}

}  // namespace orv_diag
