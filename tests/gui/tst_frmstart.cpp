/*
 * Drives the start screen from loading to exit with simulated clicks against a scripted service.
 * Loading fetches a banner; the login button runs a version check that ends in a modal sign-in or
 * an error box; the other buttons open the account page or end the program. Tests of what follows
 * the load go through open, which clears the request log, while tests of the load itself bypass
 * it. AppState is shared by the successive windows of a test, so values set or kept there affect
 * later steps. The harness records boxes, modal dialogs, opened addresses and program ends.
 */
#include "GuiHarness.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "startup/Forms.h"
#include "startup/frmLogin.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "ui/Image.h"
#include "ui/Label.h"

#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace PublicFunc;

namespace {
// versionCheck takes its expected outcome from these two texts: the status in a row decides
// whether it looks for an error box or for a sign-in.
const QString Mismatch = QStringLiteral("软件版本与服务器版本不一致,请下载最新版软件!");
const QString Passed = QStringLiteral("软件版本检查通过,正在登陆...");
} // namespace

class tst_frmstart : public QObject {
    Q_OBJECT

    frmstart *open(GuiHarness &harness)
    {
        frmstart *window = startScreen();
        window->show();
        // Loading has already sent the banner request. Clearing the log lets the tests compare
        // paths() exactly with what their own clicks cause.
        harness.service.clearLog();
        return window;
    }

private slots:
    void initTestCase() { prepareGuiTests(); }

    void layout()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        frmstart *w = open(harness);

        QCOMPARE(w->windowTitle(), QStringLiteral("PravoloV1.0"));
        QCOMPARE(w->size(), QSize(553, 402));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));

        struct Expected {
            const char *name;
            QString caption;
            QRect rect;
        };
        const Expected buttons[] = {
            {"Cmdapply", QStringLiteral("申请帐号"), QRect(16, 200, 73, 33)},
            {"Cmdlogin", QStringLiteral("开始练习"), QRect(104, 200, 81, 33)},
            {"CmdCancel", QStringLiteral("退出练习"), QRect(208, 200, 73, 33)},
        };
        for (const Expected &e : buttons) {
            // The lookup goes by object name, so the names are checked along with the captions.
            // QVERIFY2 prints the name of a button that is missing, which the loop would otherwise
            // hide.
            auto *button = w->findChild<QPushButton *>(QLatin1String(e.name));
            QVERIFY2(button, e.name);
            QCOMPARE(button->text(), e.caption);
            QCOMPARE(button->geometry(), e.rect);
            // No button here is the default, in contrast to the sign-in dialog, where OK is.
            QVERIFY(!button->isDefault());
        }
        QCOMPARE(w->lbltitle->text(), QStringLiteral("系统当前状态:"));
        QCOMPARE(w->lbltitle->pos(), QPoint(24, 128));
        QCOMPARE(w->lblInfo->text(), QStringLiteral("系统已就绪"));
        QCOMPARE(w->lblInfo->pos(), QPoint(24, 152));
        for (ui::Label *label : {w->lbltitle, w->lblInfo}) {
            // Only membership is checked, so the font may list fallback families beside this one.
            QVERIFY(label->font().families().contains(QStringLiteral("宋体")));
            QCOMPARE(label->font().pointSizeF(), 10.5);
            QVERIFY(label->font().bold());
            QVERIFY(label->autoSize());
        }
        QCOMPARE(w->lbltitle->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(w->lblInfo->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        QCOMPARE(w->Image1->geometry(), QRect(16, 240, 266, 111));
        QCOMPARE(w->ImageAD->geometry(), QRect(317, 16, 223, 340));
        QCOMPARE(w->ImageAD->cursor().hotSpot(), QPoint(5, 0));

        // The exit button holds the focus, then the order runs login, apply.
        w->activateWindow();
        // The first check retries because activation can lag. Tab is then sent to the window
        // itself, which moves the focus on from whichever child holds it.
        QTRY_COMPARE(QApplication::focusWidget(), w->CmdCancel);
        QTest::keyClick(w, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->Cmdlogin);
        QTest::keyClick(w, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->Cmdapply);
    }

    void loadStep()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        // Wrong values go in first so that the load has to overwrite them; values that were right
        // already would prove nothing.
        AppState.DomainUrl = QStringLiteral("http://moved.example");
        AppState.AppTitle = QStringLiteral("other");

        // Called directly and not through open, because the request made during the load is what
        // the next check reads.
        startScreen();

        QCOMPARE(harness.service.paths(), QStringList{QStringLiteral("/testfr/getmainadconfig/N")});
        QCOMPARE(AppState.AppTitle, QStringLiteral("Pravolo"));
        QCOMPARE(AppState.DomainUrl, harness.service.base());
        QVERIFY(harness.boxes.isEmpty());
    }

    // The program's start shows the window at once; the service's banner fills in later.
    void theStartScreenIsShownBeforeTheServiceAnswers()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        // The picture's address is in this reply, so small.gif cannot be fetched while the reply
        // is on hold. That keeps the banner at its default size until release.
        harness.service.on(QStringLiteral("getmainadconfig"),
                           {"x<br>admainimageurl=" + harness.service.base().toUtf8() + "/media/small.gif",
                            200, 0, FakeService::Behaviour::Hold});
        bool shownWhileWaiting = false;
        QSize bannerWhileWaiting;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("getmainadconfig")))
                return;
            // Samples the window before releasing the reply. The other way round, the banner could
            // already have shrunk to 5 by 3 when its size is read.
            QTimer::singleShot(0, this, [&] {
                QPointer<frmstart> w = Forms::openStartScreen();
                shownWhileWaiting = w && w->isVisible();
                bannerWhileWaiting = w ? w->ImageAD->size() : QSize();
                harness.service.release();
            });
        });

        Forms::showStartScreen();

        // No retry here: the window must be up when showStartScreen returns. The banner request
        // may go out later, so the sampled flag is waited for.
        QVERIFY(Forms::openStartScreen()->isVisible());
        QTRY_VERIFY(shownWhileWaiting);
        QCOMPARE(bannerWhileWaiting, QSize(223, 340));
        QTRY_COMPARE(Forms::openStartScreen()->ImageAD->size(), QSize(5, 3));
    }

    void mainBanner_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("blank");
        QTest::newRow("no picture address keeps the default") << "x" << QSize(223, 340) << false;
        QTest::newRow("a smaller picture shrinks the banner")
            << "x<br>admainimageurl=SERVICE/media/small.gif" << QSize(5, 3) << false;
        QTest::newRow("a larger picture grows it")
            << "x<br>admainimageurl=SERVICE/media/large.gif" << QSize(300, 400) << false;
        // A failed picture is not the same as no address. Both keep the size of 223 by 340, but
        // without an address the built-in picture stays, while here the picture is null.
        QTest::newRow("a missing picture empties it")
            << "x<br>admainimageurl=SERVICE/media/none.gif" << QSize(223, 340) << true;
    }

    void mainBanner()
    {
        QFETCH(QString, reply);
        QFETCH(QSize, size);
        QFETCH(bool, blank);
        GuiHarness harness;
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        harness.service.on(QStringLiteral("/media/large.gif"), {testData("large.gif")});
        // The rows are built before the harness of a run exists and cannot know its address, so
        // they carry the word SERVICE. replace changes the fetched copy, not the row.
        harness.service.reply(QStringLiteral("getmainadconfig"),
                              reply.replace(QStringLiteral("SERVICE"), harness.service.base()));

        frmstart *w = startScreen();

        // startScreen returns with the banner step finished, so the size can be compared without a
        // retry.
        QCOMPARE(w->ImageAD->size(), size);
        QCOMPARE(w->ImageAD->picture().isNull(), blank);
        // A new size keeps the top left corner in place: the 300 by 400 picture grows to the right
        // and downwards from (317, 16).
        QCOMPARE(w->ImageAD->pos(), QPoint(317, 16));
    }

    // The target is text from the service, and handed to the desktop it could name a local file or
    // a program as well as a page. Only http and https targets are opened; a click on the other
    // rows does nothing.
    void bannerClickOpensOnlyWebTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http page") << "http://pravolo.example/news/1.html" << true;
        QTest::newRow("https page") << "https://pravolo.example/" << true;
        QTest::newRow("no target") << "" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("a program") << "C:\\Windows\\calc.exe" << false;
        QTest::newRow("another scheme") << "javascript:alert(1)" << false;
    }

    void bannerClickOpensOnlyWebTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, opened);
        GuiHarness harness;
        // The click target arrives with the banner settings during the load, so it has to be
        // scripted before open.
        harness.service.reply(QStringLiteral("getmainadconfig"),
                              QStringLiteral("x<br>admaintargeturl=") + target);
        frmstart *w = open(harness);

        QTest::mouseClick(w->ImageAD, Qt::LeftButton);

        QCOMPARE(harness.opened.size(), opened ? 1 : 0);
        // first() needs a list that is not empty, so the address is compared only in rows that
        // open one.
        if (opened)
            QCOMPARE(harness.opened.first(), QUrl(target));
    }

    void versionCheck_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("status");
        // Versions are compared as text after trimming: " 1.0 " matches, while 1.00 and 1 do not,
        // although they are equal as numbers.
        QTest::newRow("same version") << "x<br>nowversion=1.0" << Passed;
        QTest::newRow("spaces around the version") << "x<br>nowversion= 1.0 " << Passed;
        QTest::newRow("1.00 is another version") << "x<br>nowversion=1.00" << Mismatch;
        QTest::newRow("1 is another version") << "x<br>nowversion=1" << Mismatch;
        // A version kept from an earlier row would turn this row and the next into passes, so they
        // rely on each GuiHarness starting without one.
        QTest::newRow("no version in the reply") << "x<br>tid=3" << Mismatch;
        QTest::newRow("empty reply") << "" << Mismatch;
    }

    void versionCheck()
    {
        QFETCH(QString, reply);
        QFETCH(QString, status);
        GuiHarness harness;
        harness.replyEmptyBanner();
        // The reply comes late on purpose, so that the 30 ms timer below can read the interim
        // status while the click is still waiting.
        harness.service.on(QStringLiteral("checkversion"), {reply.toUtf8(), 200, 100});
        QPointer<frmstart> w = open(harness);
        QString statusWhileWaiting;
        QTimer::singleShot(30, w, [&] { statusWhileWaiting = w->lblInfo->text(); });
        QString statusAtSignIn;
        // Runs while the sign-in is open inside the click. The status is read here because closing
        // the dialog takes the start screen down with it.
        harness.onModal = [&](QWidget *dialog) {
            QVERIFY(qobject_cast<frmLogin *>(dialog));
            QVERIFY(dialog->isModal());
            statusAtSignIn = w->lblInfo->text();
            dialog->close();
        };

        QTest::mouseClick(w->Cmdlogin, Qt::LeftButton);

        QCOMPARE(statusWhileWaiting, QStringLiteral("正在联机检查软件版本,请稍等..."));
        QCOMPARE(harness.service.paths(), QStringList{QStringLiteral("/testfr/checkversion/N")});
        if (status == Mismatch) {
            QCOMPARE(w->lblInfo->text(), Mismatch);
            QCOMPARE(harness.modals, 0);
            // The same box answers a wrong version and a reply without any, which is why its text
            // speaks of an unavailable service as well as of a difference in versions.
            QCOMPARE(harness.boxes.size(), 1);
            QCOMPARE(harness.boxes.first().text,
                     QStringLiteral(
                         "服务器不可用或您现在运行的版本和服务器上的不一致，请从Velmarin下载新版软件!"));
            QCOMPARE(harness.boxes.first().icon, ui::Icon::Critical);
            QCOMPARE(harness.boxes.first().buttons, ui::Buttons::Ok);
            QCOMPARE(harness.boxes.first().title, QStringLiteral("Pravolo"));
            QVERIFY(w->isVisible());
        } else {
            // The sign-in opened with the passed status; closing it closes the start screen too.
            QCOMPARE(harness.modals, 1);
            QCOMPARE(statusAtSignIn, Passed);
            QVERIFY(harness.boxes.isEmpty());
            QCOMPARE(harness.programEnds, 1);
            QTRY_VERIFY(w.isNull());
        }
    }

    // The version outlives the start screen that fetched it: the first check stores 1.0, and the
    // second reply has no nowversion field to replace it. The same kind of reply fails in
    // versionCheck, where nothing was stored before.
    void aPassedVersionIsKept()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        QTest::mouseClick(open(harness)->Cmdlogin, Qt::LeftButton);
        QCOMPARE(harness.modals, 1);

        // A later start screen whose check gets no version passes on the kept one.
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>serverlive=1"));
        QTest::mouseClick(open(harness)->Cmdlogin, Qt::LeftButton);
        QCOMPARE(harness.modals, 2);
        QVERIFY(harness.boxes.isEmpty());
    }

    void aSecondPressWhileWaitingIsIgnored()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        // 2.0 is a mismatch, so every check that runs to its end shows a box. A second check would
        // therefore raise both the request count and the box count.
        harness.service.on(QStringLiteral("checkversion"), {"x<br>nowversion=2.0", 200, 200});
        frmstart *w = open(harness);
        QTimer::singleShot(50, w, [w] { QTest::mouseClick(w->Cmdlogin, Qt::LeftButton); });

        QTest::mouseClick(w->Cmdlogin, Qt::LeftButton);

        QCOMPARE(harness.service.paths().size(), 1);
        QCOMPARE(harness.boxes.size(), 1);
    }

    void aFailedRequestIsReported()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.on(QStringLiteral("checkversion"), {{}, 200, 0, FakeService::Behaviour::Reset});
        frmstart *w = open(harness);
        // The error text ends with details taken from AppState, so the 5 set here comes back as
        // "5--" at the end of the message.
        AppState.Tid = QStringLiteral("5");

        QTest::mouseClick(w->Cmdlogin, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), 1);
        // Code 2 goes with a connection that the service broke off. A connection that was never
        // made gives code 1, as in anUnreachableServiceAtLoadIsReported.
        QCOMPARE(harness.boxes.first().text,
                 QStringLiteral("错误代码：2\r\n错误信息：服务器中断了连接资源信息：5--"));
        QCOMPARE(harness.boxes.first().icon, ui::Icon::Critical);
        QVERIFY(w->isVisible());
        QVERIFY(w->Cmdlogin->isEnabled());
        // This ready text differs from the one a new window shows in layout, so it proves that the
        // failure path wrote the status and did not leave the checking text behind.
        QCOMPARE(w->lblInfo->text(), QStringLiteral("系统准备就绪"));
    }

    void anUnreachableServiceAtLoadIsReported()
    {
        GuiHarness harness;
        // Has to come before startScreen, which sends the banner request, and after the harness,
        // whose own service would otherwise be asked. Nothing is expected to listen on this port,
        // so the connection fails.
        PublicFunc::Requests::SetDefaultBaseAddress(QStringLiteral("http://127.0.0.1:1"));
        frmstart *w = startScreen();
        QCOMPARE(harness.boxes.size(), 1);
        QVERIFY(harness.boxes.first().text.startsWith(
            QStringLiteral("错误代码：1\r\n错误信息：无法连接到服务器")));
        // The failure is reported, but the load still yields a window with its banner at the
        // default size.
        QCOMPARE(w->ImageAD->size(), QSize(223, 340));
    }

    void closingWhileTheCheckWaits()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.on(QStringLiteral("checkversion"), {"x<br>nowversion=1.0", 200, 150});
        QPointer<frmstart> w = open(harness);
        // Closes the window while the click on Cmdlogin is still waiting inside it. The version in
        // the late reply matches, yet the click has to return without a box and with a single
        // program end.
        QTimer::singleShot(30, w, [w] { w->close(); });

        QTest::mouseClick(w->Cmdlogin, Qt::LeftButton);

        QCOMPARE(harness.programEnds, 1);
        QTRY_VERIFY(w.isNull());
        QVERIFY(harness.boxes.isEmpty());
    }

    void accountPage_data()
    {
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("the browser opens it") << true;
        QTest::newRow("nothing on the desktop opens it") << false;
    }

    void accountPage()
    {
        QFETCH(bool, browserOpens);
        GuiHarness harness;
        harness.browserOpens = browserOpens;
        harness.replyEmptyBanner();
        frmstart *w = open(harness);
        // Changed after the load, which had set DomainUrl to the service's address. The page below
        // is still expected under that address, so it must not be built from DomainUrl.
        AppState.DomainUrl = QStringLiteral("http://moved.example");

        QTest::mouseClick(w->Cmdapply, Qt::LeftButton);

        const QString address = harness.service.base() + QStringLiteral("/newspage/1/index.html");
        // The attempt is recorded in both rows; browserOpens only decides whether it succeeds.
        QCOMPARE(harness.opened, QList<QUrl>{QUrl(address)});
        QVERIFY(harness.service.paths().isEmpty());
        if (browserOpens) {
            QVERIFY(harness.boxes.isEmpty());
        } else {
            // The address, to be copied into a browser.
            QCOMPARE(harness.boxes.size(), 1);
            QVERIFY(harness.boxes[0].text.startsWith(QStringLiteral("无法打开浏览器")));
            // The newline in the comparison makes sure that the address has the last line to
            // itself, and selectable lets the user mark it.
            QVERIFY(harness.boxes[0].text.endsWith(u'\n' + address));
            QCOMPARE(harness.boxes[0].icon, ui::Icon::Critical);
            QVERIFY(harness.boxes[0].selectable);
        }
    }

    void exitEndsTheProgram()
    {
        GuiHarness harness;
        harness.replyEmptyBanner();
        QPointer<frmstart> w = open(harness);

        QTest::mouseClick(w->CmdCancel, Qt::LeftButton);

        // Deletion may be put off to the event loop, so the window can be gone already or just
        // hidden. Both pass here, and the last check waits for the deletion.
        QVERIFY(!w || !w->isVisible());
        QCOMPARE(harness.programEnds, 1);
        // The two negations cancel out: Forms must report no open start screen at this point, even
        // if the old window still waits to be deleted.
        QVERIFY(!!Forms::openStartScreen().isNull());
        QTRY_VERIFY(w.isNull());
    }
};

// QTEST_MAIN defines main, so these tests build into a program of their own, apart from the
// sign-in tests.
QTEST_MAIN(tst_frmstart)
#include "tst_frmstart.moc"
