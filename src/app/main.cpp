#include "app/Startup.h"
#include "service/Requests.h"
#include "startup/Forms.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    PublicFunc::Requests::UseServiceAddressSetting();
    // The program ends when the start screen closes and leaves no window, not when the
    // last visible window closes: leaving the practice window brings the start screen back.
    QApplication::setQuitOnLastWindowClosed(false);
    Forms::SetProgramEndHandler(
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });

    Forms::showStartScreen();
    return app.exec();
}
