// Saves the X screen as a PNG and reports how many pixels have a given colour.
//
// usage: screenshot <out.png> <rrggbb>   prints the pixel count of that colour
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screenshot <out.png> <rrggbb>\n");
    return 64;
  }
  if (!gdk_init_check(nullptr, nullptr)) return 1;
  const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!shot) return 1;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  long matches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const unsigned long value = (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
      if (value == rgb) ++matches;
    }
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "screenshot: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  std::printf("%ld\n", matches);
  return 0;
}
