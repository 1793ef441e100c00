// The client's start-up as main() does it, ending as soon as the start screen is on screen.
// The service's base address is the first argument.

#include "app/Startup.h"
#include "service/Requests.h"
#include "startup/Forms.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    PublicFunc::Requests::UseServiceAddressSetting();
    if (argc > 1)
        PublicFunc::Requests::SetDefaultBaseAddress(QString::fromLocal8Bit(argv[1]));
    // Ends at the first turn of the event loop once the window is shown, whether or not the
    // service has answered the load step's request.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    Forms::showStartScreen();
    return app.exec();
}
