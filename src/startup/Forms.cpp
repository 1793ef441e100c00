#include "Forms.h"

#include "frmstart.h"

#include <QTimer>

namespace Forms {
namespace {
QPointer<frmstart> g_startScreen;
QPointer<QWidget> g_practiceWindow;
std::function<void()> g_programEnd;
std::function<void()> g_practiceOpener;
} // namespace

namespace {

// A new start screen, hidden, with its load step run; false when it was closed during that
// load step, after which it is gone for good, whatever is registered now.
bool createStartScreen()
{
    // Registered before its load step waits for the service, so that nothing running during
    // that wait creates a second one.
    QPointer<frmstart> created = new frmstart;
    g_startScreen = created;
    created->Form_Load();
    return created && g_startScreen == created;
}

} // namespace

bool onStartScreen(const std::function<void(frmstart &)> &action)
{
    if (!g_startScreen && !createStartScreen())
        return false;
    action(*g_startScreen);
    return true;
}

void showStartScreen()
{
    if (g_startScreen) {
        g_startScreen->show();
        return;
    }
    auto *window = new frmstart;
    g_startScreen = window;
    window->show();
    // The load step waits for the service: it runs once the window is on screen.
    QTimer::singleShot(0, window, &frmstart::Form_Load);
}

QPointer<frmstart> openStartScreen() { return g_startScreen; }

void practiceWindowOpened(QWidget *window) { g_practiceWindow = window; }

void practiceWindowClosed(QWidget *window)
{
    if (g_practiceWindow == window)
        g_practiceWindow = nullptr;
}

QPointer<QWidget> practiceWindow() { return g_practiceWindow; }

void openPracticeWindow()
{
    if (g_practiceOpener)
        g_practiceOpener();
}

void SetPracticeWindowOpener(std::function<void()> opener) { g_practiceOpener = std::move(opener); }

void startScreenClosed(frmstart *window)
{
    if (g_startScreen == window)
        g_startScreen = nullptr;
    if (!g_practiceWindow && g_programEnd)
        g_programEnd();
}

void SetProgramEndHandler(std::function<void()> handler) { g_programEnd = std::move(handler); }

} // namespace Forms
