#include "GuiHarness.h"

#include "app/Startup.h"
#include "service/AnswerOutbox.h"

#include "media/Audio.h"
#include "practice/FrmTestMain.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "startup/Forms.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "ui/Browser.h"
#include "ui/Modal.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

GuiHarness::GuiHarness()
{
    PublicFunc::AppState = {};
    PublicFunc::Requests::SetDefaultBaseAddress(service.base());
    PublicFunc::AnswerOutbox::newRun(); // each test is a run of its own
    // Her answers from other computers are asked for at every sign-in; the tests that look for
    // it take it back into the log.
    service.leaveOutOfTheLog({QStringLiteral("Getanswerlist")});
    ui::SetMessageBoxHandler([this](const ui::MessageBoxRequest &request) {
        boxes << request;
        if (request.buttons == ui::Buttons::YesNo)
            return answers.isEmpty() ? ui::Answer::No : answers.takeFirst();
        return ui::Answer::Ok;
    });
    ui::SetBrowserHandler([this](const QUrl &url) {
        opened << url;
        return browserOpens;
    });
    Forms::SetProgramEndHandler([this] { ++programEnds; });
    ui::SetModalHook([this](QWidget *dialog) {
        ++modals;
        const QPointer<QWidget> guarded(dialog);
        if (onModal)
            onModal(dialog);
        // Whatever the test did (or failed to do) inside, a modal dialog left open would hang it.
        if (guarded && guarded->isVisible())
            guarded->close();
    });
    m_previousAudio = PublicFunc::CurrentAudioDevice();
    PublicFunc::SetAudioDevice(&audio);
    PublicFunc::SetRequestTimeoutMs(30000);
}

GuiHarness::~GuiHarness()
{

    ui::SetMessageBoxHandler({});
    ui::SetBrowserHandler({});
    Forms::SetProgramEndHandler({});
    ui::SetModalHook({});
    // A clip still on its way, or kept for Replay, belongs to this test alone.
    PublicFunc::ReleaseAudio();
    PublicFunc::SetAudioDevice(m_previousAudio);
    // Close what a test left open, so that the next test starts without windows.
    QList<QPointer<QWidget>> windows;
    for (QWidget *window : QApplication::topLevelWidgets())
        windows << window;
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
    // A report of this test goes no further than its service.
    PublicFunc::AnswerOutbox::endKept(0);
}

void GuiHarness::replyEmptyBanner()
{
    service.reply(QStringLiteral("getmainadconfig"), QStringLiteral("ok"));
}

FrmTestMain *GuiHarness::openPracticeWindow(const QString &history)
{
    PublicFunc::AppState.DomainUrl = service.base();
    PublicFunc::AppState.AppTitle = QStringLiteral("Pravolo");
    PublicFunc::AppState.UserName = user;
    PublicFunc::AppState.Password = QStringLiteral("pw");
    replyEmptyBanner();
    service.reply(QStringLiteral("Gethistorytidlist"), history);
    FrmTestMain *window = FrmTestMain::open();
    QApplication::setActiveWindow(window);
    return window;
}

bool GuiHarness::showQuestion(FrmTestMain *window, const QString &id, const QString &explanation)
{
    service.reply(QStringLiteral("getconfigcomment"),
                  QStringLiteral("x<br>iscomment=0<br>commenttext=") + explanation);
    service.reply(
        QStringLiteral("GetTD"),
        QStringLiteral("x<br>freeflag=0<br>tcountnum=1<br>t_no1=1<br>t_value_value1=Qui parle ?"
                       "<br>opta_value1=A. Paul<br>optb_value1=B. Marie<br>finalanswer1=A<br>score1=1"));
    const bool shown = window->Get_ExamInfo(id);
    service.clearLog();
    return shown;
}

QPointer<frmstart> startScreen()
{
    Forms::onStartScreen([](frmstart &) {});
    return Forms::openStartScreen();
}

void prepareGuiTests()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // The journals of answers that the windows keep go to a folder of this test program's own:
    // a scratch folder on Linux; on Windows, which has no such variable, the data folder named
    // after the application, which gets this program's name too.
    static QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    ui::PrepareApplication(*qApp);
    QCoreApplication::setApplicationName(QCoreApplication::applicationName() + u'-'
                                         + QFileInfo(QCoreApplication::applicationFilePath()).baseName());
}

QByteArray testData(const char *name)
{
    QFile file(QStringLiteral(PRAVOLO_TEST_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
