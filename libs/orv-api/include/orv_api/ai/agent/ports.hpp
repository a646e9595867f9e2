// The model connection of a run: one streamed answer per turn, cancellable
// from any thread. HttpModel talks to a provider profile through the AI
// assistant's connection rules; tests put a scripted port in its place.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "orv_ai/http.hpp"
#include "orv_ai/types.hpp"
#include "orv_api/ai/profiles.hpp"

namespace orv_api::ai {
class AiService;
}

namespace orv_api::ai::agent::ports {

using EventFn = std::function<void(orv_ai::StreamEvent)>;

class ModelPort {
 public:
  virtual ~ModelPort() = default;
  // Blocks until the answer ended; events reach `on_event` on this thread.
  virtual std::expected<void, orv_ai::AiError> turn(const orv_ai::ChatRequest& request, const EventFn& on_event) = 0;
  // Ends a running turn as soon as possible; later turns return at once.
  virtual void cancel() = 0;
};

class HttpModel final : public ModelPort {
 public:
  HttpModel(std::shared_ptr<const AiService> ai, profiles::ProfileData profile)
      : ai_(std::move(ai)), profile_(std::move(profile)) {}

  std::expected<void, orv_ai::AiError> turn(const orv_ai::ChatRequest& request, const EventFn& on_event) override;
  void cancel() override;

 private:
  std::shared_ptr<const AiService> ai_;
  const profiles::ProfileData profile_;
  std::atomic<bool> cancelled_{false};
  std::mutex handle_mu_;
  std::optional<orv_ai::http::Handle> handle_;
};

}  // namespace orv_api::ai::agent::ports
