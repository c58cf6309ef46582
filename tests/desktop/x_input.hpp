#pragma once
// Keys and mouse buttons pressed on a window of the X server as the keyboard and the mouse press
// them (XTest), for the desktop tests that need the toolkit's own handling of them.

#include <string>
#include <vector>

namespace velnar::test {

// Gives `window` the keyboard focus, then presses the keys named by their keysyms ("Shift_L",
// "F10") together and lets them go in the reverse order. False when there is no display or a name
// has no key.
bool press_keys(unsigned long window, const std::vector<std::string>& keysyms);

// Moves the pointer to (`x`, `y`) of `window` and clicks mouse button `button` there (3: the
// right one). False when there is no display.
bool click(unsigned long window, int x, int y, unsigned int button);

}  // namespace velnar::test
