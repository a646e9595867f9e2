#include "logind_mock.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orv_power::testing {

namespace {

void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

[[noreturn]] void fail(const std::string& what, GError* error) {
  std::string text = what + ": " + (error != nullptr ? error->message : "?");
  g_clear_error(&error);
  throw std::runtime_error(text);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, GSubprocessFlags flags,
             const std::string& system_bus) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  if (!system_bus.empty()) {
    g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", system_bus.c_str(), TRUE);
  }
  g_subprocess_launcher_set_child_setup(launcher, die_with_parent, nullptr, nullptr);
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (process_ == nullptr) fail("cannot start " + argv.front(), error);
}

Child::~Child() {
  if (process_ == nullptr) return;
  g_subprocess_send_signal(process_, SIGTERM);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

PrivateBus::PrivateBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
              static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                            G_SUBPROCESS_FLAGS_STDERR_SILENCE)) {
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get()));
  GError* error = nullptr;
  gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
  g_object_unref(lines);
  if (line == nullptr) fail("dbus-daemon printed no address", error);
  address_ = line;
  g_free(line);
}

namespace {

std::filesystem::path mock_log_path() {
  return std::filesystem::temp_directory_path() /
         ("orv-power-logind-" + std::to_string(::getpid()) + ".log");
}

}  // namespace

LogindMock::LogindMock()
    : log_(mock_log_path()),
      mock_({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "-l", log_.string()},
            G_SUBPROCESS_FLAGS_NONE, bus_.address()) {
  GError* error = nullptr;
  client_ = g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (client_ == nullptr) fail("cannot reach the private bus", error);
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
  std::filesystem::remove(log_, ignored);
}

int LogindMock::lock_reads(const std::string& session_path) const {
  const std::string read = "Get " + session_path + " org.freedesktop.login1.Session.LockedHint";
  std::ifstream log(log_);
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.ends_with(read)) ++count;
  }
  return count;
}

GVariant* LogindMock::call(const char* path, const char* iface, const char* method, GVariant* args,
                           const char* reply_type) {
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
  while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
    out.emplace_back(what, who, why, mode);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

LogindMock& logind_mock() {
  static LogindMock mock;
  return mock;
}

int open_pipes() {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(fd.path(), ignored).string().starts_with("pipe:")) ++count;
  }
  return count;
}

SilentSocket::SilentSocket() : path_(dir_ / "bus") {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0) {
    throw std::runtime_error("cannot listen on " + path_.string());
  }
}

SilentSocket::~SilentSocket() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orv_power::testing
