// Desktop notices raised by the back end without knowing how the platform
// shows them: the process-wide notifier, the "terminal:notify" channel with
// which a window reports a terminal notice while the user looks elsewhere
// (at most one per tab every 10 seconds, secrets masked), and the "waiting
// for approval" notice.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orv_api/args.hpp"
#include "orv_core/json.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::notifier {

using orv_core::Json;

// Neither operation fails towards the caller.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(std::string_view title, std::string_view body) = 0;
  // A terminal notice whose whole text is `body`.
  virtual void notify_terminal(std::string_view body) = 0;
};

class NoNotifier final : public Notifier {
 public:
  void notify(std::string_view, std::string_view) override {}
  void notify_terminal(std::string_view) override {}
};

// Fills the process-wide slot once; later calls are ignored.
void install(std::shared_ptr<Notifier> notifier);
// The installed notifier, or a NoNotifier.
std::shared_ptr<Notifier> get();

// The terminal section's global switches for notices.
struct NoticeSettings {
  bool notify = false;     // terminal notices at all
  bool notify_os = false;  // through the operating system
  bool show_text = false;  // the received text goes into the notice
};

// The instant of the last notice per tab, at most 256 tabs remembered.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kInterval{10};
  static constexpr std::size_t kMaxKeys = 256;

  bool allow(std::string_view key, Clock::time_point now);
  std::size_t size() const { return last_.size(); }

 private:
  std::unordered_map<std::string, Clock::time_point> last_;
};

// {"sent": true} or {"sent": false, "reason": "off" | "throttled"}.
Json deliver(Notifier& notifier, Throttle& throttle, Throttle::Clock::time_point now,
             const NoticeSettings& settings, const Json& request);

// "{title} · {body}", the title cut to 40 characters ("Terminal" when
// empty), the body the masked OSC text (at most 120 characters) or the text
// of the kind.
std::string terminal_body(std::string_view title, std::string_view kind,
                          std::optional<std::string_view> text, bool show_text);

// Separator runs (controls, white space, zero-width and direction marks)
// become one blank, none leading; at most `limit` characters; trimmed.
std::string clean(std::string_view text, std::optional<std::size_t> limit);

// "terminal:notify" only; every other channel is not claimed.
std::optional<Reply> call(const Core& core, std::string_view channel, const Args& args);

// "be.api.notifier.pendingApproval" in the current language.
std::string pending_approval();
bool is_pending_approval(std::string_view text);
// notify("Varnhelm", pending_approval()).
void notify_pending_approval(Notifier& notifier);

// "be.api.notifier.agentWaiting" in the current language: the one notice a
// window raises when its agent run turns to waiting.
std::string agent_waiting();
bool is_agent_waiting(std::string_view text);
// notify("Varnhelm", agent_waiting()).
void notify_agent_waiting(Notifier& notifier);

}  // namespace orv_api::notifier
