#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {

// Keeps one action of a window from running twice at once: while an action waits for the
// service, a second press of the same button is ignored. Tells whether the window is still
// open once the wait is over.
class BusyGuard {
public:
    BusyGuard(QWidget *owner, bool &busy) : m_owner(owner), m_busy(&busy), m_acquired(!busy)
    {
        if (m_acquired)
            busy = true;
    }
    ~BusyGuard()
    {
        if (m_acquired && m_owner)
            *m_busy = false;
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    // False when the action was already running: the caller returns at once.
    bool acquired() const { return m_acquired; }
    // False when the window was closed (or destroyed) while the action waited.
    bool windowOpen() const { return m_owner && m_owner->isVisible(); }

private:
    QPointer<QWidget> m_owner;
    bool *m_busy;
    bool m_acquired;
};

} // namespace ui
