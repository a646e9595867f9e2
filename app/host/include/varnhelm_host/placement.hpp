// Where a new window may be put so that the user can reach it.
#pragma once

#include <utility>

namespace varnhelm::host {

// A rectangle of the screen in logical pixels: a monitor's work area.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The top-left corner nearest to (x, y) at which a window of `width` x
// `height` lies inside `area`; a window larger than the area is put at the
// area's top-left corner, so its title bar stays in reach.
std::pair<int, int> keep_inside(const ScreenArea& area, int x, int y, int width, int height);

// The work area of the monitor at (x, y), or of the nearest one, for a
// window made on `widget`'s display. Call on the GTK main thread.
ScreenArea work_area_at(void* widget, int x, int y);

}  // namespace varnhelm::host
