// A remote service over a real core with a scripted driver seam: every
// generation a test starts is recorded. The service's clock is the steady
// clock plus a skew the test advances.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace remotetest {

using orv_api::remote::Clock;
using orv_api::remote::Generation;
using orv_api::remote::Inner;
using orv_api::remote::RSession;
using orv_api::remote::St;
using orv_api::remote::State;
using orv_core::Json;

constexpr std::string_view kCatalogue = R"({"version":1,"groups":[],"servers":[
  {"id":"v1","name":"Desk","host":"vnc.test","port":5900,"protocol":"vnc","groupId":null,"order":0},
  {"id":"r1","name":"Win","host":"rdp.test","port":3389,"protocol":"rdp","username":"ann","groupId":null,"order":1},
  {"id":"s1","name":"web","host":"web.test","port":22,"groupId":null,"order":2},
  {"id":"v2","name":"Behind","host":"10.0.0.5","port":5901,"protocol":"vnc","groupId":null,"order":3,
   "via":{"serverId":"s1"}}]})";

// Waits for a condition, not for a fixed time.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One started generation as the scripted driver saw it.
struct Started {
  std::shared_ptr<RSession> session;
  std::uint64_t generation = 0;
  std::string reason;
  std::shared_ptr<orv_vnc::negotiate::IoBox> bridge;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<asio::steady_timer> wait;  // cancelled: the driver returns
};

// Every generation's driver records itself and waits until it is aborted or
// finished; the tests play the driver's part through the service's own
// operations.
class Script {
 public:
  std::vector<Started> started() const {
    std::lock_guard lock(mu);
    return list;
  }
  std::size_t count() const { return started().size(); }

  orv_api::remote::Driver driver() {
    return [this](Generation g) -> asio::awaitable<void> {
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
      Started s{g.session, g.generation, g.reason,
                std::make_shared<orv_vnc::negotiate::IoBox>(std::move(g.bridge)),
                std::make_shared<std::atomic<bool>>(false), timer};
      {
        std::lock_guard lock(mu);
        list.push_back(s);
      }
      // Its bridge end goes with it, as a real driver's does: a viewer
      // reading the other end sees it close instead of waiting past the
      // runtime's end (and holding the service with it).
      struct Mark {
        std::shared_ptr<std::atomic<bool>> ended;
        std::shared_ptr<orv_vnc::negotiate::IoBox> bridge;
        ~Mark() {
          bridge->reset();
          ended->store(true);
        }
      } mark{s.ended, s.bridge};
      for (;;) {
        timer->expires_after(std::chrono::hours(1));
        co_await timer->async_wait(asio::use_awaitable);
      }
    };
  }

  // Returns from the driver of `generation`, as a real driver does right
  // after it reported its pump's end.
  void finish(std::uint64_t generation) {
    for (const auto& s : started()) {
      if (s.generation != generation) continue;
      asio::post(s.wait->get_executor(), [wait = s.wait] { wait->cancel(); });
    }
  }

 private:
  mutable std::mutex mu;
  std::vector<Started> list;
};

class RemoteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    apitest::write_file(dir / "servers.json", kCatalogue);
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    orv_api::remote::Drivers drivers;
    drivers.vnc = script.driver();
    drivers.rdp = script.driver();
    drivers.gate = [this](Inner&, const orv_api::remote::ServerEntry& e) -> std::optional<orv_api::remote::Refusal> {
      std::lock_guard lock(gate_mu);
      if (refuse && e.protocol() == *refuse) return orv_api::remote::Refusal{"allowVnc", "Admin policy does not allow VNC connections."};
      return std::nullopt;
    };
    svc = std::make_shared<orv_api::remote::RemoteService>(api->core(), nullptr, std::move(drivers),
                                                           [skew = skew] { return Clock::now() + skew->load(); });
  }
  void TearDown() override {
    if (svc) svc->close_all("app-exit");
    if (api) api->shutdown();
  }

  void advance(std::chrono::seconds by) { skew->store(skew->load() + by); }
  std::shared_ptr<Inner> inner() const { return svc->inner(); }

  orv_api::Reply call_raw(std::string_view channel, std::vector<Json> args, std::string_view window = "w1") {
    const orv_api::Args a(channel, args);
    auto r = svc->call(window, channel, a);
    if (!r) {
      ADD_FAILURE() << "not claimed: " << channel;
      return Json(nullptr);
    }
    return std::move(*r);
  }
  Json call(std::string_view channel, std::vector<Json> args, std::string_view window = "w1") {
    auto r = call_raw(channel, std::move(args), window);
    if (!r) {
      ADD_FAILURE() << channel << ": " << r.error().message;
      return nullptr;
    }
    return *r;
  }
  // A new session of the server; its id.
  std::string connect(std::string_view server, std::string_view window = "w1") {
    return call("remote:connect", {Json{{"serverId", server}}}, window)["sessionId"].get<std::string>();
  }
  std::shared_ptr<RSession> session(std::string_view id) const { return inner()->session(id); }
  State state_of(std::string_view id) const {
    auto s = session(id);
    std::lock_guard lock(s->mu);
    return s->st.state;
  }
  std::optional<std::string> message_of(std::string_view id) const {
    auto s = session(id);
    std::lock_guard lock(s->mu);
    return s->st.message;
  }
  std::uint64_t generation_of(std::string_view id) const {
    auto s = session(id);
    std::lock_guard lock(s->mu);
    return s->st.generation;
  }
  // The generation's driver reports "connected" as the VNC driver does.
  bool connected(std::string_view id, std::uint64_t generation) {
    auto s = session(id);
    return inner()->update(s, generation,
                           Inner::vnc_connected("vncAuth", false, std::make_shared<orv_api::remote::Traffic>(),
                                                inner()->now()));
  }
  std::vector<Json> states_to(std::string_view window) const {
    std::vector<Json> out;
    for (const auto& e : sink->named("remote:state")) {
      if (e.window == window) out.push_back(e.args.at(0));
    }
    return out;
  }
  // Runs a coroutine on the core's runtime and waits for its result.
  template <class T>
  T run(asio::awaitable<T> work) {
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    asio::co_spawn(api->core()->runtime->io(), std::move(work), [done](std::exception_ptr e, T value) {
      if (e) {
        done->set_exception(e);
      } else {
        done->set_value(std::move(value));
      }
    });
    return future.get();
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  Script script;
  std::shared_ptr<std::atomic<Clock::duration>> skew = std::make_shared<std::atomic<Clock::duration>>(Clock::duration::zero());
  std::mutex gate_mu;
  std::optional<std::string> refuse;  // protocol the gate refuses
  std::shared_ptr<orv_api::remote::RemoteService> svc;
};

}  // namespace remotetest
