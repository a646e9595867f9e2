/*
 * Turns a page command into a window event: it checks the whole payload first, then builds the
 * event, hands it to the callback and answers.
 */
#include "test_drop.hpp"

#include <nlohmann/json.hpp>

namespace harness {

namespace {

constexpr std::size_t kMaxPaths = 1000;

}  // namespace

bool TestDrop::handle(std::string_view command, std::string_view json_body,
                      const std::shared_ptr<varnhelm::Responder>& responder) {
  if (command != "harness_drop") return false;
  const auto payload = nlohmann::json::parse(json_body, nullptr, false);
  const bool shaped = payload.is_object() && payload.contains("paths") && payload["paths"].is_array() &&
                      payload["paths"].size() <= kMaxPaths && payload.contains("x") && payload["x"].is_number() &&
                      payload.contains("y") && payload["y"].is_number();
  if (!shaped) {
    responder->reply(400, "\"harness_drop takes {paths, x, y}\"");
    return true;
  }
  varnhelm::WindowEvent event(varnhelm::WindowEvent::Kind::FileDrop);
  for (const auto& path : payload["paths"]) {
    // Entries that are not strings are skipped without an error: ["a", 5, "b"] delivers two paths,
    // and an empty list still delivers an event.
    if (path.is_string()) event.paths.push_back(path.get<std::string>());
  }
  event.x = payload["x"].get<double>();
  event.y = payload["y"].get<double>();
  // Delivery comes before the answer, so the callback has returned once the page sees null.
  deliver_(event);
  responder->reply(200, "null");
  return true;
}

}  // namespace harness
