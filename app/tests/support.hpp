// In-memory stand-ins for the window framework and the session services, so
// the lifecycle logic runs without a display: windows that remember what was
// asked of them, a back end with settable session counts, a responder that
// keeps its answer, and message boxes that answer from a script.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application.hpp"
#include "backend.hpp"
#include "command.hpp"
#include "message_box.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/os.hpp"
#include "test_support/scratch.hpp"
#include "varnhelm_shell/app.hpp"
#include "window_system.hpp"

namespace apptest {

using orv_core::Json;
using Clock = std::chrono::steady_clock;

// Waits for `done`, long enough for a busy machine.
inline bool eventually(const std::function<bool()>& done) {
  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// One recorded event, kept in the order of sending.
struct Emitted {
  std::optional<std::string> window;  // none: to every window
  std::string name;
  Json args;
};

// Starts hidden and undecorated, so either flag turning true shows that something asked for it.
struct WindowState {
  bool maximized = false;
  bool minimized = false;
  double scale = 1.0;
  bool visible = false;
  bool decorated = false;
  std::string title = "Varnhelm";
  varnhelm::WindowGeometry geometry;
  std::string page;
};

// One mutex guards the windows and both records, and readers get copies, so a test can look while
// other threads work. Operations on an unknown label change nothing and are not recorded.
class FakeWindows final : public varnhelm::WindowSystem {
 public:
  using State = WindowState;

  // The label must be new. A repeated one would replace the state but appear twice in labels();
  // create_window checks for this before it calls here.
  void add(const std::string& label, State state = {}) {
    std::lock_guard lock(mu_);
    order_.push_back(label);
    windows_[label] = state;
  }
  // Plays the part of the window really going away; it leaves no entry in ops(). An unknown label
  // is harmless.
  void remove(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.erase(label);
    std::erase(order_, label);
  }
  // The change runs with the mutex held, so it must not call back into this object. An unknown
  // label throws std::out_of_range.
  void set(const std::string& label, const std::function<void(State&)>& change) {
    std::lock_guard lock(mu_);
    change(windows_.at(label));
  }
  // Throws for an unknown label, unlike the interface's queries, which return nullopt.
  State state(const std::string& label) const {
    std::lock_guard lock(mu_);
    return windows_.at(label);
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(mu_);
    return ops_;
  }
  // Matches the full entry, operation and label together, such as "show main".
  std::size_t count_op(const std::string& op) const {
    auto all = ops();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), op));
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  // Takes no lock of its own: emitted() does, and the mutex is not recursive.
  std::vector<Emitted> named(std::string_view name) const {
    std::vector<Emitted> out;
    for (auto& e : emitted()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Forgets what was recorded but keeps the windows and the exit code, so a test can check only
  // what follows.
  void clear() {
    std::lock_guard lock(mu_);
    ops_.clear();
    emitted_.clear();
  }
  int exited() const {
    std::lock_guard lock(mu_);
    return exit_code;
  }
  // A name the framework refuses, for the sink's failure path.
  std::string refused_name;
  // Set directly by the test without the lock, so fill it before other threads ask for monitors().
  std::vector<varnhelm::Monitor> screens;
  // Stays -1 until exit() is called, which tells no exit from an exit with code 0.
  int exit_code = -1;

  std::vector<std::string> labels() const override {
    std::lock_guard lock(mu_);
    return order_;
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mu_);
    return windows_.contains(std::string(label));
  }
  std::optional<bool> is_maximized(std::string_view label) const override {
    return query<bool>(label, [](const State& s) { return s.maximized; });
  }
  std::optional<bool> is_minimized(std::string_view label) const override {
    return query<bool>(label, [](const State& s) { return s.minimized; });
  }
  std::optional<double> scale_factor(std::string_view label) const override {
    return query<double>(label, [](const State& s) { return s.scale; });
  }
  std::optional<std::string> title(std::string_view label) const override {
    return query<std::string>(label, [](const State& s) { return s.title; });
  }
  // Only records the request. The window stays until the test calls remove(), so the test decides
  // when, or whether, it goes.
  void request_close(std::string_view label) override { op("close", label); }
  // Also leaves the window in place; the test calls remove() when the framework would have dropped
  // it.
  void destroy(std::string_view label) override { op("destroy", label); }
  void show(std::string_view label) override {
    op("show", label, [](State& s) { s.visible = true; });
  }
  void unminimize(std::string_view label) override {
    op("unminimize", label, [](State& s) { s.minimized = false; });
  }
  void minimize(std::string_view label) override {
    op("minimize", label, [](State& s) { s.minimized = true; });
  }
  // The recorded name follows the direction: "maximize main" when on, "unmaximize main" when off.
  void set_maximized(std::string_view label, bool on) override {
    op(on ? "maximize" : "unmaximize", label, [on](State& s) { s.maximized = on; });
  }
  void focus(std::string_view label) override { op("focus", label); }
  void set_decorations(std::string_view label, bool on) override {
    op(on ? "decorate" : "undecorate", label, [on](State& s) { s.decorated = on; });
  }
  void hide(std::string_view label) override {
    op("hide", label, [](State& s) { s.visible = false; });
  }
  void pass_mouse_through(std::string_view label) override { op("passthrough", label); }
  void set_title(std::string_view label, std::string_view title) override {
    op("title", label, [title = std::string(title)](State& s) { s.title = title; });
  }
  // The numbers go into the entry, as in "size 800x600 main"; the stored geometry does not change.
  void set_size(std::string_view label, std::uint32_t w, std::uint32_t h) override {
    op("size " + std::to_string(w) + "x" + std::to_string(h), label);
  }
  // Recorded as in "move 10,-20 main", again without touching the stored geometry.
  void move_to(std::string_view label, std::int32_t x, std::int32_t y) override {
    op("move " + std::to_string(x) + "," + std::to_string(y), label);
  }
  void reload(std::string_view label) override { op("reload", label); }
  void eval(std::string_view label, std::string_view) override { op("eval", label); }
  // An unknown window gives a default geometry, since this query has no way to say that there is
  // none.
  varnhelm::WindowGeometry geometry(std::string_view label) const override {
    return query<varnhelm::WindowGeometry>(label, [](const State& s) { return s.geometry; })
        .value_or(varnhelm::WindowGeometry{});
  }
  std::vector<varnhelm::Monitor> monitors() const override {
    std::lock_guard lock(mu_);
    return screens;
  }
  // has_window and add each take the mutex, so it must not be held here. A label in use gives an
  // error and leaves the existing window alone. Creation is not written to ops(); look at labels()
  // or state().
  std::expected<void, std::string> create_window(const varnhelm::NewWindow& window) override {
    if (has_window(window.label)) return std::unexpected("exists: " + window.label);
    State state;
    state.visible = window.shown;
    state.decorated = window.decorations;
    state.page = window.page;
    add(window.label, state);
    return {};
  }
  // A broadcast is stored once with no window name, not once for each window. A refused event
  // leaves no record.
  std::expected<void, std::string> emit(std::string_view event, const Json& args) override {
    if (event == refused_name) return std::unexpected(std::string("refused"));
    std::lock_guard lock(mu_);
    emitted_.push_back({std::nullopt, std::string(event), args});
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Json& args) override {
    if (event == refused_name) return std::unexpected(std::string("refused"));
    std::lock_guard lock(mu_);
    // An event for an unknown window is dropped, yet the call still succeeds, so a test has to
    // look in emitted() to learn whether it arrived.
    if (windows_.contains(std::string(label))) emitted_.push_back({std::string(label), std::string(event), args});
    return {};
  }
  // Keeps the code and returns, so the test process goes on.
  void exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code = code;
  }

 private:
  // Shared by the getters: looks the window up and applies get under the lock, and gives nullopt
  // when the label is unknown.
  template <class T, class F>
  std::optional<T> query(std::string_view label, F&& get) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::nullopt;
    return get(it->second);
  }
  // Applies the change and records the entry under one lock, so another thread never sees the
  // entry without its effect. The change must not call back into this object, or it would
  // deadlock.
  void op(const std::string& name, std::string_view label, const std::function<void(State&)>& change = {}) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return;
    if (change) change(it->second);
    ops_.push_back(name + " " + std::string(label));
  }

  mutable std::mutex mu_;
  // Keeps the order in which windows were added; the map alone would sort them by label.
  std::vector<std::string> order_;
  std::map<std::string, State> windows_;
  std::vector<std::string> ops_;
  std::vector<Emitted> emitted_;
};

// Session counts are set by the test; every call is recorded.
class FakeBackend final : public varnhelm::Backend {
 public:
  // A real facade for the shell channels that need one; none by default.
  std::shared_ptr<orv_api::Api> api;
  // Answers call_from when set; without it every channel is reported as not implemented.
  std::function<orv_api::Reply(std::string_view window, std::string_view channel, std::vector<Json> args)> on_call;
  // Takes over the sink of a remote stream when set; an empty result means the stream was
  // accepted.
  std::function<std::optional<orv_api::ApiError>(std::string_view session, varnhelm::DataSink sink)> on_stream;

  // Sets the count that connected_session_count_of and on_renderer_crash report; a window never
  // set has 0.
  void set_sessions(const std::string& window, std::size_t n) {
    std::lock_guard lock(mu_);
    sessions_[window] = n;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Compares whole entries with their arguments, such as "closed main".
  std::size_t count(const std::string& call) const {
    auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
  }

  // Recorded before the hook runs, so a failing call is counted too. The lock is free again by
  // then, so the hook may use this object.
  orv_api::Reply call_from(std::string_view window, std::string_view channel, std::vector<Json> args) override {
    record("call " + std::string(window) + " " + std::string(channel));
    if (on_call) return on_call(window, channel, std::move(args));
    return std::unexpected(orv_api::ApiError::not_implemented(channel));
  }
  // Falls back to "main" until set_focused has been called.
  std::string focused_window() const override {
    std::lock_guard lock(mu_);
    return focused_.value_or("main");
  }
  // Adds to calls_ directly because record() would lock mu_ a second time. One lock covers both,
  // so the focus and its entry change together.
  void set_focused(std::string_view window) override {
    std::lock_guard lock(mu_);
    focused_ = std::string(window);
    calls_.push_back("focused " + std::string(window));
  }
  void on_page_reload(std::string_view window) override { record("reload " + std::string(window)); }
  void window_closed(std::string_view window) override { record("closed " + std::string(window)); }
  void last_window_gone(std::string_view window) override { record("gone " + std::string(window)); }
  std::shared_ptr<orv_api::Api> facade() const override { return api; }
  // Hands back the window's session count, so a test controls what the crash handling is told
  // through set_sessions.
  std::size_t on_renderer_crash(std::string_view window, std::string_view reason) override {
    record("crash " + std::string(window) + " " + std::string(reason));
    return connected_session_count_of(window);
  }
  void close_all(std::string_view reason) override { record("close_all " + std::string(reason)); }
  // A plain query: unlike most methods here it leaves no entry, so polling does not fill calls().
  std::size_t connected_session_count_of(std::string_view window) override {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(window));
    return it == sessions_.end() ? 0 : it->second;
  }
  void lock_on_minimize() override { record("lock"); }
  // The attempt is recorded even when it fails, so a test can tell a failed watch from one never
  // asked for.
  std::expected<void, std::string> start_os_lock_watch() override {
    record("os lock watch");
    if (os_lock_watch_error) return std::unexpected(*os_lock_watch_error);
    return {};
  }
  // Set before the start to make the watch fail with this text.
  std::optional<std::string> os_lock_watch_error;
  bool custom_title_bar() const override { return custom_title_bar_setting; }
  bool custom_title_bar_setting = false;
  // Only the number of entries is recorded, not their names: two moved entries end in " 2".
  void audit_data_relocated(std::string_view from, std::string_view to,
                            const std::vector<std::string>& entries) override {
    record("relocated " + std::string(from) + " " + std::string(to) + " " + std::to_string(entries.size()));
  }
  // The window is ignored and left out of the entry. Without on_stream the sink is dropped and the
  // stream counts as accepted, so no data ever comes.
  std::optional<orv_api::ApiError> remote_stream(std::string_view, std::string_view session,
                                                 varnhelm::DataSink sink) override {
    record("stream " + std::string(session));
    if (on_stream) return on_stream(session, std::move(sink));
    return std::nullopt;
  }
  void remote_ack(std::string_view window, std::string_view session, std::uint64_t n) override {
    record("ack " + std::string(window) + " " + std::string(session) + " " + std::to_string(n));
  }
  // Records the length of the input, not its bytes: "abc" for session s1 in main gives "input main
  // s1 3".
  std::optional<orv_api::ApiError> remote_input(std::string_view window, std::string_view session,
                                                std::string bytes) override {
    record("input " + std::string(window) + " " + std::string(session) + " " + std::to_string(bytes.size()));
    return std::nullopt;
  }
  // Recorded before the hook, so on_shutdown already finds "shutdown" in calls(). The hook runs
  // outside the lock and may block or call back.
  void shutdown() override {
    record("shutdown");
    if (on_shutdown) on_shutdown();
  }
  std::function<void()> on_shutdown;

 private:
  // Takes mu_ itself, so it must not be called with the lock held.
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::map<std::string, std::size_t> sessions_;
  std::optional<std::string> focused_;
  std::vector<std::string> calls_;
};

// Shared by the writer and the answer that made it, so the bytes can still be read after the
// writer is gone.
struct Streamed {
  std::mutex mu;
  std::string bytes;
};

// Accepts every write and appends it to the shared buffer; it never reports a reader that has gone
// away.
class StreamSink final : public varnhelm::StreamWriter {
 public:
  explicit StreamSink(std::shared_ptr<Streamed> out) : out_(std::move(out)) {}
  bool write(std::string_view bytes) override {
    std::lock_guard lock(out_->mu);
    out_->bytes.append(bytes);
    return true;
  }
  // Nothing to do: the buffer stays readable, and the close leaves no trace for a test to check.
  void close() override {}

 private:
  std::shared_ptr<Streamed> out_;
};

// Lets one thread answer and another wait for the answer. A status of 0 means that none has come
// yet, so a reply must carry some other status.
class KeptAnswer final : public varnhelm::Responder {
 public:
  void reply(int status, std::string json_body) override {
    {
      std::lock_guard lock(mu_);
      status_ = status;
      body_ = std::move(json_body);
    }
    // Notified after the inner block has released the mutex, so a woken waiter does not run
    // straight into it.
    cv_.notify_all();
  }
  // Beginning a stream counts as an answer with status 200 and wakes the waiters, though no body
  // is set. Each writer made here appends to the same buffer.
  std::unique_ptr<varnhelm::StreamWriter> stream(std::string) override {
    {
      std::lock_guard lock(mu_);
      status_ = 200;
      streaming_ = true;
    }
    cv_.notify_all();
    return std::make_unique<StreamSink>(stream_);
  }

  // Looks without waiting, for checks that no answer has come so far.
  bool answered() const {
    std::lock_guard lock(mu_);
    return status_ != 0;
  }
  // Waits up to two seconds.
  int status() const {
    std::unique_lock lock(mu_);
    // The predicate also covers an answer that came before the wait. On timeout the status is
    // still 0, and that is what the caller gets.
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return status_ != 0; });
    return status_;
  }
  Json json() const {
    // Called only for its wait, and before the lock below because it takes mu_ itself.
    status();
    std::lock_guard lock(mu_);
    return Json::parse(body_);
  }
  bool streaming() const {
    std::lock_guard lock(mu_);
    return streaming_;
  }
  std::string streamed() const {
    // Uses the buffer's own mutex, the one the writer takes; mu_ does not guard the bytes.
    std::lock_guard lock(stream_->mu);
    return stream_->bytes;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int status_ = 0;
  std::string body_;
  bool streaming_ = false;
  std::shared_ptr<Streamed> stream_ = std::make_shared<Streamed>();
};

// Answers each box with the next scripted choice: a button index, or
// nothing for a box closed without one. Keeps every box shown.
class ScriptedBoxes final : public varnhelm::MessageBoxes {
 public:
  struct Shown {
    varnhelm::BoxLevel level;
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
  };

  // Taken from the front, one for each box. Once it runs out, further boxes count as closed
  // without a choice.
  std::deque<std::optional<std::size_t>> answers;
  std::vector<Shown> shown;
  // Runs after the box is recorded and before its answer is taken, so it can look at the box and
  // still add the answer.
  std::function<void()> before_answer;

  std::optional<std::string> show(varnhelm::BoxLevel level, std::string_view title, std::string_view text,
                                  const std::vector<std::string>& buttons) override {
    shown.push_back({level, std::string(title), std::string(text), buttons});
    if (before_answer) before_answer();
    if (answers.empty()) return std::nullopt;
    auto choice = answers.front();
    answers.pop_front();
    // The answer is used up even if it fits no button: index 2 on a box with two buttons counts as
    // closed.
    if (!choice || *choice >= buttons.size()) return std::nullopt;
    // The caller gets the button's text, not its index.
    return buttons[*choice];
  }
};

// Dialogs answered from a script: each chooser takes the next answer (none:
// cancelled); confirmations are closed; openers succeed and are recorded.
class ScriptedDesktop final : public varnhelm::shell::Desktop {
 public:
  // The request is kept even when no answer is left, so a test can check what was asked in a
  // cancelled dialog.
  std::optional<std::vector<std::filesystem::path>> choose(const varnhelm::shell::ChooserRequest& r) override {
    std::lock_guard lock(mu);
    requests.push_back(r);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> confirm(const varnhelm::shell::ConfirmRequest&) override { return std::nullopt; }
  // Links and revealed files come through here as well, so opened holds all three kinds in call
  // order with nothing to tell them apart.
  std::expected<void, std::string> open(std::string_view t) override {
    std::lock_guard lock(mu);
    opened.emplace_back(t);
    return {};
  }
  std::expected<void, std::string> open_link(std::string_view l) override { return open(l); }
  std::expected<void, std::string> reveal(const std::filesystem::path& f) override { return open(f.string()); }

  // Public, so a test can hold it while reading requests or opened if other threads may still be
  // adding to them.
  std::mutex mu;
  std::deque<std::optional<std::vector<std::filesystem::path>>> answers;
  std::vector<varnhelm::shell::ChooserRequest> requests;
  std::vector<std::string> opened;
};

// A window system, a pool and the application over them, with the shell
// state registered on a fake back end.
struct Shell {
  // The application is built over the windows, pool and desktop, so they are declared before it
  // and destroyed after it.
  FakeWindows windows;
  orv_core::BlockingPool pool{"test-pool"};
  ScriptedDesktop desktop;
  varnhelm::Application app{windows, pool, desktop};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<varnhelm::AppState> state;

  // Passing false still makes the state but does not register it, which suits tests that run the
  // real setup. The close timings are 60 ms each, so tests that wait them out stay quick.
  explicit Shell(bool registered = true, varnhelm::CloseTimings timings = {std::chrono::milliseconds(60),
                                                                            std::chrono::milliseconds(60)}) {
    windows.add("main");
    // The state starts with the "custom" title bar; a start through setup registers a state of its
    // own.
    state = std::make_shared<varnhelm::AppState>(backend, "custom", timings);
    if (registered) app.manage(state);
  }
  // Stops the pool while the members are still alive, since its tasks may use them; the body of a
  // destructor runs before any member is destroyed.
  ~Shell() { pool.shutdown(std::chrono::seconds(2)); }
};

using TempDir = test_support::ScratchDir;
using test_support::read_file;
using test_support::write_file;

// No secret store answers, so nothing waits for a keyring prompt.
class NoSecretStore final : public orv_vault::os::OsSecretStore {
 public:
  bool is_available() const override { return false; }
  std::string backend() const override { return "unavailable"; }
  // Fails in the same way as decrypt, so code that skips is_available() gets an error and not
  // made-up bytes.
  std::expected<orv_vault::os::Bytes, orv_vault::os::OsStoreError> encrypt(std::span<const std::uint8_t>) const override {
    return std::unexpected(orv_vault::os::OsStoreError{"no secret store"});
  }
  std::expected<orv_vault::SecretBytes, orv_vault::os::OsStoreError> decrypt(
      std::span<const std::uint8_t>) const override {
    return std::unexpected(orv_vault::os::OsStoreError{"no secret store"});
  }
};

// Renders in English for the test's life.
class English {
 public:
  // before_ is filled before the body runs, so it holds the earlier language. The setting is
  // shared by the process, so nested objects must end in reverse order.
  English() : before_(orv_i18n::language()) { orv_i18n::set_language("en"); }
  ~English() { orv_i18n::set_language(before_); }

 private:
  // An owned copy, so it stays valid after the language has changed.
  std::string before_;
};

}  // namespace apptest
