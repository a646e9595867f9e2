/*
 * Lets a thread put a question to the user interface and block until it is answered, cancelled or
 * timed out. Opening a question files a channel under its id and then emits an event carrying that
 * id; answer finds the entry by id and sends the value through the channel. Removing an entry in
 * other ways wakes its asker with null, so cancelling is done by erasing. Locks are taken table
 * first, then channel, and never the other way round.
 */
#include "orv_api/prompts.hpp"

#include <utility>
#include <vector>

#include "core/uuid.hpp"

namespace orv_api::prompts {

// One-shot channel between the table (sending side) and the asker.
struct Prompts::Channel {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool waiting = true;  // the asker still holds its Question
  // Holds the answer only once done is true.
  Json value;

  // Delivers once; true when the asker was still waiting.
  bool send(Json v) {
    std::lock_guard lock(mu);
    if (done) return false;
    done = true;
    value = std::move(v);
    cv.notify_all();
    return waiting;
  }
};

struct Prompts::Table {
  struct Pending {
    std::optional<std::string> window;
    std::shared_ptr<Channel> channel;

    Pending(std::optional<std::string> w, std::shared_ptr<Channel> c)
        : window(std::move(w)), channel(std::move(c)) {}
    // Moving leaves the source without a channel, so its destructor wakes nobody.
    Pending(Pending&&) noexcept = default;
    // Replacing an open question wakes its asker with null.
    Pending& operator=(Pending&& other) noexcept {
      if (this != &other) {
        close();
        window = std::move(other.window);
        channel = std::move(other.channel);
      }
      return *this;
    }
    ~Pending() { close(); }
    void close() {
      // The channel is taken out before sending, so a close after a close or a deliver does
      // nothing.
      if (channel) std::exchange(channel, nullptr)->send(nullptr);
    }
    // Needs a channel to be present. answer meets this because entries in the table keep theirs
    // until they are taken out.
    bool deliver(Json v) { return std::exchange(channel, nullptr)->send(std::move(v)); }
  };

  mutable std::mutex mu;
  std::unordered_map<std::string, Pending> map;
};

Prompts::Question::Question(std::shared_ptr<Table> table, std::string id,
                            std::shared_ptr<Channel> channel)
    : table_(std::move(table)), id_(std::move(id)), channel_(std::move(channel)) {}

Prompts::Question::~Question() {
  if (!channel_) return;  // moved from
  {
    // This lock is let go before the table's is taken. answer holds the table lock while it locks
    // the channel, so holding both here in the reverse order could deadlock.
    std::lock_guard lock(channel_->mu);
    channel_->waiting = false;
  }
  std::lock_guard lock(table_->mu);
  auto it = table_->map.find(id_);
  // The id may have been reopened since, and then the entry belongs to a newer asker. Comparing
  // channels keeps the old Question from removing it.
  if (it != table_->map.end() && it->second.channel == channel_) {
    it->second.channel = nullptr;  // the asker is gone: nobody to wake
    table_->map.erase(it);
  }
}

// Null stands for a timeout and a cancelled question alike, and for an answer that was itself
// null. The value is moved out, so it is there for one wait.
Json Prompts::Question::wait(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(channel_->mu);
  auto ready = [&] { return channel_->done; };
  if (deadline) {
    if (!channel_->cv.wait_until(lock, *deadline, ready)) return nullptr;
  } else {
    channel_->cv.wait(lock, ready);
  }
  return std::move(channel_->value);
}

Prompts::Prompts(std::shared_ptr<EventSink> sink)
    : sink_(std::move(sink)), table_(std::make_shared<Table>()) {}

Prompts::~Prompts() { cancel_all(); }

std::optional<Prompts::Question> Prompts::open_in(std::string id,
                                                  std::optional<std::string_view> window,
                                                  std::string_view event, Json payload) {
  if (!payload.is_object()) return std::nullopt;
  auto channel = std::make_shared<Channel>();
  {
    std::lock_guard lock(table_->mu);
    std::optional<std::string> label;
    if (window) label.emplace(*window);
    // A question reopened under a live id replaces it; the old asker gets null.
    table_->map.insert_or_assign(id, Table::Pending(std::move(label), channel));
  }
  Json arg = Json::object();
  arg["requestId"] = id;
  // Payload fields sit beside requestId at the top level, and one of the same name would overwrite
  // it.
  for (auto& [key, value] : payload.items()) arg[key] = std::move(value);
  std::vector<Json> args;
  args.push_back(std::move(arg));
  if (window) {
    sink_->emit_to(*window, event, std::move(args));
  } else {
    sink_->emit(event, std::move(args));
  }
  return Question(table_, std::move(id), std::move(channel));
}

Json Prompts::ask_in(std::optional<std::string_view> window, std::string_view event, Json payload,
                     std::optional<std::chrono::nanoseconds> timeout) {
  return ask_in_id(new_id(), window, event, std::move(payload), timeout);
}

Json Prompts::ask_in_id(std::string id, std::optional<std::string_view> window,
                        std::string_view event, Json payload,
                        std::optional<std::chrono::nanoseconds> timeout) {
  auto question = open_in(std::move(id), window, event, std::move(payload));
  if (!question) return nullptr;
  std::optional<Clock::time_point> deadline;
  if (timeout) {
    const auto now = Clock::now();
    const auto room = Clock::time_point::max() - now;
    const auto t = std::chrono::duration_cast<Clock::duration>(*timeout);
    // A negative timeout, or one too long to add to now without overflow, means waiting without a
    // deadline. On a nanosecond clock reading 5 s, nanoseconds::max() exceeds the room left by 5 s
    // and so sets none.
    if (*timeout >= std::chrono::nanoseconds::zero() && t < room) deadline = now + t;
  }
  return question->wait(deadline);
}

bool Prompts::answer(std::string_view id, Json value) {
  std::lock_guard lock(table_->mu);
  auto it = table_->map.find(std::string(id));
  if (it == table_->map.end()) return false;
  // Taken out before delivery, so a second answer under the same id returns false. The result is
  // also false if the asker had already stopped waiting.
  auto node = table_->map.extract(it);
  return node.mapped().deliver(std::move(value));
}

void Prompts::withdraw(std::optional<std::string_view> window, std::string_view event,
                       std::string_view id) {
  {
    std::lock_guard lock(table_->mu);
    auto it = table_->map.find(std::string(id));
    if (it != table_->map.end()) table_->map.erase(it);  // wakes the asker with null
  }
  // The event goes out even if no such question was open, so the receiver has to cope with an
  // unknown id.
  Json arg = Json::object();
  arg["requestId"] = std::string(id);
  arg["withdraw"] = true;
  std::vector<Json> args;
  args.push_back(std::move(arg));
  if (window) {
    sink_->emit_to(*window, event, std::move(args));
  } else {
    sink_->emit(event, std::move(args));
  }
}

void Prompts::cancel_window(std::string_view window) {
  std::lock_guard lock(table_->mu);
  std::erase_if(table_->map,
                [&](const auto& entry) { return entry.second.window == window; });
}

void Prompts::cancel_all() {
  std::unordered_map<std::string, Table::Pending> taken;
  std::lock_guard lock(table_->mu);
  taken.swap(table_->map);
  taken.clear();  // each wakes its asker with null, under the lock
}

bool Prompts::is_open(std::string_view id) const {
  std::lock_guard lock(table_->mu);
  return table_->map.contains(std::string(id));
}

std::string new_id() { return detail::uuid_v4(); }

}  // namespace orv_api::prompts
