/*
 * Opens private bus connections and makes blocking calls to logind over them. Callers pass an
 * absolute deadline, which is turned into the milliseconds left just before each wait, so one
 * deadline can span connecting and the call that follows. Failures come back as message texts, and
 * GLib objects are handed to owning types as soon as they are received.
 */
#include "bus.hpp"

#include <algorithm>
#include <utility>

namespace orv_power::bus {

namespace {

// One text for both cases: a deadline that has already passed and a handshake cancelled by the
// timer.
constexpr const char* kTimedOut = "Timeout was reached";

// Takes ownership of `error` and frees it after copying the text. The caller's pointer is dangling
// afterwards and must not be used again.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Milliseconds left before `deadline`, or nothing once it has passed.
std::expected<gint, std::string> remaining(Clock::time_point deadline) {
  // The cast drops fractions, so 0.9 ms left becomes 0 and counts as passed. Negative values must
  // not get through either: GIO reads -1 as its own default timeout.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return std::unexpected(std::string(kTimedOut));
  return static_cast<gint>(std::min<long long>(left, G_MAXINT));
}

// Lives on the stack of connect(), which does not leave its loop until `done` is set, so the
// callback never writes to a dead object.
struct PendingConnect {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// Runs inside the loop of connect(), also after a cancellation. Finishing gives either a
// connection or an error.
void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingConnect*>(data);
  pending->connection = g_dbus_connection_new_for_address_finish(result, &pending->error);
  pending->done = true;
}

// Only asks for the cancellation; the attempt still ends through on_connected(). The timer fires
// once.
gboolean cancel_on_timeout(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Leaves null behind, so the moved-from object neither closes nor unrefs the connection.
Connection::Connection(Connection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Connection::~Connection() {
  if (connection_ == nullptr) return;
  // Asynchronous close: never waits on a peer that stopped reading.
  g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
  // The close still under way holds its own reference, so ours can go at once.
  g_object_unref(connection_);
}

std::expected<Connection, std::string> connect(const std::string& address,
                                               Clock::time_point deadline) {
  std::string target = address;
  if (target.empty()) {
    GError* error = nullptr;
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (system == nullptr) return std::unexpected(take_message(error));
    target = system;
    g_free(system);
  }
  // Taken after the address lookup, so time spent there shortens the handshake limit.
  auto limit = remaining(deadline);
  if (!limit) return std::unexpected(limit.error());

  // The connection handshake has no timeout of its own: run it on a private
  // main context and cancel it when the limit passes.
  GMainContext* context = g_main_context_new();
  // Must come before the connect starts, because GIO delivers the result to the context that is
  // the thread's default at that moment.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  PendingConnect pending;
  g_dbus_connection_new_for_address(
      target.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, on_connected, &pending);
  GSource* timer = g_timeout_source_new(static_cast<guint>(*limit));
  g_source_set_callback(timer, cancel_on_timeout, cancellable, nullptr);
  g_source_attach(timer, context);
  while (!pending.done) g_main_context_iteration(context, TRUE);
  // The timer holds a bare pointer to the cancellable, so it has to go first.
  g_source_destroy(timer);
  g_source_unref(timer);
  const bool timed_out = g_cancellable_is_cancelled(cancellable);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  // Checked before the timeout, so a connection that completed just as the timer fired is still
  // used.
  if (pending.connection == nullptr) {
    if (timed_out) {
      // Drops GIO's cancellation error in favour of the timeout text.
      g_clear_error(&pending.error);
      return std::unexpected(std::string(kTimedOut));
    }
    return std::unexpected(take_message(pending.error));
  }
  return Connection(pending.connection);
}

std::expected<Variant, std::string> call(const Connection& connection, const char* path,
                                         const char* iface, const char* method, GVariant* args,
                                         const char* reply_type, Clock::time_point deadline) {
  // Sinks the floating reference before the deadline check, so the arguments are freed on the
  // early return too.
  Variant owned_args(g_variant_ref_sink(args));
  auto limit = remaining(deadline);
  if (!limit) return std::unexpected(limit.error());
  GError* error = nullptr;
  // A reply of another type than `reply_type` is an error here, so callers can unpack the value
  // without checking it.
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), kLogind, path, iface, method, owned_args.get(),
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, *limit, nullptr, &error);
  if (reply == nullptr) return std::unexpected(take_message(error));
  return Variant(reply);
}

std::expected<FdReply, std::string> call_with_fds(const Connection& connection, const char* path,
                                                  const char* iface, const char* method,
                                                  GVariant* args, const char* reply_type,
                                                  Clock::time_point deadline) {
  Variant owned_args(g_variant_ref_sink(args));
  auto limit = remaining(deadline);
  if (!limit) return std::unexpected(limit.error());
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), kLogind, path, iface, method, owned_args.get(),
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, *limit, nullptr, &fds, nullptr,
      &error);
  if (reply == nullptr) return std::unexpected(take_message(error));
  // A reply without descriptors may leave the list null. An empty list keeps `fds` non-null, and
  // looking up an index in it then fails with an ordinary error.
  if (fds == nullptr) fds = g_unix_fd_list_new();
  return FdReply{Variant(reply), {fds, g_object_unref}};
}

}  // namespace orv_power::bus
