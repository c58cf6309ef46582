/*
 * Sends synthetic keyboard and pointer input to the X server of $DISPLAY through the XTest
 * extension. Each function opens its own connection and closes it before it returns, so calls
 * share no state.
 */
#include "tests/desktop/x_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velnar::test {

bool press_keys(unsigned long window, const std::vector<std::string>& keysyms) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  std::vector<KeyCode> codes;
  for (const std::string& name : keysyms) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    // A keycode of 0 means the keysym has no key in the current keymap; the connection is closed
    // before giving up.
    if (code == 0) {
      XCloseDisplay(display);
      return false;
    }
    codes.push_back(code);
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  // The focus change is synced before any key event, so the faked keys go to the window.
  XSync(display, False);
  for (const KeyCode code : codes)
    XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool click(unsigned long window, int x, int y, unsigned int button) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  // XTest moves the pointer in root coordinates, so the point relative to the window is translated
  // first.
  XTranslateCoordinates(display, window, root, x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
  XSync(display, False);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace velnar::test
