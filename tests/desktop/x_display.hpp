#pragma once
// What the X server of a desktop session says about a program's windows: which top-level windows
// a process owns (by _NET_WM_PID), their titles and whether they are viewable, windows as they are
// mapped, and their pixels. Shared by the desktop tests and the desktop benchmark; one thread uses
// one XDisplay.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace velnar::test {

class XDisplay {
 public:
  using WindowId = unsigned long;
  using Clock = std::chrono::steady_clock;

  // The display of $DISPLAY; throws std::runtime_error when there is none.
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // The top-level windows whose _NET_WM_PID is `pid`.
  std::vector<WindowId> windows_of(int pid);
  bool viewable(WindowId window);
  // _NET_WM_NAME, else WM_NAME; empty when neither is set.
  std::string title(WindowId window);
  // The process that says it owns the window (_NET_WM_PID), 0 when it says nothing.
  int owner_pid(WindowId window);
  // Whether the window is an XEmbed plug (it carries _XEMBED_INFO), as the window of a status
  // icon waiting for a system tray to take it in is.
  bool embeddable(WindowId window);
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void close(WindowId window);

  // From now on, windows that are mapped are noted (with the time their notice arrived).
  void watch_maps();
  struct Mapped {
    WindowId window = 0;
    Clock::time_point at;
  };
  // Which mappings count: a program's top-level windows, or the override-redirect windows no
  // window manager handles (menus, tooltips and the toolkits' own helpers).
  enum class MapKind { TopLevel, OverrideRedirect };
  // The next noted mapping of that kind, waiting up to `timeout`; others are passed over.
  std::optional<Mapped> next_map(std::chrono::milliseconds timeout,
                                 MapKind kind = MapKind::TopLevel);

  // The text on the desktop's clipboard (CLIPBOARD as UTF8_STRING) as its owner hands it over,
  // waiting up to `timeout` for the answer; none when nobody owns the clipboard or the owner
  // refuses.
  std::optional<std::string> clipboard_text(std::chrono::milliseconds timeout);

  // A digest of the window's pixels as the server holds them now; none when it cannot be read.
  std::optional<std::uint64_t> frame_digest(WindowId window);

 private:
  _XDisplay* m_display = nullptr;
};

}  // namespace velnar::test
