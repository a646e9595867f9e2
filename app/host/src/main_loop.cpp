/*
 * Callers append to one locked queue, and the first to find no drain pending schedules a single
 * idle callback that empties it.
 */
#include "main_loop.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace varnhelm::host {

namespace {

std::mutex g_mu;
std::deque<std::function<void()>> g_queue;
bool g_scheduled = false;

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(g_mu);
    batch.swap(g_queue);
    g_scheduled = false;
  }
  // Runs unlocked, so work may itself post more; that lands in a later batch.
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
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

}  // namespace varnhelm::host
