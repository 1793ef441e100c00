#include "Startup.h"

#include "media/Audio.h"
#include "media/MediaPlayerDevice.h"
#include "BusyCursor.h"
#include "MsgBox.h"
#include "Toolkit.h"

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
    InstallParseFailureBox();
    InstallBusyCursor();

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
