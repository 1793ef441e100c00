// The client's start-up as main() does it, ending as soon as the start screen is on screen.
// The service's base address is the first argument.

#include "service/Requests.h"
#include "startup/Forms.h"
#include "startup/frmstart.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc > 1)
        PublicFunc::Requests::SetDefaultBaseAddress(QString::fromLocal8Bit(argv[1]));
    ui::PrepareApplication(app);
    Forms::onStartScreen([](frmstart &start) { start.show(); });
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
