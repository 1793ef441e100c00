// Every request the program makes, at every place it makes it, against the faults of a bad
// network and of a hostile service. Whatever happens, the program tells the user plainly,
// keeps its windows usable, loses nothing the user typed, and never crashes or hangs.

#include "dialogs/FrmComment.h"
#include "GuiHarness.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "media/PictureBox.h"
#include "practice/FrmTestMain.h"
#include "ServerProcess.h"
#include "service/AnswerOutbox.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "startup/Forms.h"
#include "startup/frmLogin.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/OptionButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace PublicFunc;

namespace {

using B = FakeService::Behaviour;

// The faults, each turning a good reply into a bad one. A refused connection is made by the
// reply before (or the address) pointing the request at a port where nothing listens.
enum class Fault {
    Refused,
    ClosedAtOnce,
    ResetMidBody,
    HeadersThenStall,
    Trickle,
    ErrorPage,
    Unavailable,
    Empty,
    NotUtf8,
    Huge,
    Endless,
    RedirectToItself,
    RedirectToFile,
};

const QList<std::pair<Fault, const char *>> Faults = {
    {Fault::Refused, "refused"},
    {Fault::ClosedAtOnce, "closed at once"},
    {Fault::ResetMidBody, "reset in the body"},
    {Fault::HeadersThenStall, "headers, then nothing"},
    {Fault::Trickle, "a byte at a time"},
    {Fault::ErrorPage, "500 with a page"},
    {Fault::Unavailable, "503 with the good reply"},
    {Fault::Empty, "200 with nothing"},
    {Fault::NotUtf8, "bytes that are no UTF-8"},
    {Fault::Huge, "20 MB"},
    {Fault::Endless, "a body without end"},
    {Fault::RedirectToItself, "redirected to itself"},
    {Fault::RedirectToFile, "redirected to a file"},
};

// Whether a fault leaves the request without a reply that the program may read: it must say so.
bool noReply(Fault fault) { return fault != Fault::Empty && fault != Fault::NotUtf8; }

// The status of a service that tells of its own fault; 0 for other faults.
int faultStatus(Fault fault)
{
    return fault == Fault::ErrorPage ? 500 : fault == Fault::Unavailable ? 503 : 0;
}

FakeService::Reply faulty(Fault fault, const QByteArray &good, const QString &path)
{
    switch (fault) {
    case Fault::ClosedAtOnce:
        return {good, 200, 0, B::CloseAtOnce};
    case Fault::ResetMidBody:
        return {good + QByteArray(4096, ' '), 200, 0, B::ResetMidBody};
    case Fault::HeadersThenStall:
        return {good, 200, 0, B::HeadersThenStall};
    case Fault::Trickle: {
        FakeService::Reply reply(good, 200, 0, B::Trickle);
        reply.trickleMs = 100;
        return reply;
    }
    case Fault::ErrorPage:
        return {"<html><body><h1>500</h1><br>Internal error<br></body></html>", 500};
    case Fault::Unavailable:
        return {good, 503}; // read as a reply, it would pass for one
    case Fault::Empty:
        return {QByteArray()};
    case Fault::NotUtf8:
        return {QByteArray("x<br>\xFF\xFE\xC0=\x80<br>tid=\xE9")};
    case Fault::Huge:
        return {QByteArray(20 * 1024 * 1024, 'x')};
    case Fault::Endless:
        return {{}, 200, 0, B::Endless};
    case Fault::RedirectToItself: {
        FakeService::Reply reply({}, 302);
        reply.location = path.toLatin1();
        return reply;
    }
    case Fault::RedirectToFile: {
        FakeService::Reply reply({}, 302);
        reply.location = "file:///etc/passwd";
        return reply;
    }
    case Fault::Refused:
        break;
    }
    return {good};
}

// The texts the program may show after a fault; any other box is a defect.
bool knownBox(const QString &text)
{
    static const QStringList known = {
        QStringLiteral("服务器不可用或您现在运行的版本和服务器上的不一致，请从Velmarin下载新版软件!"),
        QStringLiteral("无效的密码，请重试!"),
        QStringLiteral("没有权限提取试题,请检查!"),
        QStringLiteral("提示: 系统返回错误，没有相关试题显示！请更改左边的设置后重试!"),
        QStringLiteral("添加解析成功"),
        QStringLiteral("添加失败，服务器返回错误!"),
    };
    return text.startsWith(QStringLiteral("错误代码：")) || known.contains(text);
}

// A place where the program sends a request: its name (or media path), the good reply, and
// the request before it in the same action (empty for the first).
struct Site {
    QString request;
    QByteArray good;
    QString before;
};

} // namespace

class tst_Faults : public QObject {
    Q_OBJECT

    // Sets up the fault at the site; the other requests get their good replies. Gives the
    // address of a dead service when the first request of the action is to be refused: the
    // caller points the action there as it starts.
    static QString inject(GuiHarness &harness, const QList<Site> &sites, const Site &site, Fault fault)
    {
        for (const Site &other : sites)
            harness.service.on(other.request, {other.good});
        if (fault != Fault::Refused) {
            const QString path = site.request.startsWith(u'/')
                                     ? site.request
                                     : QStringLiteral("/testfr/") + site.request + u'/';
            harness.service.on(site.request, faulty(fault, site.good, path));
            return QString();
        }
        // The request before names a service where nothing listens.
        const QString dead = FakeService::deadBase();
        if (site.before.isEmpty())
            return dead;
        for (const Site &other : sites) {
            if (other.request == site.before)
                harness.service.on(other.request, {other.good + "<br>domainurl=" + dead.toLatin1()});
        }
        return QString();
    }

    static void checkBoxes(const GuiHarness &harness, Fault fault, bool mediaSite)
    {
        for (const ui::MessageBoxRequest &box : harness.boxes)
            QVERIFY2(knownBox(box.text), qPrintable(box.text));
        // A request without a reply is told, with its reason; a picture goes silently empty.
        if (noReply(fault) && !mediaSite) {
            const bool told = std::any_of(harness.boxes.begin(), harness.boxes.end(), [](const auto &box) {
                return box.text.startsWith(QStringLiteral("错误代码：")) && box.icon == ui::Icon::Critical;
            });
            QVERIFY(told);
        }
        // A fault the service tells of is told with its status, and as the service's fault.
        if (const int status = faultStatus(fault); status && !mediaSite) {
            const QString text =
                QStringLiteral("错误代码：%1\r\n错误信息：服务器出现故障，请稍后再试").arg(status);
            const bool told = std::any_of(harness.boxes.begin(), harness.boxes.end(),
                                          [&](const auto &box) { return box.text.startsWith(text); });
            QVERIFY2(told, qPrintable(harness.boxes.value(0).text));
        }
    }

    static void addRows(const QList<Site> &sites)
    {
        QTest::addColumn<int>("site");
        QTest::addColumn<int>("fault");
        for (int s = 0; s < sites.size(); ++s) {
            for (const auto &[fault, name] : Faults) {
                if (fault == Fault::Refused && sites[s].request.startsWith(u'/'))
                    continue; // media addresses come from the service; refused below
                QTest::addRow("%s, %s", qPrintable(sites[s].request), name) << s << int(fault);
            }
        }
    }

    static QList<Site> practiceSites()
    {
        return {
            {QStringLiteral("Gethistorytidlist"), "x<br>nottidlist=15<br>nottidtypelist=3", QString()},
            {QStringLiteral("GetRandTD"), "x<br>tid=734", QString()},
            {QStringLiteral("getconfigcomment"),
             "x<br>iscomment=0<br>commenttext=", QStringLiteral("GetRandTD")},
            {QStringLiteral("GetTD"),
             "x<br>picurl=media/p.gif<br>freeflag=0<br>tcountnum=1<br>t_no1=1<br>t_value_value1=Q<br>"
             "opta_value1=A. a<br>finalanswer1=A",
             QStringLiteral("getconfigcomment")},
            {QStringLiteral("/media/p.gif"), testData("small.gif"), QStringLiteral("GetTD")},
            {QStringLiteral("getopuserconfig"), "x<br>userscore=1", QStringLiteral("GetTD")},
            {QStringLiteral("getuserconfig"), "x<br>part2allownum=6<br>userscore=2",
             QStringLiteral("getopuserconfig")},
        };
    }

private slots:
    void initTestCase() { prepareGuiTests(); }

    // The start screen: its load step (banner settings and picture) and the version check.
    void startScreen_data()
    {
        addRows({{QStringLiteral("getmainadconfig"), "x", QString()},
                 {QStringLiteral("checkversion"), "x<br>nowversion=2.0", QString()}});
    }

    void startScreen()
    {
        QFETCH(int, site);
        QFETCH(int, fault);
        GuiHarness harness;
        SetRequestTimeoutMs(500);
        const QList<Site> sites = {{QStringLiteral("getmainadconfig"), "x", QString()},
                                   {QStringLiteral("checkversion"), "x<br>nowversion=2.0", QString()}};
        const QString dead = inject(harness, sites, sites[site], Fault(fault));
        if (site == 0 && !dead.isEmpty())
            Requests::SetDefaultBaseAddress(dead);

        QPointer<frmstart> w = ::startScreen();
        QVERIFY(w);
        w->show();
        if (site == 1) {
            if (!dead.isEmpty())
                AppState.DomainUrl = dead;
            QTest::mouseClick(w->Cmdlogin, Qt::LeftButton);
        }

        checkBoxes(harness, Fault(fault), false);
        QVERIFY(w && w->isVisible() && w->isEnabled() && w->Cmdlogin->isEnabled());
        QCOMPARE(w->ImageAD->size(), QSize(223, 340)); // the default banner stays
        // Usable: the version check goes to the service again.
        SetRequestTimeoutMs(5000);
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=2.0"));
        AppState.DomainUrl = harness.service.base();
        harness.boxes.clear();
        QTest::mouseClick(w->Cmdlogin, Qt::LeftButton);
        QVERIFY2(harness.boxes.size() == 1, qPrintable(harness.boxes.value(0).text));
        QCOMPARE(w->lblInfo->text(), QStringLiteral("软件版本与服务器版本不一致,请下载最新版软件!"));
    }

    // The sign-in dialog and its two settings requests.
    void signIn_data()
    {
        addRows({{QStringLiteral("checkuserlogin"), {}, {}},
                 {QStringLiteral("getuserconfig"), {}, QStringLiteral("checkuserlogin")},
                 {QStringLiteral("getadconfig"), {}, QStringLiteral("getuserconfig")}});
    }

    void signIn()
    {
        QFETCH(int, site);
        QFETCH(int, fault);
        GuiHarness harness;
        SetRequestTimeoutMs(500);
        harness.replyEmptyBanner();
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        const QList<Site> sites = {
            {QStringLiteral("checkuserlogin"), "x<br>allowuserlogin=1", QString()},
            {QStringLiteral("getuserconfig"), "x<br>part2allownum=3", QStringLiteral("checkuserlogin")},
            {QStringLiteral("getadconfig"), "x", QStringLiteral("getuserconfig")},
            {QStringLiteral("Gethistorytidlist"), "x", QString()}};
        const QString dead = inject(harness, sites, sites[site], Fault(fault));
        QPointer<frmstart> start = ::startScreen();
        start->show();
        bool stayed = false;
        bool keptWhatWasTyped = false;
        harness.onModal = [&](QWidget *dialog) {
            auto *d = qobject_cast<frmLogin *>(dialog);
            if (!dead.isEmpty())
                AppState.DomainUrl = dead;
            QTest::keyClicks(d->txtUserName, QStringLiteral("marie"));
            QTest::keyClicks(d->txtPassword, QStringLiteral("secret"));
            QTest::mouseClick(d->cmdOK, Qt::LeftButton);
            stayed = d->isVisible();
            keptWhatWasTyped = d->txtUserName->text() == u"marie" && d->txtPassword->text() == u"secret"
                               && d->isEnabled() && d->cmdOK->isEnabled();
        };

        QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);

        checkBoxes(harness, Fault(fault), false);
        if (stayed) {
            // The dialog stayed with what the user typed, to try again.
            QVERIFY(keptWhatWasTyped);
            QVERIFY(!Forms::practiceWindow());
        } else {
            // A reply that could be read came through: the practice window is open and usable.
            QVERIFY(!noReply(Fault(fault)));
            QPointer<QWidget> practice = Forms::practiceWindow();
            QVERIFY(practice && practice->isVisible() && practice->isEnabled());
            QTRY_VERIFY(start.isNull());
        }
    }

    // The practice window: its load step, a draw and the tree's click.
    void practiceWindow_data() { addRows(practiceSites()); }

    void practiceWindow()
    {
        QFETCH(int, site);
        QFETCH(int, fault);
        GuiHarness harness;
        SetRequestTimeoutMs(500);
        harness.replyEmptyBanner();
        AppState.AppTitle = QStringLiteral("Pravolo");
        AppState.DomainUrl = harness.service.base();
        AppState.Part2AllowNum = QStringLiteral("5");
        const QList<Site> sites = practiceSites();
        const QString dead = inject(harness, sites, sites[site], Fault(fault));
        QElapsedTimer clock;
        clock.start();

        if (site == 0 && !dead.isEmpty())
            AppState.DomainUrl = dead;
        QPointer<FrmTestMain> w = FrmTestMain::open();
        QVERIFY(w);
        if (site > 0) {
            if (!dead.isEmpty())
                AppState.DomainUrl = dead;
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
            QVERIFY(w);
            // The tree's click on the history question, the same requests again.
            if (QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_15"))) {
                QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                                  w->TreeView->visualItemRect(node).center());
            }
        }

        QVERIFY(w && w->isVisible() && w->isEnabled());
        QVERIFY2(clock.elapsed() < 15000, "an action waited past its time limits");
        checkBoxes(harness, Fault(fault), sites[site].request.startsWith(u'/'));
        if (sites[site].request.startsWith(u'/') && noReply(Fault(fault)))
            QVERIFY(w->PicShowImage->picture().isNull()); // a picture without a reply stays empty
        // Usable: with the service well again, a draw shows its question.
        SetRequestTimeoutMs(5000);
        for (const Site &good : sites)
            harness.service.on(good.request, {good.good});
        AppState.DomainUrl = harness.service.base();
        AppState.Part2AllowNum = QStringLiteral("5");
        harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("x<br>tid=736"));
        harness.boxes.clear();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        QVERIFY(w->TreeView->node(QStringLiteral("key_736")));
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩6题"));
    }

    // --- The answer reports ---

    // Whatever becomes of an answer's report, nothing is shown and practice goes on; the answer
    // waits in the journal and goes again after the pause, once, under its own id.
    void answerReport_data()
    {
        QTest::addColumn<int>("fault");
        for (const auto &[fault, name] : Faults)
            QTest::addRow("%s", name) << int(fault);
        QTest::addRow("a proxy's 404") << -1;
    }
    void answerReport()
    {
        QFETCH(int, fault);
        GuiHarness harness;
        SetRequestTimeoutMs(500);
        FrmTestMain *w = harness.openPracticeWindow();
        QVERIFY(w);
        QVERIFY(harness.showQuestion(w));
        auto *journal = w->findChild<Progress::Journal *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(journal);
        auto *outbox = AnswerOutbox::of(journal);
        const QString path = QStringLiteral("/testfr/writeanswer/734/1/A/1/marie/pw/N");
        const QByteArray kept = "x<br>writeanswer=1";
        if (fault < 0)
            harness.service.on(QStringLiteral("writeanswer"), {"<html>404 Not Found</html>", 404});
        else if (Fault(fault) == Fault::Refused)
            AppState.DomainUrl = FakeService::deadBase();
        else
            harness.service.on(QStringLiteral("writeanswer"), faulty(Fault(fault), kept, path));

        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QVERIFY(w->lblfinalcheck->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(outbox->outboxPaused(), 15000);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        QVERIFY(w->isVisible() && w->isEnabled());

        // The service well again: the pause over, the answer arrives once.
        AppState.DomainUrl = harness.service.base();
        harness.service.on(QStringLiteral("writeanswer"), {kept});
        const qsizetype before = harness.service.paths().count(path);
        const auto waiting = [&] {
            Progress::JournalStore store(journal->path());
            const QList<Progress::Answer> answers = store.answers().value_or(QList<Progress::Answer>{});
            return answers.size() != 1 || answers.first().delivery != Progress::Delivery::Sent;
        };
        QVERIFY(waiting());
        outbox->TimerOutbox_Timer();
        QTRY_VERIFY(!waiting());
        // A redirect to itself may still bring its last request after the client gave up on it
        // (seen under Wine): there, what counts is that the one sent after the pause arrived.
        if (fault >= 0 && Fault(fault) == Fault::RedirectToItself)
            QVERIFY(harness.service.paths().count(path) >= before + 1);
        else
            QCOMPARE(harness.service.paths().count(path), before + 1);
        QVERIFY(!outbox->outboxPaused());
        QVERIFY(harness.boxes.isEmpty());
    }

    // --- A draw that the service charged, whose reply was lost ---

    // A real service behind a network that loses its reply to a draw, after it charged it. After
    // the fault and one more press, every question charged is in the tree and was fetched, none
    // twice, and the counts on screen are the service's. A change of the rules before that press
    // makes it a new draw, and the lost one still reaches the tree.
    void aDrawWhoseReplyIsLost_data()
    {
        QTest::addColumn<int>("behaviour"); // played on the service's reply
        QTest::addColumn<int>("status");    // given instead of the service's (0: its own)
        QTest::addColumn<bool>("otherRules");
        const QList<std::tuple<const char *, B, int>> faults = {
            {"dropped after the request, every time", B::CloseAtOnce, 0},
            {"no reply in time", B::Stall, 0},
            {"500 after the charge", B::Answer, 500},
            {"half a reply", B::ResetMidBody, 0},
        };
        for (const auto &[name, behaviour, status] : faults) {
            QTest::addRow("%s", name) << int(behaviour) << status << false;
            QTest::addRow("%s, then other rules", name) << int(behaviour) << status << true;
        }
    }

    void aDrawWhoseReplyIsLost()
    {
        QFETCH(int, behaviour);
        QFETCH(int, status);
        QFETCH(bool, otherRules);
        if (!ServerProcess::ownServers())
            QSKIP("A Windows build starts no pravolo-server of its own to put behind the faults");
        ServerProcess server;
        QVERIFY(server.start());
        GuiHarness harness;
        harness.service.forwardTo(server.base());
        AppState.AppTitle = QStringLiteral("Pravolo");
        AppState.DomainUrl = harness.service.base();
        AppState.UserName = QStringLiteral("demo");
        AppState.Password = QStringLiteral("bonjour2024");
        const auto askService = [&](const QString &address) {
            QString direct = address;
            direct.replace(harness.service.base(), server.base());
            return GetHttpText(QStringLiteral("UTF-8"), direct);
        };
        FetchReply(Requests::getuserconfig(AppState.credentials())); // the counts, as at sign-in
        QPointer<FrmTestMain> w = FrmTestMain::open();
        QVERIFY(w);
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        const QString onScreen = AppState.Tid;
        QVERIFY(w->TreeView->node(QStringLiteral("key_") + onScreen));

        FakeService::Reply lost({}, status ? status : 200, 0, B(behaviour));
        if (status)
            lost.body = "<html><body><h1>500</h1>Internal error</body></html>";
        lost.forwarded = true;
        harness.service.on(QStringLiteral("GetRandTD"), lost);
        SetRequestTimeoutMs(B(behaviour) == B::Stall ? 1500 : 20000); // no real 30 s for the time-out
        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY(w);
        const QByteArray failed = harness.service.requestIds().value(0);
        QCOMPARE(failed.size(), 32);
        if (B(behaviour) == B::CloseAtOnce) { // Qt sends it again, which is lost as well
            QVERIFY(harness.service.names().count(QStringLiteral("GetRandTD")) >= 2);
            for (qsizetype i = 0; i < harness.service.paths().size(); ++i) {
                if (harness.service.names().at(i) == u"GetRandTD")
                    QCOMPARE(harness.service.requestIds().at(i), failed);
            }
        }
        QCOMPARE(harness.boxes.size(), 1);
        // The box names the draw that failed, not the question still on screen.
        QVERIFY2(harness.boxes.first().text.startsWith(QStringLiteral("错误代码：")),
                 qPrintable(harness.boxes.first().text));
        QVERIFY2(harness.boxes.first().text.endsWith(QStringLiteral("资源信息：")
                                                     + QString::fromLatin1(failed) + "--"),
                 qPrintable(harness.boxes.first().text));
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩?题")); // it may have been charged
        QCOMPARE(AppState.Tid, onScreen);

        // The network is well again; the student presses once more.
        SetRequestTimeoutMs(20000);
        FakeService::Reply relayed;
        relayed.forwarded = true;
        harness.service.on(QStringLiteral("GetRandTD"), relayed);
        if (otherRules)
            w->setDrawRules({1, 3, 0, 3}); // reading, where grammar was drawn
        harness.boxes.clear();
        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        const QByteArray again =
            harness.service.requestIds().value(harness.service.names().indexOf("GetRandTD"));
        QCOMPARE(again == failed, !otherRules);

        // What the service charged, by its own word.
        const QString kept = askService(Requests::Gethistorytidlist(AppState.credentials()));
        const QString counts = askService(Requests::getuserconfig(AppState.credentials()));
        QStringList charged = ReplyValue(kept, QStringLiteral("nottidlist")).value_or(QString()).split(u',');
        charged.removeAll(QString());
        int left = 0;
        for (int type = 1; type <= 3; ++type)
            left +=
                ReplyValue(counts, QStringLiteral("part%1allownum").arg(type)).value_or(QString()).toInt();
        QCOMPARE(charged.size(), 60 - left); // demo starts with 20 of each type
        QCOMPARE(charged.size(), otherRules ? 3 : 2);
        QStringList inTree;
        QTreeWidgetItem *root = w->TreeView->node(QStringLiteral("boot"));
        for (int i = 0; i < root->childCount(); ++i)
            inTree << ui::KeyedTree::keyOf(root->child(i)).mid(4);
        QCOMPARE(inTree, charged);
        // Each question charged reached the screen: the lost one too at the press under the same
        // rules (under other rules it waits in the tree, and the new one shows).
        QCOMPARE(onScreen, charged.at(0));
        QCOMPARE(AppState.Tid, charged.at(otherRules ? 2 : 1));
        const std::array<ui::Label *, 3> shown = {w->lbltype1, w->lbltype2, w->lbltype3};
        for (int type = 1; type <= 3; ++type) {
            const QString count =
                ReplyValue(counts, QStringLiteral("part%1allownum").arg(type)).value_or(QString());
            QCOMPARE(shown[type - 1]->text(), QStringLiteral("剩%1题").arg(count));
        }

        // That draw is over: the next press is a new one.
        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        const QByteArray next =
            harness.service.requestIds().value(harness.service.names().indexOf("GetRandTD"));
        QCOMPARE(next.size(), 32);
        QVERIFY(next != again);
    }

    // The explanation dialog: a failed save keeps the dialog and the text.
    void explanation_data()
    {
        QTest::addColumn<int>("fault");
        for (const auto &[fault, name] : Faults)
            QTest::newRow(name) << int(fault);
    }

    void explanation()
    {
        QFETCH(int, fault);
        GuiHarness harness;
        SetRequestTimeoutMs(500);
        harness.replyEmptyBanner();
        AppState.DomainUrl = harness.service.base();
        harness.service.reply(QStringLiteral("Gethistorytidlist"), QStringLiteral("x"));
        QPointer<FrmTestMain> w = FrmTestMain::open();
        QVERIFY(harness.showQuestion(w));
        const QList<Site> sites = {{QStringLiteral("writecomment"), "x<br>writecomment=1", QString()}};
        const QString dead = inject(harness, sites, sites[0], Fault(fault));
        if (!dead.isEmpty())
            AppState.DomainUrl = dead;
        bool keptText = true;
        harness.onModal = [&](QWidget *dialog) {
            auto *comment = qobject_cast<FrmComment *>(dialog);
            comment->TextComment->setPlainText(QStringLiteral("ma réponse"));
            QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
            if (comment->isVisible())
                keptText = comment->TextComment->toPlainText() == u"ma réponse" && comment->isEnabled();
        };

        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);

        QVERIFY(keptText);
        checkBoxes(harness, Fault(fault), false);
        QVERIFY(w && w->isVisible() && w->isEnabled());
    }

    // --- Closing a window while its action waits ---

    void closingDuringAWait_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("closed");
        QTest::newRow("start screen, its banner") << "getmainadconfig"
                                                  << "start screen";
        QTest::newRow("sign-in, the verdict") << "checkuserlogin"
                                              << "sign-in dialog";
        QTest::newRow("sign-in, the settings") << "getadconfig"
                                               << "sign-in dialog";
        QTest::newRow("practice window, its history") << "Gethistorytidlist"
                                                      << "practice window";
        QTest::newRow("practice window, a draw") << "GetTD"
                                                 << "practice window";
        QTest::newRow("explanation, the save") << "writecomment"
                                               << "explanation dialog";
    }

    void closingDuringAWait()
    {
        QFETCH(QString, held);
        QFETCH(QString, closed);
        GuiHarness harness;
        harness.replyEmptyBanner();
        harness.service.reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        harness.service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=1"));
        harness.service.reply(QStringLiteral("Gethistorytidlist"), QStringLiteral("x"));
        harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("x<br>tid=5"));
        harness.service.reply(QStringLiteral("writecomment"), QStringLiteral("x<br>writecomment=1"));
        harness.service.on(held, {"x<br>allowuserlogin=1<br>writecomment=1", 200, 0, B::Hold});
        AppState.Part2AllowNum = QStringLiteral("3");
        QPointer<QWidget> toClose;
        bool closedWhileWaiting = false;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (path.section(u'/', 2, 2) != held)
                return;
            QTimer::singleShot(0, this, [&] {
                toClose = closed == u"start screen"      ? static_cast<QWidget *>(Forms::openStartScreen())
                          : closed == u"practice window" ? Forms::practiceWindow().data()
                          : closed == u"sign-in dialog"  ? QApplication::activeModalWidget()
                                                         : QApplication::activeModalWidget();
                if (toClose) {
                    toClose->close();
                    closedWhileWaiting = true;
                }
                harness.service.release();
            });
        });

        if (closed == u"start screen") {
            Forms::showStartScreen();
            QTRY_VERIFY(closedWhileWaiting);
        } else if (closed == u"sign-in dialog") {
            QPointer<frmstart> start = ::startScreen();
            start->show();
            harness.onModal = [](QWidget *dialog) {
                auto *login = qobject_cast<frmLogin *>(dialog);
                QTest::keyClicks(login->txtUserName, QStringLiteral("marie"));
                QTest::mouseClick(login->cmdOK, Qt::LeftButton);
            };
            QTest::mouseClick(start->Cmdlogin, Qt::LeftButton);
            QVERIFY(!Forms::practiceWindow());
            QCOMPARE(harness.programEnds, 1); // as after cancelling the sign-in
        } else {
            AppState.DomainUrl = harness.service.base();
            QPointer<FrmTestMain> w = FrmTestMain::open();
            if (w && held != u"Gethistorytidlist") {
                if (held == u"writecomment") {
                    QVERIFY(harness.showQuestion(w));
                    harness.onModal = [](QWidget *dialog) {
                        auto *comment = qobject_cast<FrmComment *>(dialog);
                        comment->TextComment->setPlainText(QStringLiteral("une explication"));
                        QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
                    };
                    QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
                    QVERIFY(w && w->isVisible()); // the practice window goes on
                } else {
                    QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
                }
            }
        }

        QVERIFY(closedWhileWaiting);
        QTRY_VERIFY(toClose.isNull());
        for (const ui::MessageBoxRequest &box : harness.boxes)
            QVERIFY2(knownBox(box.text), qPrintable(box.text));
    }
};

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
