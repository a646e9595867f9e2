/*
 * Gives the tests a logind to talk to without touching the real system bus. A private dbus-daemon
 * is started first and prints its address; the python-dbusmock process is pointed at that address
 * through its environment, and a separate client connection then steers the mock. Setup failures
 * and failed mock calls are thrown as std::runtime_error. The mock's log file doubles as a record
 * of what the code under test has asked. State in the shared mock lasts from test to test until it
 * is reset.
 */
#include "logind_mock.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace orv_power::testing {

namespace {

// Takes ownership of `error`: the message is copied into the text before the error is freed. A
// null error is allowed and shows as "?".
[[noreturn]] void fail(const std::string& what, GError* error) {
  std::string text = what + ": " + (error != nullptr ? error->message : "?");
  g_clear_error(&error);
  throw std::runtime_error(text);
}

// The first line the program writes to `fd`, which is then closed.
std::string first_line(int fd) {
  // Reading blocks until a newline, end of file or an error, so a program that exits silently
  // yields an empty string.
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return line;
}

// Ours, with the system bus at `address`.
std::vector<std::string> environment_with_system_bus(const std::string& address) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited entry is dropped so that the new address is the only one for this name.
    if (!std::string_view(*e).starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) env.emplace_back(*e);
  }
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
  return env;
}

}  // namespace

PrivateBus::PrivateBus() {
  int out[2];
  // O_CLOEXEC keeps stray copies of the pipe ends out of other programs this process starts.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  daemon_ = test_support::Process(test_support::Launch{
      {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, nullptr, {{1, out[1]}}, {}});
  ::close(out[1]);
  // Our copy of the write end has to be closed by now, or a daemon that dies without printing
  // would leave this read waiting forever.
  address_ = first_line(out[0]);
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

namespace {

std::filesystem::path mock_log_path() {
  // The process id keeps test binaries that run side by side from sharing a log.
  return std::filesystem::temp_directory_path() /
         ("orv-power-logind-" + std::to_string(::getpid()) + ".log");
}

}  // namespace

// Relies on the member order in the class: the bus must be up before the mock gets its address,
// and the log path must exist before it goes on the command line. Destruction runs in reverse, so
// the mock goes before its bus.
LogindMock::LogindMock()
    : log_(mock_log_path()),
      mock_(test_support::Launch{{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "-l", log_.string()},
                                 nullptr,
                                 {},
                                 environment_with_system_bus(bus_.address())}) {
  if (!mock_.running()) throw std::runtime_error("cannot start the logind mock");
  GError* error = nullptr;
  // A connection made by address is a plain peer link by default; the message bus flag makes it
  // register with the daemon, which calls to named services need.
  client_ = g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (client_ == nullptr) fail("cannot reach the private bus", error);
  // A running process does not yet own its bus name. The question goes to the bus daemon, which
  // answers false, not an error, while the mock is still starting.
  const bool up = eventually(
      [&] {
        GVariant* owned = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", "org.freedesktop.login1"), "(b)");
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        return has != FALSE;
      },
      std::chrono::seconds(15));
  if (!up) throw std::runtime_error("the logind mock did not appear on the bus");
}

LogindMock::~LogindMock() {
  if (client_ != nullptr) {
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(log_, ignored);
}

int LogindMock::lock_reads(const std::string& session_path) const {
  // Matching the end of the line skips whatever the log puts in front. The space after the path
  // keeps a session "c1" from also counting reads of "c10".
  const std::string read = "Get " + session_path + " org.freedesktop.login1.Session.LockedHint";
  std::ifstream log(log_);
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.ends_with(read)) ++count;
  }
  return count;
}

// Returns a reply the caller must unref, and throws on failure, including a reply that is not of
// `reply_type`. A floating `args` is consumed by the call.
GVariant* LogindMock::call(const char* path, const char* iface, const char* method, GVariant* args,
                           const char* reply_type) {
  // The whole name is compared, so "org.freedesktop.DBus" goes to the bus daemon while
  // "org.freedesktop.DBus.Mock" still goes to the mock.
  const char* name = std::strcmp(iface, "org.freedesktop.DBus") == 0 ? "org.freedesktop.DBus"
                                                                     : "org.freedesktop.login1";
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(client_, name, path, iface, method, args,
                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000,
                                  nullptr, &error);
  if (reply == nullptr) fail(std::string("mock call ") + method, error);
  return reply;
}

void LogindMock::reset() {
  g_variant_unref(call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "Reset",
                       g_variant_new("()"), "()"));
}

std::string LogindMock::add_session(const std::string& id, bool locked) {
  GVariant* reply = call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                         g_variant_new("(ssusb)", id.c_str(), "seat0", 1000u, "tester", TRUE),
                         "(s)");
  const gchar* path = nullptr;
  g_variant_get(reply, "(&s)", &path);
  // "&s" points into the reply, so the path is copied before the unref.
  std::string out = path;
  g_variant_unref(reply);
  if (locked) set_locked(out, true);
  return out;
}

void LogindMock::set_locked(const std::string& session_path, bool locked) {
  g_variant_unref(call(session_path.c_str(), "org.freedesktop.login1.Session", "SetLockedHint",
                       g_variant_new("(b)", locked ? TRUE : FALSE), "()"));
}

void LogindMock::answer_session_by_pid(const std::string& session_path) {
  // Builds the Python body the mock runs for each call. With path /s/mine and pid 4242 it reads:
  // ret = '/s/mine' if args[0] == 4242 else '/org/freedesktop/login1/none'.
  const std::string code = "ret = '" + session_path + "' if args[0] == " +
                           std::to_string(::getpid()) + " else '/org/freedesktop/login1/none'";
  g_variant_unref(call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddMethod",
                       g_variant_new("(sssss)", "org.freedesktop.login1.Manager",
                                     "GetSessionByPID", "u", "o", code.c_str()),
                       "()"));
}

std::vector<Inhibitor> LogindMock::inhibitors() {
  GVariant* reply = call("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "ListInhibitors", g_variant_new("()"), "(a(ssssuu))");
  std::vector<Inhibitor> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &iter);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  // The "&s" strings are borrowed from the reply; emplace_back copies them before it is released.
  // The uid and pid are unpacked to match the type but not kept.
  while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
    out.emplace_back(what, who, why, mode);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

LogindMock& logind_mock() {
  // Built on the first call, so a test binary that never asks for the mock starts no daemon.
  static LogindMock mock;
  return mock;
}

int open_pipes() {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    // Another thread may close a descriptor between the listing and this call; the link then reads
    // as an empty path and is not counted.
    if (std::filesystem::read_symlink(fd.path(), ignored).string().starts_with("pipe:")) ++count;
  }
  return count;
}

SilentSocket::SilentSocket() : path_(dir_ / "bus") {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The struct is zeroed and the last byte left alone, so the path stays terminated.
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  // Nothing ever calls accept: the kernel completes connections into the backlog, so a client
  // connects and then waits for an answer that does not come.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0) {
    throw std::runtime_error("cannot listen on " + path_.string());
  }
}

SilentSocket::~SilentSocket() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orv_power::testing
