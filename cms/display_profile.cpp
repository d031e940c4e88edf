#include "cms/display_profile.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

std::vector<std::uint8_t> ReadDisplayProfile() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // Only look the atom up: creating it would leave a trace on the server.
  const Atom atom = XInternAtom(xdisplay, "_ICC_PROFILE", True);
  if (atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units; ask for all of any profile that fits in memory.
  const int status = XGetWindowProperty(xdisplay, DefaultRootWindow(xdisplay), atom, 0, 0x7FFFFFF,
                                        False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
  std::vector<std::uint8_t> bytes;
  if (status == Success && type == XA_CARDINAL && format == 8 && data)
    bytes.assign(data, data + count);
  if (data) XFree(data);
  return bytes;
}
