/*
 * Shows the busy cursor once a wait has outlasted a single-shot timer, and takes it back when the
 * wait ends.
 */
#include "BusyCursor.h"

#include "service/ServiceWait.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace ui {

void InstallBusyCursor()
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
    // The QPointer turns null once the timer is destroyed, making later notices harmless.
    PublicFunc::SetWaitObserver([delay = QPointer<QTimer>(delay)](bool waiting) {
        if (!delay)
            return;
        if (waiting) {
            delay->start();
            return;
        }
        delay->stop();
        // Override cursors stack, so each restore must match one set here.
        if (shown)
            QApplication::restoreOverrideCursor();
        shown = false;
    });
}

} // namespace ui
