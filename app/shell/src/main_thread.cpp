#include "varnhelm_shell/main_thread.hpp"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace varnhelm::shell {
namespace {

std::mutex g_mu;
std::deque<std::function<void()>> g_queue;
bool g_scheduled = false;

// Runs the work queued when it was called, one item at a time, so a steady
// stream of work cannot starve the rest of the loop. Before each item the
// next drain is left to be scheduled afresh, so an item that runs a nested
// loop still sees later work arrive, behind whatever was queued before it.
gboolean drain(gpointer) {
  std::size_t left = 0;
  {
    std::lock_guard lock(g_mu);
    left = g_queue.size();
  }
  for (; left > 0; --left) {
    std::function<void()> work;
    {
      std::lock_guard lock(g_mu);
      g_scheduled = false;
      if (g_queue.empty()) return G_SOURCE_REMOVE;
      work = std::move(g_queue.front());
      g_queue.pop_front();
    }
    work();
  }
  std::lock_guard lock(g_mu);
  if (g_queue.empty() || g_scheduled) return G_SOURCE_REMOVE;
  g_scheduled = true;
  return G_SOURCE_CONTINUE;
}

// GTK lives on the process's first thread.
bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Whether this thread may run the default context itself: it is the main
// thread, or no loop holds the context (none has started yet, or it ended).
bool may_run_loop_here() {
  if (is_main_thread()) return true;
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context) == 0) return false;
  g_main_context_release(context);
  return true;
}

}  // namespace

void post_to_main(std::function<void()> work) {
  std::lock_guard lock(g_mu);
  g_queue.push_back(std::move(work));
  if (!g_scheduled) {
    g_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

void on_main_async(std::function<void(std::function<void()> done)> work) {
  if (may_run_loop_here()) {
    // Iterates until done rather than running a GMainLoop: the work may be
    // picked up by a loop elsewhere before a loop here would have started.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    post_to_main([work = std::move(work), finished] {
      work([finished] {
        finished->store(true);
        g_main_context_wakeup(nullptr);
      });
    });
    // Held across the iterations, so no worker takes the context in between
    // and runs GTK work of its own.
    GMainContext* context = g_main_context_default();
    const bool held = g_main_context_acquire(context) != 0;
    while (!finished->load()) g_main_context_iteration(context, TRUE);
    if (held) g_main_context_release(context);
    return;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  post_to_main([work = std::move(work), wait] {
    work([wait] {
      std::lock_guard lock(wait->mu);
      wait->done = true;
      wait->cv.notify_all();
    });
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done; });
}

void on_main(const std::function<void()>& work) {
  if (may_run_loop_here()) {
    work();
    return;
  }
  on_main_async([&work](std::function<void()> done) {
    work();
    done();
  });
}

}  // namespace varnhelm::shell
