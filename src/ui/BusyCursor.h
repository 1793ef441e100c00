#pragma once

#include <functional>

namespace ui {

// While the program waits longer than a moment, the windows show the busy cursor; they stay
// usable. Gives what to call as a wait begins (true) and ends (false).
std::function<void(bool waiting)> InstallBusyCursor();

// How long a wait lasts before the busy cursor shows (150 ms).
constexpr int BusyCursorDelayMs = 150;

} // namespace ui
