#pragma once

namespace ui {

// While the program waits for the service longer than a moment, the windows show the busy
// cursor; they stay usable.
void InstallBusyCursor();

// How long a wait lasts before the busy cursor shows (150 ms).
constexpr int BusyCursorDelayMs = 150;

} // namespace ui
