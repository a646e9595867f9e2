#include "main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace varnhelm::shell::detail {
namespace {

struct Wait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::function<void(std::function<void()>)> work;
};

gboolean run_posted(gpointer data) {
  auto* raw = static_cast<std::shared_ptr<Wait>*>(data);
  std::shared_ptr<Wait> wait = *raw;
  delete raw;
  wait->work([wait] {
    std::lock_guard lock(wait->mu);
    wait->done = true;
    wait->cv.notify_all();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

void on_main_async(std::function<void(std::function<void()> done)> work) {
  auto wait = std::make_shared<Wait>();
  wait->work = std::move(work);
  if (is_main_thread()) {
    // A nested loop keeps GTK answering while the asynchronous step runs.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    wait->work = [inner = std::move(wait->work), loop](std::function<void()> done) {
      inner([done = std::move(done), loop] {
        done();
        g_main_loop_quit(loop);
      });
    };
    g_idle_add(run_posted, new std::shared_ptr<Wait>(wait));
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return;
  }
  g_main_context_invoke(nullptr, run_posted, new std::shared_ptr<Wait>(wait));
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done; });
}

void on_main(const std::function<void()>& work) {
  if (is_main_thread()) {
    work();
    return;
  }
  on_main_async([&work](std::function<void()> done) {
    work();
    done();
  });
}

}  // namespace varnhelm::shell::detail
