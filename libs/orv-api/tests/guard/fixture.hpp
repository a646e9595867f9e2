// A real back end on a scratch data folder, with its administrator policy in
// a scratch folder the test owns, and a guard service of the test's own on the
// same core whose tickets and snoozes run on a clock the test moves.
#pragma once

#include <atomic>
#include <memory>

#include "orv_api/guard/service.hpp"
#include "policy/fixture.hpp"

namespace guardtest {

using orv_core::Json;

class FakeClock final : public orv_guard::ticket::Clock {
 public:
  std::uint64_t now_ms() const override { return now.load(); }
  void advance(std::uint64_t ms) { now += ms; }
  std::atomic<std::uint64_t> now{1'800'000'000'000};
};

// {"id", "name", "host", "port", ...extra}
inline Json server(std::string id, std::string name, Json extra = Json::object()) {
  Json s{{"id", id}, {"name", std::move(name)}, {"host", id + ".test"}, {"port", 22}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// prod "api", dev "web" and "nameless" without an environment.
inline Json standard_servers() {
  return Json::array({server("api", "API-Production", {{"environment", "prod"}}),
                      server("web", "web-1", {{"environment", "dev"}}),
                      server("bare", "web-2")});
}

class GuardApi : public policytest::PolicyApi {
 public:
  void open_guard(const Json& servers = standard_servers(), std::optional<Json> settings = std::nullopt) {
    open(servers, std::move(settings));
    guard = orv_api::guard::GuardService::create(api->core(), clock);
  }

  orv_api::guard::GuardRequest request(std::string command, std::optional<std::string> server_id,
                                       std::optional<std::string> session = "tab-1") {
    orv_api::guard::GuardRequest r;
    r.command = std::move(command);
    r.server_id = std::move(server_id);
    r.context.session_id = std::move(session);
    return r;
  }

  Json settings_file() const { return Json::parse(apitest::read_file(data.path() / "settings.json")); }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<orv_api::guard::GuardService> guard;
};

}  // namespace guardtest
