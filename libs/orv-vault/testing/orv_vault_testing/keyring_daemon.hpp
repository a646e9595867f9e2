// A real gnome-keyring-daemon for tests, on the session bus of the test's own
// dbus-run-session, keeping its keyrings in a scratch folder; and a monitor
// of the Secret Service calls made on that bus, to show which calls (an
// unlock, a new keyring, a prompt) a piece of code made.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace orv_vault::testing {

inline bool secrets_owned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned == TRUE;
}

inline std::string find_keyring_daemon() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / "gnome-keyring-daemon";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// The object path of the default keyring, "/" when there is none.
inline std::string default_keyring_path() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return {};
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", "ReadAlias",
                                                g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  std::string path;
  if (reply != nullptr) {
    const gchar* text = nullptr;
    g_variant_get(reply, "(&o)", &text);
    path = text;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return path;
}

// The calls among `calls` that make the keyring daemon ask the user: a new
// keyring, an unlock, a prompt.
inline std::vector<std::string> asking_calls(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c == "Service.CreateCollection" || c == "Service.Unlock" || c == "Prompt.Prompt") out.push_back(c);
  }
  return out;
}

class KeyringDaemon {
 public:
  enum class Keyring {
    Unlocked,  // a login keyring, made as the default and unlocked with a password
    None,      // no keyring at all, as on a machine where nobody has logged in to a desktop
  };

  KeyringDaemon() = default;
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;
  ~KeyringDaemon() { stop(); }

  // Empty when the daemon answers on the bus; otherwise why a test must skip.
  // Refuses when another Secret Service already answers: that would be the
  // user's own keyring.
  std::string start(Keyring keyring) {
    const auto daemon = find_keyring_daemon();
    if (daemon.empty()) return "gnome-keyring-daemon is not installed";
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return "no session bus; run under dbus-run-session";
    if (secrets_owned()) return "another Secret Service answers on this bus";
    char tmpl[] = "/tmp/orv-keyring-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return "no scratch folder";
    home_ = tmpl;
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> own = {
        {"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
    // A keyring service the bus starts on demand gets the scratch folder too.
    update_activation_environment(own);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const auto& [name, value] : own) replaced = replaced || entry.starts_with(name + "=");
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : own) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {daemon, "--foreground", "--components=secrets"};
    if (keyring == Keyring::Unlocked) args.emplace_back("--unlock");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
      ::close(in[1]);
      pid_ = -1;
      return "gnome-keyring-daemon did not start";
    }
    if (keyring == Keyring::Unlocked) {
      constexpr std::string_view kPassword = "login keyring password";
      (void)!::write(in[1], kPassword.data(), kPassword.size());
    }
    ::close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!secrets_owned()) {
      if (std::chrono::steady_clock::now() > deadline) return "gnome-keyring-daemon did not register on the bus";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
      home_.clear();
    }
  }

 private:
  static void update_activation_environment(const std::vector<std::pair<std::string, std::string>>& vars) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_clear_error(&error);
      return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : vars) g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
        g_variant_new("(a{ss})", &builder), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
  }

  pid_t pid_ = -1;
  std::filesystem::path home_;
};

// Every method call to a Secret Service interface seen on the session bus
// from start() on, as "Interface.Member" without the common prefix
// ("Service.Unlock", "Prompt.Prompt").
class SecretServiceCalls {
 public:
  SecretServiceCalls() = default;
  SecretServiceCalls(const SecretServiceCalls&) = delete;
  SecretServiceCalls& operator=(const SecretServiceCalls&) = delete;
  ~SecretServiceCalls() {
    if (monitor_ != nullptr) {
      g_dbus_connection_remove_filter(monitor_, filter_);
      g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
      g_object_unref(monitor_);
    }
  }

  bool start() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return false;
    GError* error = nullptr;
    monitor_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (monitor_ == nullptr) {
      g_clear_error(&error);
      return false;
    }
    filter_ = g_dbus_connection_add_filter(monitor_, &SecretServiceCalls::seen, this, nullptr);
    const char* rules[] = {"type='method_call'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  // The calls so far, once every call made on this process's shared bus
  // connection before this one has reached the monitor.
  std::vector<std::string> seen_so_far() {
    const std::string mark = "orv-mark-" + std::to_string(++marks_);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      // An alias nobody has: the call itself is the mark.
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                    "org.freedesktop.Secret.Service", "ReadAlias",
                                                    g_variant_new("(s)", mark.c_str()), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      g_object_unref(bus);
    }
    g_clear_error(&error);
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return marks_seen_.contains(mark); });
    return calls_;
  }

 private:
  // Monitored calls are dropped here: were they handed on, GDBus would answer
  // them, and the bus closes a monitor that sends anything.
  static GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer user) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<SecretServiceCalls*>(user)->record(message);
    g_object_unref(message);
    return nullptr;
  }

  void record(GDBusMessage* message) {
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    constexpr std::string_view kPrefix = "org.freedesktop.Secret.";
    if (interface == nullptr || member == nullptr || !std::string_view(interface).starts_with(kPrefix)) return;
    std::string mark;
    if (std::string_view(member) == "ReadAlias") {
      GVariant* body = g_dbus_message_get_body(message);
      if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        const gchar* alias = nullptr;
        g_variant_get(body, "(&s)", &alias);
        if (std::string_view(alias).starts_with("orv-mark-")) mark = alias;
      }
    }
    {
      std::lock_guard lock(mu_);
      if (mark.empty()) {
        calls_.push_back(std::string(std::string_view(interface).substr(kPrefix.size())) + "." + member);
      } else {
        marks_seen_.insert(mark);
      }
    }
    changed_.notify_all();
  }

  GDBusConnection* monitor_ = nullptr;
  guint filter_ = 0;
  int marks_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::set<std::string> marks_seen_;
};

}  // namespace orv_vault::testing
