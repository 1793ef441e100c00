/*
 * Puts off the busy cursor with a single-shot timer, so that a wait that ends within
 * BusyCursorDelayMs leaves the cursor as it was.
 */
#include "BusyCursor.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace ui {

std::function<void(bool waiting)> InstallBusyCursor()
{
    // Shows the cursor when it runs out; gone with the application.
    auto *delay = new QTimer(qApp);
    delay->setSingleShot(true);
    delay->setInterval(BusyCursorDelayMs);
    static bool shown = false;
    QObject::connect(delay, &QTimer::timeout, [] {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        shown = true;
    });
    return [delay = QPointer<QTimer>(delay)](bool waiting) {
        if (!delay)
            return;
        if (waiting) {
            delay->start();
            return;
        }
        delay->stop();
        // Qt stacks override cursors, so one is taken off only if the timer put one on.
        if (shown)
            QApplication::restoreOverrideCursor();
        shown = false;
    };
}

} // namespace ui
