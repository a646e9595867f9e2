// The serial service on real socat pseudo-terminal pairs (and, for what a pty
// cannot show, the serial engine's fake devices): a back end in a scratch
// folder, a service with short engine timings, and the far end of the cable.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orv-serial/tests/fixtures.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/serial/service.hpp"
#include "orv_i18n/message.hpp"
#include "recording/tap.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace serialtest {

using orv_api::Reply;
using orv_core::Json;
using namespace std::chrono_literals;

// The other end of the cable.
class Peer {
 public:
  explicit Peer(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool ok() const { return fd_ >= 0; }

  // False when `stop` was set or the end went away first.
  bool write_all(std::string_view bytes, const std::atomic<bool>* stop = nullptr) {
    while (!bytes.empty()) {
      if (stop && *stop) return false;
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    return true;
  }
  // What arrives until `want` bytes are there or 10 seconds passed.
  std::string read_n(std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

using orv_api_test::Tap;

struct FakeRecorder {
  std::mutex mu;
  std::vector<std::pair<Json, std::pair<std::uint32_t, std::uint32_t>>> starts;
  std::shared_ptr<Tap> tap = std::make_shared<Tap>();

  orv_api::serial::Recorder recorder() {
    orv_api::serial::Recorder r;
    r.start = [this](std::string_view, const Json& record, std::uint32_t cols, std::uint32_t rows) {
      std::lock_guard lock(mu);
      starts.push_back({record, {cols, rows}});
      return std::static_pointer_cast<orv_rec::recorder::SessionTap>(tap);
    };
    return r;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return starts.size();
  }
};

class SerialService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened.has_value());
    api = *opened;
  }
  void TearDown() override {
    if (svc) svc->close_all("app-exit");
    svc.reset();
    api->shutdown();
  }

  // A service with quick engine timings over the given lister and opener.
  void start(orv_api::serial::ServiceOptions options = {}, std::optional<std::chrono::nanoseconds> grace = {}) {
    if (!options.engine) options.engine = serial_test::quick_options();
    if (!options.lister) options.lister = serial_test::listing({cable.a()});
    svc = std::make_shared<orv_api::serial::SerialService>(api->core(), recorder.recorder(), grace, std::move(options));
  }

  Reply call(std::string_view window, std::string_view channel, std::vector<Json> args = {}) {
    const orv_api::Args a(channel, args);
    auto r = svc->call(window, channel, a);
    if (!r) return std::unexpected(orv_api::ApiError::failed("not answered"));
    return std::move(*r);
  }
  // Opens ad-hoc settings from window "w1"; the session id.
  std::string open(Json settings, std::string_view window = "w1") {
    auto r = call(window, "serial:open", {Json{{"settings", std::move(settings)}}});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? r->get<std::string>() : std::string();
  }
  // Replaces the catalogue; "PORT" in the text becomes the cable's end.
  void catalogue(std::string text) {
    if (auto at = text.find("PORT"); at != std::string::npos) text.replace(at, 4, cable.a().string());
    auto servers = api->core()->servers.lock();
    test_support::write_file(dir.path() / "servers.json", text);
    ASSERT_TRUE(servers->load().has_value());
  }
  Json port_settings() const { return Json{{"port", cable.a().string()}}; }

  std::vector<Json> states(const std::string& id) const {
    std::vector<Json> out;
    for (auto& e : sink->named("serial:state")) {
      if (e.args.at(0).value("sessionId", "") == id) out.push_back(e.args.at(0));
    }
    return out;
  }
  // The newest state event of the session with that state, once it came.
  std::optional<Json> wait_state(const std::string& id, std::string_view state, std::size_t nth = 1) const {
    std::optional<Json> found;
    test_support::eventually([&] {
      std::size_t seen = 0;
      for (auto& s : states(id)) {
        if (s.value("state", "") == state && ++seen == nth) found = s;
      }
      return found.has_value();
    });
    return found;
  }
  std::vector<apitest::Event> data_events(const std::string& id) const {
    std::vector<apitest::Event> out;
    for (auto& e : sink->named("serial:data")) {
      if (e.args.at(0) == id) out.push_back(e);
    }
    return out;
  }
  std::string received(const std::string& id) const {
    std::string all;
    for (auto& e : data_events(id)) all += e.args.at(1).get<std::string>();
    return all;
  }
  Json live() { return *call("w1", "serial:listLive"); }
  std::optional<Json> live_row(const std::string& id) {
    for (auto& row : live()) {
      if (row["sessionId"] == id) return row;
    }
    return std::nullopt;
  }

  static std::string text(const char* key) { return orv_i18n::Msg(key).render(); }

  apitest::TempDir dir{"orv-api-serial"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  serial_test::SocatPair cable;
  serial_test::FakeMachine machine;  // outlives the service's engine threads
  FakeRecorder recorder;
  std::shared_ptr<orv_api::serial::SerialService> svc;
};

}  // namespace serialtest
