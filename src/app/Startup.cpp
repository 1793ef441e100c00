#include "Startup.h"

#include "media/Audio.h"
#include "media/MediaPlayerDevice.h"
#include "practice/FrmTestMain.h"
#include "service/ServiceWait.h"
#include "startup/Forms.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/BusyCursor.h"
#include "ui/MsgBox.h"
#include "ui/Toolkit.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

// Outside any namespace, as Qt's resource initialiser requires.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace ui {

void PrepareApplication(QApplication &app)
{
    // The pictures live in this static library; naming them keeps the linker from dropping them.
    initResources();
    QApplication::setApplicationName(QStringLiteral("Pravolo"));
    // The small size is drawn for itself rather than scaled down.
    QIcon icon(QStringLiteral(":/pictures/pravolo.png"));
    icon.addFile(QStringLiteral(":/pictures/pravolo-32.png"));
    QApplication::setWindowIcon(icon);
    installFontSubstitutes();
    // The toolkit knows nothing of the program's state or its service: it is told here.
    SetMessageBoxTitle([] { return PublicFunc::AppState.AppTitle; });
    PublicFunc::SetFailureReporter([](const QString &message) { MsgBox(message, Icon::Critical); });
    PublicFunc::SetWaitObserver(InstallBusyCursor());
    // The start-up windows open the practice window, which is built above them.
    Forms::SetPracticeWindowOpener([] { FrmTestMain::open(); });

    // The program's one audio device, gone before the application is.
    auto *device = new MediaPlayerDevice;
    PublicFunc::SetAudioDevice(device);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [device] {
        PublicFunc::SetAudioDevice(nullptr);
        delete device;
    });

    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

} // namespace ui
