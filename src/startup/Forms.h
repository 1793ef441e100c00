#pragma once

#include <QPointer>

#include <functional>

class frmstart;
class QWidget;

// The registry of the program's windows. Writing to the start screen while it is closed
// creates it again, hidden, with its load step run first. That load step waits for the
// service, and any wait may close any window: so the registry hands out the start screen only
// for the length of an action that does not wait, or as a guarded pointer.
namespace Forms {

// Runs the action on the start screen, creating it first when it is closed. When the start
// screen is closed during that load step, the action does not run and false comes back.
bool onStartScreen(const std::function<void(frmstart &)> &action);
// Shows the start screen; a new one is on screen at once, before its load step asks the
// service for the banner, which fills in.
void showStartScreen();
// The open start screen, or null; never creates one. A start screen that has been closed is
// not handed out, even while it waits to be destroyed.
QPointer<frmstart> openStartScreen();

// The practice window tells when it opens and closes, so the program knows whether the
// start screen closing leaves the user without a window.
void practiceWindowOpened(QWidget *window);
void practiceWindowClosed(QWidget *window);
QPointer<QWidget> practiceWindow();
// Opens the practice window once the student is signed in; the program tells how (it is built
// above the start-up windows).
void openPracticeWindow();
void SetPracticeWindowOpener(std::function<void()> opener);

// Called by the start screen as it closes; ends the program when no window is left.
void startScreenClosed(frmstart *window);

// What ending the program means (main: quit the event loop; tests: record it).
void SetProgramEndHandler(std::function<void()> handler);

} // namespace Forms
