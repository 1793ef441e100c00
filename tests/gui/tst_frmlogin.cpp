/*
 * Drives the sign-in dialog with simulated keys and clicks against a scripted service, and checks
 * what is sent, shown and left behind. Most tests get their dialog from openDialog, which skips
 * the version check and shows it without a modal loop. The last three press the start screen's
 * login button instead, so the dialog runs modally and is driven from harness.onModal. Replies
 * have to be scripted before the step that asks for them, because a click works through its
 * requests before it returns. The harness collects the message boxes, modal dialogs and program
 * ends that the assertions count.
 */
#include "GuiHarness.h"
#include "practice/FrmTestMain.h"
#include "startup/Forms.h"
#include "startup/frmLogin.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "ui/Label.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace PublicFunc;

namespace {
// Status after a refused sign-in or one cancelled with Esc. openDialog puts a different text there
// first, so finding this one proves that it was written.
const QString Ready = QStringLiteral("系统准备就绪");
const QString Refused = QStringLiteral("无效的密码，请重试!");
} // namespace

// Holds no state of its own: each test that opens a window keeps its GuiHarness as a local, so
// scripted replies and counters end with that test.
class tst_frmLogin : public QObject {
    Q_OBJECT

    // The start screen as a passed version check leaves it, and its sign-in dialog shown.
    frmLogin *openDialog(GuiHarness &harness)
    {
        // The start screen asks for its banner while it loads, so this reply must be in place
        // before startScreen runs.
        harness.replyEmptyBanner();
        // A reply is a row of key=value fields joined by <br>. These numbers come back in
        // acceptedSignIn: 37 as the score, 3 and 7 as the questions left in the two type labels.
        harness.service.reply(
            QStringLiteral("getuserconfig"),
            QStringLiteral("x<br>userscore=37<br>part1allownum=3<br>part2allownum=7<br>part3allownum=0"));
        harness.service.reply(QStringLiteral("getadconfig"), QStringLiteral("x<br>ad1targeturl=http://a/"));
        harness.service.reply(QStringLiteral("Gethistorytidlist"),
                              QStringLiteral("x<br>nottidlist=<br>nottidtypelist="));
        frmstart *start = startScreen();
        start->show();
        // No version check has run, so the caption it would leave is written by hand.
        // theCloseBoxWritesNothing looks for exactly this text later.
        start->lblInfo->setCaption(QStringLiteral("软件版本检查通过,正在登陆..."));
        auto *dialog = new frmLogin(start);
        dialog->show();
        // Keyboard focus belongs to the active window, and many checks compare
        // QApplication::focusWidget().
        QApplication::setActiveWindow(dialog);
        // Drops the requests made while the start screen loaded, so names() and paths() hold only
        // what the dialog sends.
        harness.service.clearLog();
        return dialog;
    }

    static void typeIn(QLineEdit *box, const QString &text)
    {
        // keyClicks delivers to the given box wherever the focus is. Moving the focus first leaves
        // the dialog as it would be after real typing.
        box->setFocus();
        QTest::keyClicks(box, text);
    }

private slots:
    void initTestCase() { prepareGuiTests(); }

    void layout()
    {
        GuiHarness harness;
        frmLogin *d = openDialog(harness);

        QCOMPARE(d->windowTitle(), QStringLiteral("帐号登录"));
        QCOMPARE(d->size(), QSize(270, 117));
        QVERIFY(!(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(d->lblLabels[0]->text(), QStringLiteral("用户名称(&U):"));
        QCOMPARE(d->lblLabels[1]->text(), QStringLiteral("密码(&P):"));
        // An ampersand in a label gives an access key only when the label has a buddy, so Alt+U
        // and Alt+P in accessKeysMoveTheFocus depend on these two links.
        QCOMPARE(d->lblLabels[0]->buddy(), d->txtUserName);
        QCOMPARE(d->lblLabels[1]->buddy(), d->txtPassword);
        QCOMPARE(d->txtUserName->geometry(), QRect(86, 8, 155, 23));
        QCOMPARE(d->txtPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d->cmdOK->text(), QStringLiteral("确定"));
        QCOMPARE(d->cmdOK->geometry(), QRect(88, 80, 60, 26));
        QVERIFY(d->cmdOK->isDefault());
        QCOMPARE(d->cmdCancel->text(), QStringLiteral("取消"));
        QVERIFY(d->txtUserName->text().isEmpty() && d->txtPassword->text().isEmpty());
        // Window activation can arrive late, so the first focus check retries. The Tab steps after
        // it are handled within keyClick and can be compared at once.
        QTRY_COMPARE(QApplication::focusWidget(), d->txtUserName);
        QTest::keyClick(d->txtUserName, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d->txtPassword);
        QTest::keyClick(d->txtPassword, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d->cmdOK);
        QTest::keyClick(d->cmdOK, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d->cmdCancel);
    }

    void accessKeysMoveTheFocus()
    {
        GuiHarness harness;
        frmLogin *d = openDialog(harness);
        // Starts on a third widget so that both key presses have to move the focus. Starting in
        // the password box would let the first check pass even if Alt+P did nothing.
        d->cmdOK->setFocus();
        QTest::keyClick(d, Qt::Key_P, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), d->txtPassword);
        QTest::keyClick(d, Qt::Key_U, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), d->txtUserName);
    }

    // The verdict is compared as text, not as a number: 01 and 1.0 are refused although their
    // value is 1, and so is a reply without the field. acceptedSignIn adds that spaces around the
    // 1 do not matter.
    void refusedSignIn_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("verdict 0") << "x<br>allowuserlogin=0";
        QTest::newRow("01 is not 1") << "x<br>allowuserlogin=01";
        QTest::newRow("1.0 is not 1") << "x<br>allowuserlogin=1.0";
        QTest::newRow("no verdict at all") << "x<br>useruid=3";
    }

    void refusedSignIn()
    {
        QFETCH(QString, reply);
        GuiHarness harness;
        harness.service.reply(QStringLiteral("checkuserlogin"), reply);
        frmLogin *d = openDialog(harness);
        typeIn(d->txtUserName, QStringLiteral("marie"));
        typeIn(d->txtPassword, QStringLiteral("faux"));
        QString statusDuringBox;
        // Reads the start screen's status at the moment the box is up, which cannot be told apart
        // once the click has returned. Since this handler takes the harness's place, it has to add
        // the box to harness.boxes itself for the counts below.
        ui::SetMessageBoxHandler([&](const ui::MessageBoxRequest &box) {
            harness.boxes << box;
            statusDuringBox = startScreen()->lblInfo->text();
            return ui::Answer::Ok;
        });

        QTest::mouseClick(d->cmdOK, Qt::LeftButton);

        // A single request shows that a refusal stops the chain: the settings, banner and history
        // requests do not follow.
        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("checkuserlogin")});
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, Refused);
        QCOMPARE(harness.boxes.first().icon, ui::Icon::Critical);
        // The status was already reset while the box was open, so it has to be written before the
        // box is shown, not after it is dismissed.
        QCOMPARE(statusDuringBox, Ready);
        QVERIFY(d->isVisible());
        QVERIFY(!d->LoginSucceeded);
        QCOMPARE(QApplication::focusWidget(), d->txtPassword);
        // The refused password stays in the box but is selected, so the next typing replaces it:
        // faux becomes vrai. Without the selection both words would end up in the box. The user
        // name is left alone.
        QCOMPARE(d->txtPassword->selectedText(), QStringLiteral("faux"));
        QTest::keyClicks(d->txtPassword, QStringLiteral("vrai"));
        QCOMPARE(d->txtPassword->text(), QStringLiteral("vrai"));
        QCOMPARE(d->txtUserName->text(), QStringLiteral("marie"));
        QVERIFY(!Forms::practiceWindow());
    }

    void acceptedSignIn()
    {
        GuiHarness harness;
        harness.service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin= 1 "));
        QPointer<frmLogin> d = openDialog(harness);
        QPointer<frmstart> start = startScreen();
        // The outer spaces are there to be trimmed: the name becomes marie and the password mot/de
        // passe, with its inner space kept.
        typeIn(d->txtUserName, QStringLiteral("  marie "));
        typeIn(d->txtPassword, QStringLiteral(" mot/de passe "));
        bool loginDisabled = false;
        QString statusAtPractice;
        // The history request is the last of the chain and goes out while the practice window is
        // being set up, so the button, the status and the dialog's visibility are sampled here. A
        // failing QVERIFY in the lambda leaves only the lambda, but still marks the test as
        // failed.
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (path.startsWith(QLatin1String("/testfr/Gethistorytidlist/"))) {
                loginDisabled = !start->Cmdlogin->isEnabled();
                statusAtPractice = start->lblInfo->text();
                QVERIFY(d.isNull() || !d->isVisible());
            }
        });

        QTest::mouseClick(d->cmdOK, Qt::LeftButton);

        // The order is part of the check: verdict, settings, banner, history. Name and password
        // are path segments, so they are percent-encoded; the slash in the password becomes %2F
        // and is not read as a separator, and the space becomes %20.
        QCOMPARE(harness.service.paths(),
                 (QStringList{QStringLiteral("/testfr/checkuserlogin/marie/mot%2Fde%20passe/N"),
                              QStringLiteral("/testfr/getuserconfig/marie/mot%2Fde%20passe/N"),
                              QStringLiteral("/testfr/getadconfig/marie/mot%2Fde%20passe/N"),
                              QStringLiteral("/testfr/Gethistorytidlist/marie/mot%2Fde%20passe/N")}));
        QCOMPARE(AppState.UserName, QStringLiteral("marie"));
        QCOMPARE(AppState.Password, QStringLiteral("mot/de passe"));
        QVERIFY(harness.boxes.isEmpty());
        QVERIFY(loginDisabled);
        QCOMPARE(statusAtPractice, QStringLiteral("软件登陆成功,正在练习中..."));
        auto *practice = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
        QVERIFY(practice);
        QVERIFY(practice->isVisible());
        // Qt deletes children together with their parent, and the start screen goes away after a
        // sign-in. The practice window must therefore stand without a parent.
        QVERIFY(!practice->parentWidget());
        QCOMPARE(practice->lbltype2->text(), QStringLiteral("剩7题"));
        QCOMPARE(practice->lbltype1->text(), QStringLiteral("剩3题"));
        // The user line names who signed in, with the points the service gave, before any draw.
        QCOMPARE(practice->Label3->text(), QStringLiteral("marie"));
        QCOMPARE(practice->lblscore->text(), QStringLiteral("37分"));
        // An accepted dialog is deleted, not just hidden. That may need a turn of the event loop,
        // hence the retry.
        QTRY_VERIFY(d.isNull());
        QCOMPARE(AppState.Ad1TargetUrl, QStringLiteral("http://a/"));
    }

    void enterSignsInFromAnywhere()
    {
        GuiHarness harness;
        harness.service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=0"));
        frmLogin *d = openDialog(harness);
        typeIn(d->txtUserName, QStringLiteral("marie"));
        QTest::keyClick(d->txtUserName, Qt::Key_Return);
        // In a Qt dialog a focused auto-default button takes Return for itself. The second request
        // and the second box show that Return signs in even with the focus on Cancel, which is
        // possible because the first refusal left the dialog open.
        d->cmdCancel->setFocus();
        QTest::keyClick(d->cmdCancel, Qt::Key_Return);
        QCOMPARE(harness.service.names(), (QStringList{"checkuserlogin", "checkuserlogin"}));
        QCOMPARE(harness.boxes.size(), 2);
    }

    void escCancels()
    {
        GuiHarness harness;
        QPointer<frmLogin> d = openDialog(harness);
        typeIn(d->txtPassword, QStringLiteral("abc"));

        QTest::keyClick(d->txtPassword, Qt::Key_Escape);

        // Esc hides the dialog without deleting it, so LoginSucceeded can still be read
        // afterwards. The close box in the next test does delete it.
        QVERIFY(d);
        QVERIFY(!d->isVisible());
        QVERIFY(!d->LoginSucceeded);
        QCOMPARE(startScreen()->lblInfo->text(), Ready);
        QVERIFY(harness.service.paths().isEmpty());
    }

    void theCloseBoxWritesNothing()
    {
        GuiHarness harness;
        QPointer<frmLogin> d = openDialog(harness);
        d->close();
        QTRY_VERIFY(d.isNull());
        // Unlike Esc, the close box leaves the status that openDialog set, so code waiting for the
        // ready text would not see it after this way out.
        QCOMPARE(startScreen()->lblInfo->text(), QStringLiteral("软件版本检查通过,正在登陆..."));
    }

    void aSecondPressWhileWaitingIsIgnored()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("checkuserlogin"), {"x<br>allowuserlogin=0", 200, 200});
        frmLogin *d = openDialog(harness);
        // The first click waits for its reply with the event loop running, so this timer can press
        // OK again before the reply arrives. A second press that got through would show up as two
        // requests and two boxes.
        QTimer::singleShot(50, d, [d] { QTest::mouseClick(d->cmdOK, Qt::LeftButton); });
        QTest::mouseClick(d->cmdOK, Qt::LeftButton);
        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("checkuserlogin")});
        QCOMPARE(harness.boxes.size(), 1);
    }

    void aFailedRequestLeavesTheDialogOpen()
    {
        GuiHarness harness;
        harness.service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=1"));
        frmLogin *d = openDialog(harness);
        // Must come after openDialog, which scripts a good reply to the same request and would
        // replace this one. The verdict is positive here, and the failure strikes two requests
        // later.
        harness.service.on(QStringLiteral("getadconfig"), {{}, 200, 0, FakeService::Behaviour::Reset});

        QTest::mouseClick(d->cmdOK, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), 1);
        QVERIFY(harness.boxes.first().text.startsWith(QStringLiteral("错误代码：2\r\n")));
        // A positive verdict alone opens nothing: if a later request fails, the user is back at
        // the dialog and can try again.
        QVERIFY(d->isVisible());
        QVERIFY(!Forms::practiceWindow());
    }

    // While an accepted sign-in builds the practice window, the start screen (the dialog's
    // parent) can neither be used nor closed; once the practice window is up it closes itself.
    void theStartScreenWaitsForAnAcceptedSignIn()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        harness.service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=1"));
        harness.service.reply(QStringLiteral("getuserconfig"), QStringLiteral("x<br>part2allownum=4"));
        harness.service.reply(QStringLiteral("getadconfig"), QStringLiteral("x"));
        // Hold leaves the history request unanswered until release, which stretches the gap
        // between acceptance and the finished practice window so that the test can act inside it.
        harness.service.on(QStringLiteral("Gethistorytidlist"),
                           {"x<br>nottidlist=<br>nottidtypelist=", 200, 0, FakeService::Behaviour::Hold});
        QPointer<frmstart> start = startScreen();
        start->show();
        // The dialog opens inside the click on Cmdlogin and blocks it, so the typing has to be
        // arranged beforehand. The password stays empty; the scripted verdict accepts it all the
        // same.
        harness.onModal = [](QWidget *dialog) {
            auto *login = qobject_cast<frmLogin *>(dialog);
            QTest::keyClicks(login->txtUserName, QStringLiteral("marie"));
            QTest::keyClick(login->txtUserName, Qt::Key_Return);
        };
        bool stayedDuringTheWait = false;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.startsWith(QLatin1String("/testfr/Gethistorytidlist/")))
                return;
            // Deferred to the event loop so that the signal handler returns first and the reply is
            // on hold when release is called. The returned 1 confirms that exactly one reply was
            // waiting.
            QTimer::singleShot(0, this, [&] {
                // The user tries the close box, then the exit button.
                start->close();
                QTest::mouseClick(start->CmdCancel, Qt::LeftButton);
                stayedDuringTheWait = start && start->isVisible() && !start->isEnabled();
                QCOMPARE(harness.programEnds, 0);
                QCOMPARE(harness.service.release(), 1);
            });
        });

        QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);

        QVERIFY(stayedDuringTheWait);
        QTRY_VERIFY(start.isNull());
        QPointer<QWidget> practice = Forms::practiceWindow();
        QVERIFY(practice && practice->isVisible());
        // The start screen closing itself after a sign-in must not count as an exit, because the
        // program goes on in the practice window.
        QCOMPARE(harness.programEnds, 0);
        QVERIFY(harness.boxes.isEmpty());
    }

    // Closed while its history is on its way, the practice window leaves the start screen up and
    // ready for the next sign-in; the program goes on.
    void closingThePracticeWindowWhileItLoadsKeepsTheStartScreen()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        harness.service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=1"));
        harness.service.reply(QStringLiteral("getuserconfig"), QStringLiteral("x<br>part2allownum=4"));
        harness.service.reply(QStringLiteral("getadconfig"), QStringLiteral("x"));
        harness.service.on(QStringLiteral("Gethistorytidlist"),
                           {"x<br>nottidlist=<br>nottidtypelist=", 200, 0, FakeService::Behaviour::Hold});
        QPointer<frmstart> start = startScreen();
        start->show();
        harness.onModal = [](QWidget *dialog) {
            auto *login = qobject_cast<frmLogin *>(dialog);
            QTest::keyClicks(login->txtUserName, QStringLiteral("marie"));
            QTest::keyClick(login->txtUserName, Qt::Key_Return);
        };
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.startsWith(QLatin1String("/testfr/Gethistorytidlist/")))
                return;
            // The order matters: the window closes first, so the history arrives for a window that
            // is already closed. That late reply must not bring it back or end the program.
            QTimer::singleShot(0, this, [&] {
                // The close box of the practice window, then the late history.
                Forms::practiceWindow()->close();
                harness.service.release();
            });
        });

        QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);

        QTRY_VERIFY(!Forms::practiceWindow());
        // Asks Forms for the open start screen instead of using the earlier pointer, so the checks
        // apply to the one the program itself would find.
        QPointer<frmstart> shown = Forms::openStartScreen();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QVERIFY(shown->isEnabled());
        QVERIFY(shown->Cmdlogin->isEnabled());
        QCOMPARE(shown->lblInfo->text(), Ready);
        QCOMPARE(harness.programEnds, 0);
        // And usable: its button opens the sign-in again.
        harness.onModal = [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
        QTest::mouseClick(shown->Cmdlogin, Qt::LeftButton);
        // The first dialog signed marie in, the second is the one just cancelled. Had the button
        // stayed dead, the count would still be 1.
        QCOMPARE(harness.modals, 2);
    }

    // Through the start screen: a passed check opens the dialog modally; Esc there ends the program.
    void cancellingTheModalSignInEndsTheProgram()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        QPointer<frmstart> start = startScreen();
        start->show();
        harness.onModal = [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };

        QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);

        QCOMPARE(harness.modals, 1);
        // The dialog only hides itself on Esc, as in escCancels. The program ends because the
        // start screen ran it modally and got it back without a sign-in.
        QCOMPARE(harness.programEnds, 1);
        QTRY_VERIFY(start.isNull());
    }
};

// Q_OBJECT is used in a .cpp file, so the generated moc code has to be included after the class;
// without it the test does not link.
QTEST_MAIN(tst_frmLogin)
#include "tst_frmlogin.moc"
