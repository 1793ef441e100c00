#include "GuiHarness.h"
#include "practice/FrmTestMain.h"
#include "ServerProcess.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "startup/Forms.h"
#include "startup/frmLogin.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace PublicFunc;

// The client against a real pravolo-server: start screen, sign-in, practice window, and back.
class tst_EndToEnd : public QObject {
    Q_OBJECT

    ServerProcess m_server;

    // Opens the start screen, passes the version check and signs in through the dialog.
    void signIn(GuiHarness &harness, const QString &name, const QString &password)
    {
        Requests::SetDefaultBaseAddress(m_server.base());
        frmstart *start = startScreen();
        start->show();
        harness.onModal = [&](QWidget *dialog) {
            auto *login = qobject_cast<frmLogin *>(dialog);
            QTest::keyClicks(login->txtUserName, name);
            QTest::keyClicks(login->txtPassword, password);
            QTest::keyClick(login->txtPassword, Qt::Key_Return);
            // A refused sign-in leaves the dialog up: leave it as the user would.
            if (login->isVisible())
                QTest::keyClick(login, Qt::Key_Escape);
        };
        QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        prepareGuiTests();
        QVERIFY(m_server.start());
    }

    void signInPracticeAndLeave()
    {
        GuiHarness harness;
        Requests::SetDefaultBaseAddress(m_server.base());
        // Two questions drawn before this run make the history.
        AppState.DomainUrl = m_server.base();
        AppState.UserName = QStringLiteral("demo");
        AppState.Password = QStringLiteral("bonjour2024");
        AppState.RuleLevel = 1;
        AppState.RuleFreeFlag = 0;
        for (int type : {3, 1}) {
            AppState.RuleType = type;
            FetchReply(Requests::GetRandTD());
        }
        const QString lastDrawn = AppState.Tid;

        QPointer<frmstart> start = startScreen();
        QCOMPARE(start->ImageAD->size(), QSize(223, 340)); // the service's own banner
        signIn(harness, QStringLiteral("demo"), QStringLiteral("bonjour2024"));

        QVERIFY(harness.boxes.isEmpty());
        QTRY_VERIFY(start.isNull());
        QCOMPARE(harness.programEnds, 0);
        QPointer<FrmTestMain> practice = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(practice);
        QVERIFY(practice->isVisible());
        QCOMPARE(practice->lbltype1->text(), QStringLiteral("剩20题"));
        QCOMPARE(practice->lbltype2->text(), QStringLiteral("剩20题"));
        QCOMPARE(practice->ImageAD1->size(), QSize(195, 59));
        QCOMPARE(practice->ImageAD2->size(), QSize(787, 59));
        QVERIFY(!practice->ImageAD2->picture().isNull());
        QCOMPARE(practice->TreeView->nodeCount(), 3);
        QVERIFY(practice->TreeView->node(QStringLiteral("key_") + lastDrawn));

        harness.answers << ui::Answer::Yes;
        QTest::mouseClick(practice->CmdExit, Qt::LeftButton);
        QTRY_VERIFY(practice.isNull());
        QVERIFY(!Forms::openStartScreen().isNull());
        QVERIFY(startScreen()->isVisible());
        QCOMPARE(startScreen()->lblInfo->text(), QStringLiteral("系统准备就绪"));
        QCOMPARE(harness.programEnds, 0);
    }

    void aWrongPasswordIsRefused()
    {
        GuiHarness harness;
        signIn(harness, QStringLiteral("demo"), QStringLiteral("bonsoir"));
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("无效的密码，请重试!"));
        QVERIFY(!Forms::practiceWindow());
        QCOMPARE(harness.programEnds, 1);
    }
};

QTEST_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"
