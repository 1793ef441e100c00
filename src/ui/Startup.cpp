#include "Startup.h"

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
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/pravolo.png")));
    installFontSubstitutes();
    InstallParseFailureBox();

    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

} // namespace ui
