// A private D-Bus daemon with python-dbusmock's logind template on it, and a
// client that drives the mock. Started once per test binary.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "orv_power/logind.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/threads.hpp"
#include "test_support/wait.hpp"

namespace orv_power::testing {

// dbus-daemon with the session configuration, on a fresh socket.
class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }

 private:
  test_support::Process daemon_;
  std::string address_;
};

// (what, who, why, mode) of each inhibitor the mock holds.
using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;

class LogindMock {
 public:
  LogindMock();
  ~LogindMock();

  logind::Endpoint endpoint() const { return {.bus_address = bus_.address()}; }

  // Back to the template's state: no sessions, no GetSessionByPID.
  void reset();
  // Adds a session and returns its object path.
  std::string add_session(const std::string& id, bool locked);
  void set_locked(const std::string& session_path, bool locked);
  // Answers GetSessionByPID with `session_path` for our pid only.
  void answer_session_by_pid(const std::string& session_path);
  std::vector<Inhibitor> inhibitors();
  // How often LockedHint of the session has been read so far.
  int lock_reads(const std::string& session_path) const;

 private:
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args,
                 const char* reply_type);

  PrivateBus bus_;
  std::filesystem::path log_;
  test_support::Process mock_;
  GDBusConnection* client_ = nullptr;
};

// One mock for the whole binary.
LogindMock& logind_mock();

using test_support::eventually;
using test_support::threads_named;

// Open pipe descriptors of this process; a held inhibitor is one.
int open_pipes();

// A socket that accepts connections and never answers: a hung bus.
class SilentSocket {
 public:
  SilentSocket();
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  ~SilentSocket();
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  test_support::ScratchDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace orv_power::testing
