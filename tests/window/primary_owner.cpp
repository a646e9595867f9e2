// Owns the X primary selection with a text, as a program where the user
// selected something does, and serves it until killed. Prints "owned" once
// it owns the selection.
//
// usage: primary_owner <text>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

// Takes the selection with a small window, confirms that it did, then answers requests in an
// endless loop. Each request gets its data written to a property on the requestor's window first
// and a SelectionNotify after that. The loop ends with 0 when another client takes the selection.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: primary_owner <text>\n");
    return 64;
  }
  const char* text = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "primary_owner: no display\n");
    return 1;
  }
  // Never mapped, so nothing shows; it only serves as the selection's owner.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
  // XSetSelectionOwner reports no failure itself, so the owner is asked for.
  if (XGetSelectionOwner(display, XA_PRIMARY) != window) {
    std::fprintf(stderr, "primary_owner: the selection was not taken\n");
    return 1;
  }
  std::printf("owned\n");
  // Stdout to a pipe is buffered, and a script waiting for "owned" would not see it while the loop
  // runs.
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear) return 0;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Older clients may send no property; the target's name then serves as one.
    reply.property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
      // Format 32 data is passed to Xlib as longs, which is what Atom is.
      const Atom offered[] = {targets, utf8, XA_STRING};
      XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == utf8 || request.target == XA_STRING) {
      XChangeProperty(display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
    } else {
      // None tells the requestor that this target is refused.
      reply.property = None;
    }
    XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }
}
