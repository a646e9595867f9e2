// Test peers of the serial engine: a socat pseudo-terminal pair (two linked
// ends, as a null-modem cable), and a fake device for what a pty cannot show
// (modem lines, break, refused settings, USB identity).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv_serial/link.hpp"
#include "orv_serial/session.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace serial_test {

namespace fs = std::filesystem;

// A start() in the constructor has its result ignored, so a pair that did not come up shows first
// when a port is opened. The scratch folder is declared before the paths built from it and before
// the process, so it exists first and is removed last.
class SocatPair {
 public:
  SocatPair() : a_(dir_ / "a"), b_(dir_ / "b") { start(); }
  const fs::path& a() const { return a_; }
  const fs::path& b() const { return b_; }
  // Starts socat (again); true once both links are there.
  bool start() {
    auto log = dir_ / "socat.log";
    // raw and echo=0 keep the terminals from altering or echoing bytes, so what goes in at one end
    // comes out the same at the other.
    proc_ = test_support::Process({"socat", "-d", "-d", "pty,raw,echo=0,link=" + a_.string(),
                                   "pty,raw,echo=0,link=" + b_.string()},
                                  &log);
    // The links appear some time after the process starts. fs::exists follows a link, so one whose
    // terminal is gone does not count.
    return test_support::eventually([&] { return fs::exists(a_) && fs::exists(b_); });
  }
  // Unplugs the cable: socat ends and removes its links.
  void stop() {
    // The process ends first; then leftover links are removed so that a later start() cannot
    // mistake them for new ones. The error codes are ignored because a link may already be gone.
    proc_.stop();
    std::error_code ec;
    fs::remove(a_, ec);
    fs::remove(b_, ec);
  }
  fs::path dir() const { return dir_.path(); }

 private:
  test_support::ScratchDir dir_{"orv-serial"};
  fs::path a_, b_;
  test_support::Process proc_;
};

// The lister a pty pair needs: ports are listed while their link exists.
inline orv_serial::session::PortLister listing(std::vector<fs::path> paths) {
  // Holds its own copy of the paths and checks them at each call, so stop() and start() on a pair
  // show up in the next listing. For a link /x/a the name is "a" and the path is the full one.
  return [paths]() -> std::expected<std::vector<orv_serial::ports::PortInfo>, std::error_code> {
    std::vector<orv_serial::ports::PortInfo> out;
    for (const auto& p : paths) {
      if (!fs::exists(p)) continue;
      orv_serial::ports::PortInfo info;
      info.name = p.filename().string();
      info.path = p;
      out.push_back(info);
    }
    return out;
  };
}

// A device whose every operation the test can see and steer.
struct FakeDevice {
  // Guards all fields below. Links may be used from several threads, so a test that reads a field
  // directly while one is running should hold it too.
  std::mutex mu;
  // Woken by feed() and unplug() for a read that is waiting.
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> writes;
  // One entry per feed(); a read never joins two of them.
  std::deque<std::string> incoming;
  bool gone = false;
  // Empty until a link sets the line, which tells "never set" from "set to off".
  std::optional<bool> dtr, rts;
  std::vector<std::chrono::milliseconds> breaks;
  orv_serial::link::SerialSettings settings;
  // Makes reconfigure() fail with this code; opening through FakeMachine does not look at it.
  std::optional<std::errc> refuse_settings;
  int opens = 0;
  int reconfigures = 0;

  std::string written() {
    std::lock_guard lock(mu);
    std::string all;
    for (auto& w : writes) all += w.first;
    return all;
  }
  void feed(std::string bytes) {
    {
      std::lock_guard lock(mu);
      incoming.push_back(std::move(bytes));
    }
    cv.notify_all();
  }
  // Bytes already fed stay queued, so reads deliver them before they report the end.
  void unplug() {
    {
      std::lock_guard lock(mu);
      gone = true;
    }
    cv.notify_all();
  }
};

// A clone or a reopened link shares the device through the pointer, so the test sees the effects
// of all of them in one place. Only the read time-out belongs to the single link.
class FakeLink final : public orv_serial::link::SerialLink {
 public:
  FakeLink(std::string name, std::shared_ptr<FakeDevice> dev) : name_(std::move(name)), dev_(std::move(dev)) {}
  const std::string& name() const override { return name_; }
  std::expected<void, orv_serial::SerialError> reconfigure(const orv_serial::link::SerialSettings& s) override {
    std::lock_guard lock(dev_->mu);
    // A refusal leaves the stored settings and the counter untouched.
    if (dev_->refuse_settings) {
      return std::unexpected(orv_serial::SerialError::from_configure("ctx", std::make_error_code(*dev_->refuse_settings)));
    }
    dev_->settings = s;
    ++dev_->reconfigures;
    return {};
  }
  std::expected<void, std::error_code> set_read_timeout(std::chrono::milliseconds t) override {
    // A zero time-out becomes 1 ms, so a read with nothing queued still waits briefly before it
    // times out.
    timeout_ = std::max(t, std::chrono::milliseconds(1));
    return {};
  }
  std::expected<void, std::error_code> set_write_timeout(std::chrono::milliseconds) override { return {}; }
  std::expected<void, std::error_code> set_dtr(bool on) override {
    std::lock_guard lock(dev_->mu);
    dev_->dtr = on;
    return {};
  }
  std::expected<void, std::error_code> set_rts(bool on) override {
    std::lock_guard lock(dev_->mu);
    dev_->rts = on;
    return {};
  }
  std::expected<void, std::error_code> send_break(std::chrono::milliseconds length) override {
    std::lock_guard lock(dev_->mu);
    // Only notes the length and returns at once, without waiting it out.
    dev_->breaks.push_back(length);
    return {};
  }
  std::expected<orv_serial::link::LinkPtr, std::error_code> try_clone() const override {
    // The clone starts with the 100 ms read time-out, not with the one set on this link.
    return std::make_unique<FakeLink>(name_, dev_);
  }
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override {
    std::unique_lock lock(dev_->mu);
    // Three outcomes: time-out when nothing happens, data when some is queued, and 0 once the
    // device is gone and the queue is empty.
    if (!dev_->cv.wait_for(lock, timeout_, [&] { return dev_->gone || !dev_->incoming.empty(); })) {
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    if (dev_->incoming.empty()) return 0;
    auto& front = dev_->incoming.front();
    // What does not fit stays at the front: 10 bytes fed and a buffer of 4 give reads of 4, 4 and
    // 2.
    std::size_t n = std::min(front.size(), buffer.size());
    std::copy_n(front.data(), n, buffer.data());
    front.erase(0, n);
    if (front.empty()) dev_->incoming.pop_front();
    return n;
  }
  std::expected<std::size_t, std::error_code> write(std::span<const char> bytes) override {
    std::lock_guard lock(dev_->mu);
    if (dev_->gone) return std::unexpected(std::make_error_code(std::errc::io_error));
    // Takes the whole span at once and notes the time, so a test can measure the pauses between
    // writes.
    dev_->writes.emplace_back(std::string(bytes.data(), bytes.size()), std::chrono::steady_clock::now());
    return bytes.size();
  }

 private:
  std::string name_;
  std::shared_ptr<FakeDevice> dev_;
  std::chrono::milliseconds timeout_{100};
};

// Paths the fake machine has: each plugged-in one opens its device, or
// fails with the error set for it; any other path is not found.
struct FakeMachine {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<FakeDevice>> plugged;
  std::map<std::string, orv_serial::SerialError> failing;
  std::vector<std::string> tried;

  orv_serial::link::Opener opener() {
    // Captures the machine by address, so it must outlive every opener it hands out.
    return [this](std::string_view name, const orv_serial::link::SerialSettings& s)
               -> std::expected<orv_serial::link::LinkPtr, orv_serial::SerialError> {
      std::lock_guard lock(mu);
      // Noted before the lookup, so failed attempts are in the list as well.
      tried.emplace_back(name);
      // A set error wins over a plugged device of the same name.
      if (auto f = failing.find(std::string(name)); f != failing.end()) return std::unexpected(f->second);
      auto it = plugged.find(std::string(name));
      if (it == plugged.end()) return std::unexpected(orv_serial::SerialError::not_found(name));
      {
        // The machine's lock is taken before the device's; other code that needs both must keep
        // this order to avoid a deadlock.
        std::lock_guard dev_lock(it->second->mu);
        it->second->settings = s;
        ++it->second->opens;
      }
      return std::make_unique<FakeLink>(std::string(name), it->second);
    };
  }
};

// Records every event; back-pressure is steered by `readable`.
class RecordingSink final : public orv_serial::session::Sink {
 public:
  void lifecycle(const orv_serial::session::Lifecycle& event) override {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    // Runs with mu_ held, after the event is stored. The callback must not call events(), data(),
    // count() or last(), which would lock the same mutex again.
    if (on_event) on_event(event);
  }
  void data(std::span<const char> bytes) override {
    std::lock_guard lock(mu_);
    data_.append(bytes.data(), bytes.size());
  }
  bool wait_readable() override {
    // Counted before blocking, so a test can tell that the caller has reached the gate.
    ++waits;
    std::unique_lock lock(gate_mu_);
    gate_cv_.wait(lock, [&] { return readable || stop; });
    // After stop_reading() the answer is false even if the gate is open, and nothing resets it.
    return !stop;
  }
  void set_readable(bool r) {
    {
      std::lock_guard lock(gate_mu_);
      readable = r;
    }
    gate_cv_.notify_all();
  }
  void stop_reading() {
    {
      std::lock_guard lock(gate_mu_);
      stop = true;
    }
    gate_cv_.notify_all();
  }
  std::vector<orv_serial::session::Lifecycle> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::string data() {
    std::lock_guard lock(mu_);
    return data_;
  }
  template <class T>
  std::size_t count() {
    std::size_t n = 0;
    // Works on the copy events() returns, so the lock is not held while counting.
    for (auto& e : events()) n += std::holds_alternative<T>(e);
    return n;
  }
  template <class T>
  std::optional<T> last() {
    auto all = events();
    // Goes backwards to find the newest event of the type; none gives nullopt.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (auto* p = std::get_if<T>(&*it)) return *p;
    }
    return std::nullopt;
  }

  // Set it before events can arrive, since the assignment itself takes no lock.
  std::function<void(const orv_serial::session::Lifecycle&)> on_event;
  std::atomic<int> waits{0};

 private:
  std::mutex mu_;
  std::vector<orv_serial::session::Lifecycle> events_;
  std::string data_;
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool readable = true;
  bool stop = false;
};

// Short timings so that tests wait for conditions, not for seconds.
inline orv_serial::session::EngineOptions quick_options() {
  orv_serial::session::EngineOptions o;
  o.poll_interval = std::chrono::milliseconds(50);
  o.retry_interval = std::chrono::milliseconds(50);
  o.read_timeout = std::chrono::milliseconds(20);
  // 30 waits of 50 ms come to 1.5 s, which leaves a test time to replug a device.
  o.max_attempts = 30;
  return o;
}

}  // namespace serial_test
