// Measures the time from starting a program to the moment its screen stops
// changing: the last visible change before a quiet spell, which is when the
// complete first screen is on the display. Starts the program once to warm up
// (first-run files, font caches), then N times on the same data, and prints
// each figure and the median in milliseconds. The screen is compared only
// after the X server reports drawing on it: a watch that grabbed it without
// pause would take a core of its own (and the server's time) from the program
// it measures, which on a busy machine shows in the figure.
//
// usage: settled_frame [--runs N] [--quiet MS] <program> [arguments...]
// A program named without a "/" is looked up on PATH.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A blinking caret or a spinner's last step changes fewer pixels than this.
constexpr long kNoisePixels = 64;
constexpr auto kRunLimit = std::chrono::seconds(30);

class ScreenWatch {
 public:
  // False when the server has no damage extension.
  bool open(Display* display) {
    display_ = display;
    root_ = XDefaultRootWindow(display);
    width_ = XDisplayWidth(display, XDefaultScreen(display));
    height_ = XDisplayHeight(display, XDefaultScreen(display));
    int error_base = 0;
    if (!XDamageQueryExtension(display, &damage_event_, &error_base)) return false;
    // The root's damage takes in what every window on it draws.
    damage_ = XDamageCreate(display, root_, XDamageReportNonEmpty);
    return true;
  }

  ~ScreenWatch() {
    if (damage_) XDamageDestroy(display_, damage_);
  }

  // Takes a picture of the screen and says how many pixels differ from the previous one.
  long grab_and_compare() {
    XImage* image = XGetImage(display_, root_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              XAllPlanes(), ZPixmap);
    if (!image) return 0;
    const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * height_;
    long changed = 0;
    if (previous_.size() == size && image->bits_per_pixel == 32) {
      const auto* now = reinterpret_cast<const std::uint32_t*>(image->data);
      const auto* before = reinterpret_cast<const std::uint32_t*>(previous_.data());
      for (std::size_t i = 0; i < size / 4; ++i) changed += (now[i] & 0xffffff) != (before[i] & 0xffffff);
    } else if (!previous_.empty()) {
      changed = static_cast<long>(width_) * height_;
    }
    previous_.assign(image->data, image->data + size);
    XDestroyImage(image);
    return changed;
  }

  // Waits until something is drawn on the screen or `until` passes; true when
  // drawn. Drawing after the return is reported by the next call.
  bool wait_for_drawing(Clock::time_point until) {
    for (;;) {
      bool drawn = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        drawn = drawn || event.type == damage_event_ + XDamageNotify;
      }
      if (drawn) {
        XDamageSubtract(display_, damage_, None, None);
        XFlush(display_);
        return true;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, static_cast<int>(left.count()));
    }
  }

  // Starts a run: what was drawn before it is taken in, and the next
  // comparison is with the screen as it is now.
  void begin() {
    wait_for_drawing(Clock::now());
    previous_.clear();
    grab_and_compare();
  }

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  int width_ = 0;
  int height_ = 0;
  int damage_event_ = 0;
  Damage damage_ = 0;
  std::vector<char> previous_;
};

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct NotStarted {
  int error;
};

// Milliseconds from the start to the last change before `quiet` without one;
// nothing when the program ended first or never settled.
std::expected<std::optional<long>, NotStarted> run_once(ScreenWatch& screen, char** command,
                                                        std::chrono::milliseconds quiet) {
  screen.begin();
  const auto start = Clock::now();
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ); error != 0)
    return std::unexpected(NotStarted{error});
  std::optional<Clock::time_point> last_change;
  std::optional<long> result;
  // Wakes now and then without drawing, to notice a program that ended.
  constexpr auto kExitCheck = std::chrono::milliseconds(50);
  while (Clock::now() - start < kRunLimit) {
    auto until = Clock::now() + kExitCheck;
    if (last_change) until = std::min(until, *last_change + quiet);
    if (screen.wait_for_drawing(until)) {
      const auto taken = Clock::now();
      if (screen.grab_and_compare() > kNoisePixels) last_change = taken;
    }
    if (last_change && Clock::now() - *last_change >= quiet) {
      result = std::chrono::duration_cast<std::chrono::milliseconds>(*last_change - start).count();
      break;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
  }
  stop(pid);
  return result;
}

int usage() {
  std::fprintf(stderr, "usage: settled_frame [--runs N] [--quiet MS] <program> [arguments...]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  long quiet_ms = 3000;
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
    const std::string_view flag = argv[first];
    if (flag == "--runs") {
      runs = std::atoi(argv[first + 1]);
    } else if (flag == "--quiet") {
      quiet_ms = std::atol(argv[first + 1]);
    } else {
      return usage();
    }
  }
  if (first >= argc || runs < 1 || quiet_ms < 100) return usage();
  // Closed after the watch, which frees its damage on the connection.
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) {
    std::fprintf(stderr, "settled_frame: no display\n");
    return 1;
  }
  ScreenWatch screen;
  if (!screen.open(display.get())) {
    std::fprintf(stderr, "settled_frame: the display has no damage extension\n");
    return 1;
  }
  std::vector<long> figures;
  for (int run = 0; run <= runs; ++run) {
    const auto outcome = run_once(screen, argv + first, std::chrono::milliseconds(quiet_ms));
    if (!outcome) {
      std::fprintf(stderr, "settled_frame: %s could not be started: %s\n", argv[first], std::strerror(outcome.error().error));
      return 1;
    }
    const std::optional<long>& ms = *outcome;
    if (!ms) {
      std::fprintf(stderr, "settled_frame: run %d did not settle (or the program ended)\n", run);
      return 1;
    }
    if (run == 0) {
      std::printf("warm-up %ld\n", *ms);
    } else {
      std::printf("run %d %ld\n", run, *ms);
      figures.push_back(*ms);
    }
    std::fflush(stdout);
  }
  std::sort(figures.begin(), figures.end());
  const std::size_t mid = figures.size() / 2;
  const long median = figures.size() % 2 ? figures[mid] : (figures[mid - 1] + figures[mid]) / 2;
  std::printf("median %ld\n", median);
  return 0;
}
