// Questions to the user. A question is an event to one window (or to every
// window) carrying {"requestId", ...payload}; the window answers through a
// fire-and-forget channel whose service hands (id, value) to answer(), which
// wakes the asker. JSON null means no answer: time-out, withdrawal,
// cancellation (page reload, window closed, shutdown) and a replaced
// question all give null, so askers treat it as a refusal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orv_api/event_sink.hpp"
#include "orv_core/json.hpp"

namespace orv_api::prompts {

using orv_core::Json;

class Prompts {
  struct Channel;
  struct Table;

 public:
  using Clock = std::chrono::steady_clock;

  // An open question as its asker holds it. Dropping it takes the question
  // out of the table (its answer, if one comes later, is refused).
  class Question {
   public:
    Question(Question&& other) noexcept = default;
    Question& operator=(Question&&) = delete;
    ~Question();

    const std::string& id() const { return id_; }
    // The answer, or null at the deadline (none: wait for ever).
    Json wait(std::optional<Clock::time_point> deadline);

   private:
    friend class Prompts;
    Question(std::shared_ptr<Table> table, std::string id, std::shared_ptr<Channel> channel);

    std::shared_ptr<Table> table_;
    std::string id_;
    std::shared_ptr<Channel> channel_;
  };

  explicit Prompts(std::shared_ptr<EventSink> sink);
  Prompts(const Prompts&) = delete;
  Prompts& operator=(const Prompts&) = delete;
  // Every question still open ends with null.
  ~Prompts();

  // Registers the question and emits it; nothing when the payload is not an
  // object (no event, no entry).
  std::optional<Question> open_in(std::string id, std::optional<std::string_view> window,
                                  std::string_view event, Json payload);

  // Asks and waits for the answer, for at most `timeout` when given (a
  // deadline past the clock's range means no deadline).
  Json ask_in(std::optional<std::string_view> window, std::string_view event, Json payload,
              std::optional<std::chrono::nanoseconds> timeout);
  Json ask_in_id(std::string id, std::optional<std::string_view> window, std::string_view event,
                 Json payload, std::optional<std::chrono::nanoseconds> timeout);

  // True when the question was open and its asker still waiting.
  bool answer(std::string_view id, Json value);
  // Ends the question with null when open, and always emits
  // {"requestId": id, "withdraw": true} on `event`.
  void withdraw(std::optional<std::string_view> window, std::string_view event,
                std::string_view id);
  // Ends every question shown in that window (not those shown everywhere).
  void cancel_window(std::string_view window);
  void cancel_all();

  bool is_open(std::string_view id) const;

 private:
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<Table> table_;
};

// A random version-4 UUID in its 36-character lower-case form.
std::string new_id();

}  // namespace orv_api::prompts
