// Time-limited calls to logind over a private D-Bus connection. A private
// connection (not GIO's shared system-bus singleton) is closed when we drop it
// and never takes the process down when the bus goes away.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace orv_power::bus {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kLogind = "org.freedesktop.login1";
inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

class Connection {
 public:
  explicit Connection(GDBusConnection* connection) noexcept : connection_(connection) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  GDBusConnection* get() const { return connection_; }

 private:
  GDBusConnection* connection_;
};

// Connects to `address`, or to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
// the standard socket) when it is empty, and registers with the bus. Gives up
// at `deadline`. Errors are GIO's message texts.
std::expected<Connection, std::string> connect(const std::string& address,
                                               Clock::time_point deadline);

// One method call to logind; `args` is consumed when floating. The reply must
// match `reply_type`.
std::expected<Variant, std::string> call(const Connection& connection, const char* path,
                                         const char* iface, const char* method, GVariant* args,
                                         const char* reply_type, Clock::time_point deadline);

// As call(), also taking over the file descriptors that come with the reply.
struct FdReply {
  Variant value;
  std::unique_ptr<GUnixFDList, decltype(&g_object_unref)> fds;
};
std::expected<FdReply, std::string> call_with_fds(const Connection& connection, const char* path,
                                                  const char* iface, const char* method,
                                                  GVariant* args, const char* reply_type,
                                                  Clock::time_point deadline);

}  // namespace orv_power::bus
