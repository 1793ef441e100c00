#pragma once

#include <functional>

class frmstart;
class QWidget;

// The registry of the program's windows. Writing to the start screen while it is closed
// creates it again, hidden, with its load step run first.
namespace Forms {

// The open start screen, or a new hidden one.
frmstart *startScreen();
bool startScreenOpen();

// The practice window tells when it opens and closes, so the program knows whether the
// start screen closing leaves the user without a window.
void practiceWindowOpened(QWidget *window);
void practiceWindowClosed(QWidget *window);
QWidget *practiceWindow();

// Called by the start screen as it closes; ends the program when no window is left.
void startScreenClosed(frmstart *window);

// What ending the program means (main: quit the event loop; tests: record it).
void SetProgramEndHandler(std::function<void()> handler);

} // namespace Forms
