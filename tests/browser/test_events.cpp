/*
 * Checks a requested count on the calling thread, then emits that many numbered events from a pool
 * task, which also sends the answer.
 */
#include "test_events.hpp"

#include <nlohmann/json.hpp>

#include "window_system.hpp"

namespace harness {

namespace {

constexpr std::uint64_t kMaxEvents = 1'000'000;

}  // namespace

bool TestEvents::handle(std::string_view command, std::string_view json_body,
                        const std::shared_ptr<varnhelm::Responder>& responder) {
  if (command != "harness_events") return false;
  const auto payload = nlohmann::json::parse(json_body, nullptr, false);
  // The unsigned check refuses negative and fractional counts; zero passes and emits nothing.
  if (!payload.is_object() || !payload.contains("count") || !payload["count"].is_number_unsigned() ||
      payload["count"].get<std::uint64_t>() > kMaxEvents) {
    responder->reply(400, "\"harness_events takes {count}\"");
    return true;
  }
  const auto count = payload["count"].get<std::uint64_t>();
  // The task keeps its own reference to the responder but a bare this, so this object must outlive
  // it.
  const bool spawned = pool_.spawn([this, count, responder] {
    for (std::uint64_t i = 0; i < count; ++i) {
      (void)events_.emit_to(varnhelm::kMainWindow, "harness:tick", orv_core::Json::array({i}));
    }
    const bool streamed = events_.streaming(varnhelm::kMainWindow);
    responder->reply(200, streamed ? R"({"streamed":true})" : R"({"streamed":false})");
  });
  // A refused task never answers, so the reply has to come from here.
  if (!spawned) responder->reply(503, "\"the harness is stopping\"");
  return true;
}

}  // namespace harness
