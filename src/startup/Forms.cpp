#include "Forms.h"

#include "frmstart.h"

#include <QPointer>

namespace Forms {
namespace {
QPointer<frmstart> g_startScreen;
QPointer<QWidget> g_practiceWindow;
std::function<void()> g_programEnd;
} // namespace

frmstart *startScreen()
{
    if (!g_startScreen) {
        // Registered before its load step waits for the service, so that nothing running
        // during that wait creates a second one.
        auto *window = new frmstart;
        g_startScreen = window;
        window->Form_Load();
        return window;
    }
    return g_startScreen;
}

bool startScreenOpen() { return !g_startScreen.isNull(); }

void practiceWindowOpened(QWidget *window) { g_practiceWindow = window; }

void practiceWindowClosed(QWidget *window)
{
    if (g_practiceWindow == window)
        g_practiceWindow = nullptr;
}

QWidget *practiceWindow() { return g_practiceWindow; }

void startScreenClosed(frmstart *window)
{
    if (g_startScreen == window)
        g_startScreen = nullptr;
    if (!g_practiceWindow && g_programEnd)
        g_programEnd();
}

void SetProgramEndHandler(std::function<void()> handler) { g_programEnd = std::move(handler); }

} // namespace Forms
