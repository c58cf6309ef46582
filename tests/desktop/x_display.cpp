/*
 * Wraps one Xlib connection for desktop tests. It finds a process's top-level windows through
 * _NET_WM_PID, reads titles and map state, asks windows to close, waits for new mappings on the
 * root, reads the clipboard and hashes a window's pixels. The constructor installs a process-wide
 * handler that discards X errors, so requests on windows that have gone away simply yield empty
 * results. Property reads go through one helper that returns nothing unless the stored type
 * matches the one asked for. watch_maps() must run before next_map() can see any mapping, because
 * the root's substructure events are selected only there.
 */
#include "tests/desktop/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velnar::test {

namespace {

// Errors for windows that went away between two requests are expected; they must not end the
// process as Xlib's default handler would.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// A property of 32-bit items (CARDINAL) or bytes (strings).
std::optional<std::vector<unsigned char>> property(Display* display, Window window,
                                                   const char* name, Atom type) {
  // Reads from offset 0 up to 1 << 16 32-bit units (256 KiB) without deleting; `after` is not
  // checked, so anything longer comes back cut at that size.
  const Atom atom = XInternAtom(display, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::vector<unsigned char> out;
  // A type mismatch still returns Success with the real type, so the buffer is freed and nullopt
  // is returned.
  if (actual == type) {
    // Xlib hands 32-bit items over as longs.
    const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format) / 8;
    out.assign(data, data + count * item);
  }
  XFree(data);
  if (actual != type) return std::nullopt;
  return out;
}

}  // namespace

XDisplay::XDisplay() {
  // The handler is set before opening and holds for every Xlib connection in the process;
  // XOpenDisplay(nullptr) uses $DISPLAY.
  XSetErrorHandler(ignore_error);
  m_display = XOpenDisplay(nullptr);
  if (m_display == nullptr) throw std::runtime_error("no X display");
}

XDisplay::~XDisplay() {
  if (m_display != nullptr) XCloseDisplay(m_display);
}

// Only direct children of the root are examined, in the bottom-to-top stacking order of
// XQueryTree; windows without _NET_WM_PID read as pid 0, so asking for pid 0 returns them all.
std::vector<XDisplay::WindowId> XDisplay::windows_of(int pid) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<WindowId> out;
  if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count) == 0) {
    return out;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (owner_pid(children[i]) == pid) out.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return out;
}

// A destroyed window makes XGetWindowAttributes fail with its error discarded, so it reads as not
// viewable.
bool XDisplay::viewable(WindowId window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(m_display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Prefers UTF-8 _NET_WM_NAME and falls back to Latin-1 WM_NAME, copying bytes unchanged; empty
// when neither exists with its expected type.
std::string XDisplay::title(WindowId window) {
  const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
  if (auto name = property(m_display, window, "_NET_WM_NAME", utf8)) {
    return std::string(name->begin(), name->end());
  }
  if (auto name = property(m_display, window, "WM_NAME", XA_STRING)) {
    return std::string(name->begin(), name->end());
  }
  return {};
}

int XDisplay::owner_pid(WindowId window) {
  auto pid = property(m_display, window, "_NET_WM_PID", XA_CARDINAL);
  // The size check needs at least one whole item; only the first is used.
  if (!pid || pid->size() < sizeof(long)) return 0;
  return static_cast<int>(*reinterpret_cast<const long*>(pid->data()));
}

bool XDisplay::embeddable(WindowId window) {
  const Atom atom = XInternAtom(m_display, "_XEMBED_INFO", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // A zero-length request moves no data but still reports the property's actual type, and any type
  // counts as present.
  const bool read = XGetWindowProperty(m_display, window, atom, 0, 0, False, AnyPropertyType,
                                       &actual, &format, &count, &after, &data) == Success;
  if (data != nullptr) XFree(data);
  return read && actual != None;
}

// Sends the WM_DELETE_WINDOW protocol message straight to the window and waits for nothing; the
// flush is needed because no reply will push the request out.
void XDisplay::close(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(m_display, window, False, NoEventMask, &event);
  XFlush(m_display);
}

void XDisplay::watch_maps() {
  XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
  // XSync makes the server apply the selection before returning, so every map after this call is
  // reported.
  XSync(m_display, False);
}

std::optional<XDisplay::Mapped> XDisplay::next_map(std::chrono::milliseconds timeout,
                                                   MapKind kind) {
  // Events that do not match are consumed and lost. The wait polls the socket in slices of at most
  // 100 ms, and the timestamp is taken when the event is read, not when the window was mapped.
  const auto deadline = Clock::now() + timeout;
  // Every notice the server sent before this call is read, also with no time to wait.
  XSync(m_display, False);
  for (;;) {
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      // Override-redirect windows are the toolkits' own (menus, tooltips, the 1×1 window GTK
      // keeps for selections at -100,-100), never a program's top-level window.
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(m_display) &&
          (event.xmap.override_redirect != False) == (kind == MapKind::OverrideRedirect)) {
        return Mapped{event.xmap.window, Clock::now()};
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

// nullopt when there is no owner, on timeout, or when the owner refuses (property None) or answers
// in a type other than UTF8_STRING; the queue is checked every 10 ms.
std::optional<std::string> XDisplay::clipboard_text(std::chrono::milliseconds timeout) {
  const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
  const char* const kTarget = "VELNAR_TEST_CLIPBOARD";
  if (XGetSelectionOwner(m_display, clipboard) == None) return std::nullopt;
  // The owner writes its answer into a property of a window of ours and says so with a
  // SelectionNotify sent to that window; other events (the mappings noted) stay queued.
  const Window requester =
      XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(m_display, clipboard, utf8, XInternAtom(m_display, kTarget, False), requester,
                    CurrentTime);
  XFlush(m_display);
  std::optional<std::string> text;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    XPending(m_display);
    XEvent event;
    if (XCheckTypedWindowEvent(m_display, requester, SelectionNotify, &event)) {
      if (event.xselection.property != None) {
        if (auto bytes = property(m_display, requester, kTarget, utf8)) {
          text = std::string(bytes->begin(), bytes->end());
        }
      }
      break;
    }
    if (Clock::now() >= deadline) break;
    pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
    ::poll(&fd, 1, 10);
  }
  // The answer property goes away with the requester window.
  XDestroyWindow(m_display, requester);
  XFlush(m_display);
  return text;
}

// nullopt for windows that are not viewable; the whole window area is read as a ZPixmap.
std::optional<std::uint64_t> XDisplay::frame_digest(WindowId window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(m_display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // FNV-1a over the rows as the server sent them, eight bytes at a time: the benchmark takes a
  // frame every 10 ms.
  std::uint64_t digest = 14695981039346656037ull;
  // Counts only pixel bytes, so bytes_per_line padding stays out of the digest; e.g. width 3 at 32
  // bpp gives 12 bytes, which is one 8-byte word plus four single bytes per row.
  const auto row_bytes =
      static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->bits_per_pixel) / 8;
  for (int y = 0; y < image->height; ++y) {
    const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
    std::size_t x = 0;
    for (; x + 8 <= row_bytes; x += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, row + x, 8);
      digest = (digest ^ word) * 1099511628211ull;
    }
    for (; x < row_bytes; ++x) {
      digest = (digest ^ static_cast<unsigned char>(row[x])) * 1099511628211ull;
    }
  }
  XDestroyImage(image);
  return digest;
}

}  // namespace velnar::test
