// Takes a back end's events and waits for an SFTP connection to settle, from
// its "sftp:state" events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_core/json.hpp"

namespace bench {

class SftpStateSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<orv_core::Json> args) override { note(event, args); }
  void emit_to(std::string_view, std::string_view event, std::vector<orv_core::Json> args) override { note(event, args); }

  // The connection's first state other than "connecting", waiting up to a minute.
  std::string settled(const std::string& id) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return found(id) != nullptr; });
    const auto* state = found(id);
    return state ? *state : std::string("(none)");
  }

 private:
  void note(std::string_view event, const std::vector<orv_core::Json>& args) {
    if (event != "sftp:state" || args.size() < 2 || !args[0].is_string() || !args[1].is_string()) return;
    if (args[1] == "connecting") return;
    std::lock_guard lock(mutex_);
    states_.emplace_back(args[0].get<std::string>(), args[1].get<std::string>());
    changed_.notify_all();
  }
  const std::string* found(const std::string& id) const {
    for (const auto& [who, state] : states_) {
      if (who == id) return &state;
    }
    return nullptr;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> states_;
};

// Opens the catalogue's server "s" in a file browser and waits until the
// connection is ready: its id, or nothing after saying why on stderr.
inline std::optional<std::string> open_ready(orv_api::Api& api, SftpStateSink& sink) {
  auto id = api.call_from("main", "sftp:open", {"s"});
  if (!id || !id->is_string()) {
    std::fprintf(stderr, "sftp:open failed: %s\n", id ? id->dump().c_str() : id.error().message.c_str());
    return std::nullopt;
  }
  std::string conn = id->get<std::string>();
  if (const auto state = sink.settled(conn); state != "ready") {
    std::fprintf(stderr, "the connection did not become ready: %s\n", state.c_str());
    return std::nullopt;
  }
  return conn;
}

}  // namespace bench
