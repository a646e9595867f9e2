// An in-memory application handle: windows as records, events and dialogs
// recorded, dialog answers scripted.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "varnhelm_shell/app.hpp"
#include "varnhelm_shell/app_state.hpp"

namespace shelltest {

using orv_core::Json;
using namespace varnhelm::shell;

// Shell state held in plain members. The drag state is the one part handed out under a lock.
class MemoryState final : public ShellState {
 public:
  explicit MemoryState(std::shared_ptr<orv_api::Api> api, std::string title_bar = "custom")
      : api_(std::move(api)), title_bar_(std::move(title_bar)) {}
  std::shared_ptr<orv_api::Api> api() const override { return api_; }
  std::string title_bar() const override { return title_bar_; }
  bool is_tab_window(std::string_view l) const override { return tabs_.count(std::string(l)) > 0; }
  // Marking a window twice keeps one entry, and unmarking an unknown label does nothing.
  void mark_tab_window(std::string_view l, bool on) override {
    if (on) {
      tabs_.insert(std::string(l));
    } else {
      tabs_.erase(std::string(l));
    }
  }
  std::vector<std::string> focus_order() const override { return focus_; }
  // The newest label goes to the front: tracking "main" and then "w-00000001" gives the order
  // "w-00000001", "main".
  void track_window(std::string_view l) override { focus_.insert(focus_.begin(), std::string(l)); }
  // The lock travels with the pointer. The caller must keep the first member alive for as long as
  // it uses the second, and must let go before calling again on the same thread, since the mutex
  // isn't recursive.
  std::pair<std::unique_lock<std::mutex>, varnhelm::dragpreview::DragState*> drag() override {
    return {std::unique_lock(drag_mu_), &drag_};
  }

 private:
  std::shared_ptr<orv_api::Api> api_;
  std::string title_bar_;
  std::set<std::string> tabs_;
  std::vector<std::string> focus_;
  std::mutex drag_mu_;
  varnhelm::dragpreview::DragState drag_;
};

// `ops` keeps the operations in the order applied, and `facts` is whatever the test puts there.
struct FakeWindow {
  std::string title;
  bool maximized = false;
  WindowFacts facts;
  std::vector<WindowOp> ops;
};

struct Event {
  std::string to;  // "*" for every window
  std::string name;
  std::vector<Json> args;
};

// Each call is recorded before its answer is chosen, so a test can check what was asked even when
// the answer is a cancel or an error.
class MemoryDesktop final : public Desktop {
 public:
  // Answers are used up first in, first out. An empty queue gives the same result as a scripted
  // nullopt, so a test that scripts nothing sees a chooser without a choice.
  std::optional<std::vector<std::filesystem::path>> choose(const ChooserRequest& r) override {
    requests.push_back(r);
    if (answers.empty()) return std::nullopt;
    // Copied before the pop, which would leave a reference to the front dangling.
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // Unlike chooser answers, this one isn't used up: the same value is returned until the test
  // changes it, and nullopt if it was never set.
  std::optional<std::string> confirm(const ConfirmRequest& r) override {
    confirms.push_back(r);
    return confirm_answer;
  }
  std::expected<void, std::string> open(std::string_view t) override {
    opened.emplace_back(t);
    if (open_error) return std::unexpected(*open_error);
    return {};
  }
  std::expected<void, std::string> open_link(std::string_view l) override {
    links.emplace_back(l);
    return {};
  }
  // Shares `opened` with open(), so paths from both appear there in call order.
  std::expected<void, std::string> reveal(const std::filesystem::path& f) override {
    opened.push_back(f.string());
    return {};
  }

  std::deque<std::optional<std::vector<std::filesystem::path>>> answers;
  std::vector<ChooserRequest> requests;
  std::vector<ConfirmRequest> confirms;
  std::optional<std::string> confirm_answer;
  std::vector<std::string> opened, links;
  std::optional<std::string> open_error;
};

// The `windows` map decides which windows exist. Lookups on an unknown label give nullopt or
// false, and tests may fill the map directly without going through create_window().
class MemoryApp final : public App {
 public:
  // The order is the map's, sorted by label, and not the order of creation.
  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : windows) out.push_back(k);
    return out;
  }
  bool exists(std::string_view l) const override { return windows.count(std::string(l)) > 0; }
  std::optional<std::string> title(std::string_view l) const override {
    auto it = windows.find(std::string(l));
    if (it == windows.end()) return std::nullopt;
    return it->second.title;
  }
  bool set_title(std::string_view l, std::string_view t) override {
    auto it = windows.find(std::string(l));
    if (it == windows.end()) return false;
    it->second.title = t;
    return true;
  }
  std::optional<bool> is_maximized(std::string_view l) override {
    auto it = windows.find(std::string(l));
    if (it == windows.end()) return std::nullopt;
    return it->second.maximized;
  }
  // Each operation is recorded, but only Maximize, Unmaximize and Destroy change anything else.
  bool apply(std::string_view l, WindowOp op) override {
    auto it = windows.find(std::string(l));
    if (it == windows.end()) return false;
    it->second.ops.push_back(op);
    if (op == WindowOp::Maximize) it->second.maximized = true;
    if (op == WindowOp::Unmaximize) it->second.maximized = false;
    // Erasing drops the record along with its `ops`, so a destroyed window shows by its absence
    // from `windows`, not by a recorded Destroy. `it` is invalid from here on.
    if (op == WindowOp::Destroy) windows.erase(it);
    return true;
  }
  // An unknown label yields default facts, not an error.
  WindowFacts facts(std::string_view l) override {
    auto it = windows.find(std::string(l));
    return it == windows.end() ? WindowFacts{} : it->second.facts;
  }
  std::vector<Monitor> monitors() override { return screens; }
  // With `emit_error` set the event isn't recorded, so `events` holds only what was delivered. The
  // label isn't checked against `windows`.
  std::expected<void, std::string> emit_to(std::string_view l, std::string_view e, std::vector<Json> a) override {
    if (emit_error) return std::unexpected(*emit_error);
    events.push_back({std::string(l), std::string(e), std::move(a)});
    return {};
  }
  // Stored once under "*", however many windows there are, and not affected by `emit_error`.
  void emit_all(std::string_view e, std::vector<Json> a) override {
    events.push_back({"*", std::string(e), std::move(a)});
  }
  // A failed attempt is still listed in `created`, but only a successful one adds a window.
  // Reusing a label replaces its record with a fresh one.
  std::expected<void, std::string> create_window(std::string_view l, std::string_view page,
                                                 const CreateGeometry& g, bool native) override {
    created.push_back({std::string(l), std::string(page), g, native});
    if (create_error) return std::unexpected(*create_error);
    windows[std::string(l)] = FakeWindow{};
    return {};
  }
  // The preview is counted here, failures included, and isn't listed in `created`. Once made, it
  // appears in labels() like other windows.
  std::expected<void, std::string> create_drag_preview() override {
    ++previews_created;
    if (create_error) return std::unexpected(*create_error);
    windows["drag-preview"] = FakeWindow{};
    return {};
  }
  // Reports success for unknown labels too, as does move_to(). Both only note the request, and the
  // window's `facts` stay as they were.
  bool set_size(std::string_view l, std::uint32_t w, std::uint32_t h) override {
    sizes.push_back({std::string(l), w, h});
    return true;
  }
  bool move_to(std::string_view l, std::int32_t x, std::int32_t y) override {
    moves.push_back({std::string(l), x, y});
    return true;
  }
  // Only the script is kept. Which window it was meant for is not recorded.
  std::expected<void, std::string> eval(std::string_view, std::string_view script) override {
    scripts.emplace_back(script);
    return {};
  }
  std::optional<std::filesystem::path> resource_dir() const override { return resources; }
  Desktop& desktop() override { return desk; }
  std::optional<Json> data_location() const override { return location; }
  std::shared_ptr<varnhelm::shell::ShellState> state() const override { return app_state; }

  struct Created {
    std::string label, page;
    CreateGeometry geometry;
    bool native;
  };

  struct Sized {
    std::string label;
    std::uint32_t w, h;
  };
  struct Moved {
    std::string label;
    std::int32_t x, y;
  };
  std::vector<Sized> sizes;
  std::vector<Moved> moves;
  std::vector<std::string> scripts;
  std::vector<Monitor> screens;
  int previews_created = 0;
  std::map<std::string, FakeWindow> windows;
  std::vector<Event> events;
  std::vector<Created> created;
  // Once set, an error applies to each later call until the test clears it. `create_error` covers
  // both ordinary windows and the drag preview.
  std::optional<std::string> emit_error, create_error;
  std::optional<std::filesystem::path> resources;
  std::optional<Json> location;
  MemoryDesktop desk;
  // Null until a test assigns it, and state() then hands out shared ownership.
  std::shared_ptr<varnhelm::shell::ShellState> app_state;
};

}  // namespace shelltest
