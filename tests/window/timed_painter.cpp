// A program whose screen settles at a known moment, for the settled_frame
// check: it maps a window, paints two large changes, the second at least
// 600 ms after its start, then keeps blinking a few pixels (as a caret does)
// until it is told to stop.
//
// usage: timed_painter
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_term(int) { g_stop = 1; }

void fill(Display* display, Window window, GC gc, unsigned long colour, int x, int y, unsigned w, unsigned h) {
  XSetForeground(display, gc, colour);
  XFillRectangle(display, window, gc, x, y, w, h);
  XSync(display, False);
}

}  // namespace

int main() {
  ::signal(SIGTERM, on_term);
  const auto start = std::chrono::steady_clock::now();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "timed_painter: no display\n");
    return 1;
  }
  const int screen = XDefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, XRootWindow(display, screen), 0, 0, 640, 480, 0,
                                            XBlackPixel(display, screen), XBlackPixel(display, screen));
  XSelectInput(display, window, ExposureMask);
  XMapWindow(display, window);
  for (XEvent event; XNextEvent(display, &event) == 0 && event.type != Expose;) {
  }
  GC gc = XCreateGC(display, window, 0, nullptr);
  fill(display, window, gc, 0x808080, 0, 0, 640, 480);
  std::this_thread::sleep_until(start + std::chrono::milliseconds(300));
  fill(display, window, gc, 0xffffff, 0, 0, 640, 240);
  std::this_thread::sleep_until(start + std::chrono::milliseconds(600));
  fill(display, window, gc, 0x204060, 0, 240, 640, 240);
  for (bool on = true; !g_stop; on = !on) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fill(display, window, gc, on ? 0xffffff : 0x204060, 10, 250, 2, 16);
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
