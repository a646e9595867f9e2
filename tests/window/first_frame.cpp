// Measures the time from starting a program to the first frame on the screen
// that shows a colour over a patch of the window, and ends the program again.
// Prints the milliseconds.
//
// usage: first_frame <rrggbb> <program> [arguments...]
#include <gdk/gdk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

// Whether most of a patch near the lower right of the screen has the colour.
bool shows(unsigned long rgb) {
  GdkWindow* root = gdk_get_default_root_window();
  const int x = gdk_window_get_width(root) - 180;
  const int y = gdk_window_get_height(root) - 100;
  GdkPixbuf* patch = gdk_pixbuf_get_from_window(root, x, y, 80, 60);
  if (!patch) return false;
  const int stride = gdk_pixbuf_get_rowstride(patch);
  const int channels = gdk_pixbuf_get_n_channels(patch);
  const guchar* pixels = gdk_pixbuf_get_pixels(patch);
  int matches = 0;
  for (int row = 0; row < 60; ++row) {
    for (int col = 0; col < 80; ++col) {
      const guchar* p = pixels + row * stride + col * channels;
      const unsigned long value = (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
      if (value == rgb) ++matches;
    }
  }
  g_object_unref(patch);
  return matches > 80 * 60 * 9 / 10;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_frame <rrggbb> <program> [arguments...]\n");
    return 64;
  }
  if (!gdk_init_check(nullptr, nullptr)) return 1;
  const unsigned long rgb = std::strtoul(argv[1], nullptr, 16);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 1;
  long ms = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    if (shows(rgb)) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::printf("%ld\n", ms);
  return ms < 0 ? 1 : 0;
}
