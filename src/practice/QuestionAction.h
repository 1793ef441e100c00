#pragma once

#include "FrmTestMain.h"
#include "ui/BusyGuard.h"

#include <QPointer>
#include <QTimer>

// One question action at a time (a draw, the tree's click, the history's first fetch): a second
// one while it waits is ignored, and once it is over whatever waited for it comes.
class FrmTestMain::QuestionAction {
public:
    explicit QuestionAction(FrmTestMain *window) : m_window(window), m_guard(window, window->m_questionBusy)
    {}
    ~QuestionAction()
    {
        if (m_guard.acquired() && m_window)
            QTimer::singleShot(0, m_window, &FrmTestMain::questionActionOver);
    }
    QuestionAction(const QuestionAction &) = delete;
    QuestionAction &operator=(const QuestionAction &) = delete;

    // False when another question action was running: the caller returns at once.
    bool acquired() const { return m_guard.acquired(); }
    // False when the window was closed (or destroyed) while the action waited.
    bool windowOpen() const { return m_guard.windowOpen(); }

private:
    QPointer<FrmTestMain> m_window;
    ui::BusyGuard m_guard;
};
