/*
 * Opens the practice window against a fake service, fake audio and scripted message box answers,
 * then compares widgets, requests, audio calls and boxes with fixed expectations. A test builds
 * its GuiHarness first, sets whatever AppState values and service replies the window reads while
 * opening, and only then opens it. Logs such as the audio calls are cleared just before the action
 * under test, so that they hold only what that action caused. Where something must happen during a
 * pending request, the reply is held, a zero timer acts inside the waiting event loop, and the
 * reply is then released. Functions ending in _data supply the rows for the test of the same name.
 */
#include "GuiHarness.h"
#include "media/Audio.h"
#include "media/PictureBox.h"
#include "practice/FrmTestMain.h"
#include "startup/Forms.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/OptionButton.h"
#include "ui/ScrollBar16.h"
#include "ui/TabStrip.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTime>
#include <QTimer>

using namespace PublicFunc;

namespace {

// A child node as the tree shows it: its text, its key and its image number.
struct Node {
    QString text;
    QString key;
    int image;
    // QCOMPARE on two lists of nodes needs this operator; with it, text, key and image must all
    // match.
    bool operator==(const Node &) const = default;
};

// Reads the children of the node keyed "boot" in tree order. The result is empty both when that
// node is absent and when it has no children, so a test that cares about the difference has to
// check the root itself.
QList<Node> questionNodes(const FrmTestMain *w)
{
    QList<Node> nodes;
    const QTreeWidgetItem *root = w->TreeView->node(QStringLiteral("boot"));
    if (!root)
        return nodes;
    // The position in this list gives the image number: listening is 1, grammar is 2 and reading
    // is 3.
    const QList<QIcon> images = {QIcon(QStringLiteral(":/pictures/tree-listening.png")),
                                 QIcon(QStringLiteral(":/pictures/tree-grammar.png")),
                                 QIcon(QStringLiteral(":/pictures/tree-reading.png"))};
    for (int i = 0; i < root->childCount(); ++i) {
        const QTreeWidgetItem *item = root->child(i);
        // QIcon has no equality operator, so the icon is identified by rendering it and each
        // candidate at 16 by 16 and comparing the pixels.
        const QImage shown = item->icon(0).pixmap(16, 16).toImage();
        // Stays 0 when no candidate matches, which differs from every image number expected in the
        // tests and so makes a wrong icon show up as a failed comparison.
        int image = 0;
        for (int k = 0; k < images.size(); ++k) {
            if (images[k].pixmap(16, 16).toImage() == shown)
                image = k + 1;
        }
        nodes.append({item->text(0), ui::KeyedTree::keyOf(item), image});
    }
    return nodes;
}

} // namespace

// Lets a list of nodes be a column of a test table, for addColumn and QFETCH. The macro has to
// stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(QList<Node>)

class tst_FrmTestMain : public QObject {
    Q_OBJECT

    // The practice window as an accepted sign-in opens it.
    FrmTestMain *open(GuiHarness &harness,
                      const QString &history = QStringLiteral("x<br>nottidlist=<br>nottidtypelist="))
    {
        // The default history names both lists but leaves them empty, so a test that doesn't pass
        // its own starts with no question nodes.
        return harness.openPracticeWindow(history);
    }

private slots:
    // Qt Test runs this slot once, before the first test function.
    void initTestCase() { prepareGuiTests(); }

    void layout()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);

        QCOMPARE(w->windowTitle(), QStringLiteral("练习测试"));
        QCOMPARE(w->size(), QSize(1018, 736));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        struct Placed {
            QWidget *widget;
            QRect rect;
        };
        // Each rectangle is relative to the widget's own parent, which is why several unrelated
        // controls share small coordinates such as 8, 8. Moving a control into another frame
        // changes its expected values even if it stays put on screen.
        const Placed placed[] = {
            {w->Frame7, QRect(8, 8, 161, 41)},          {w->FrameOpAudio, QRect(528, 8, 481, 41)},
            {w->Frame8, QRect(8, 56, 161, 113)},        {w->FrmMainFrame, QRect(176, 56, 833, 601)},
            {w->Frame3, QRect(8, 248, 161, 409)},       {w->TreeView, QRect(8, 16, 145, 385)},
            {w->CmdGetshiti, QRect(8, 10, 65, 25)},     {w->CmdReplay, QRect(120, 10, 49, 25)},
            {w->CmdStop, QRect(288, 10, 41, 25)},       {w->CmdSet, QRect(8, 16, 65, 25)},
            {w->CmdExit, QRect(80, 16, 65, 25)},        {w->PicMainbox, QRect(8, 288, 593, 281)},
            {w->VScroll, QRect(600, 288, 17, 281)},     {w->HScroll, QRect(8, 568, 593, 17)},
            {w->Txtcomment, QRect(624, 288, 201, 297)}, {w->CmdAddComment, QRect(648, 259, 145, 25)},
            {w->FrmMainArea, QRect(8, 8, 817, 249)},    {w->TabStripQ, QRect(8, 8, 801, 233)},
            {w->OptA, QRect(16, 80, 801, 27)},          {w->OptB, QRect(16, 112, 793, 27)},
            {w->Lbl_T_Value, QRect(40, 40, 625, 41)},
        };
        // The object name goes into the failure message, since the loop would otherwise not tell
        // which control is out of place.
        for (const Placed &p : placed)
            QVERIFY2(p.widget->geometry() == p.rect, qPrintable(p.widget->objectName()));

        QCOMPARE(w->Frame8->title(), QStringLiteral("用户信息"));
        QCOMPARE(w->Frame3->title(), QStringLiteral("当前练习题列表,单击显示"));
        QCOMPARE(w->CmdGetshiti->text(), QStringLiteral("抽练习题"));
        QCOMPARE(w->CmdSet->text(), QStringLiteral("抽题设置"));
        QCOMPARE(w->CmdExit->text(), QStringLiteral("退出"));
        QCOMPARE(w->CmdAddComment->text(), QStringLiteral("我来添加解析"));
        QCOMPARE(w->lblpara->text(), QStringLiteral("当前规则:初级->语法 [全部题库]"));
        QCOMPARE(w->lblpara->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(w->Label5->text(), QStringLiteral("抽题设置可改变抽题规则"));
        QCOMPARE(w->Label3->text(), QStringLiteral("marie"));
        QCOMPARE(w->lblscore->text(), QStringLiteral("0分"));
        QCOMPARE(w->lblscore->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        QCOMPARE(w->Label8->text(), QStringLiteral("听力:"));
        QCOMPARE(w->lbl_timeshow->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(w->lbl_timeshow->font().pointSizeF(), 10.5);
        QCOMPARE(w->lbl_TestPerTime->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w->lbl_TestPerTime->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(w->Label1->text(), QStringLiteral("Audio Options"));
        QCOMPARE(w->lbl_TInfo->text(), QStringLiteral("Info:N/A"));
        QCOMPARE(w->lbltigong->text(), QStringLiteral("提供商:"));
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("NO"));
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Question Title"));
        QCOMPARE(w->OptD->text(), QStringLiteral("D"));
        QCOMPARE(w->TabStripQ->count(), 2);
        QCOMPARE(w->TabStripQ->caption(1), QStringLiteral("Tab2"));
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("信息提示:回答错误"));
        QCOMPARE(w->TimerDate->interval(), 1000);
        QCOMPARE(w->TimerPerTest->interval(), 1000);
        // The clock runs from the moment the window opens, while the per-test countdown stays
        // stopped because no question has been fetched yet.
        QVERIFY(w->TimerDate->isActive());
        QVERIFY(!w->TimerPerTest->isActive());
        QCOMPARE(w->IMGFreeflag->geometry(), QRect(24, 8, 799, 234));
        // The picture has exactly the size of its control, 799 by 234, so it is shown without
        // scaling.
        QCOMPARE(w->IMGFreeflag->picture().size(), QSize(799, 234));
    }

    void focusOrder()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        const QList<QWidget *> order = {
            w->CmdSet,  w->TreeView,   w->CmdExit,    w->CmdGetshiti,        w->CmdReplay,
            w->CmdStop, w->CmdPause,   w->CmdResume,  w->CmdAddComment,      w->HScroll,
            w->VScroll, w->Txtcomment, w->PicMainbox, w->PicShowImage,       w->OptD,
            w->OptC,    w->OptB,       w->OptA,       w->TabStripQ->tabBar()};
        // The chain that Tab follows, among the controls that take the focus.
        QList<QWidget *> chain;
        // The focus chain is circular and also passes through widgets that aren't in the expected
        // list, such as containers. The walk starts at CmdSet, keeps only the listed controls and
        // stops when it is back at CmdSet, so a control that dropped out of the chain shows up as
        // a shorter list.
        QWidget *next = w->CmdSet;
        do {
            if (order.contains(next))
                chain << next;
            next = next->nextInFocusChain();
        } while (next != w->CmdSet);
        QCOMPARE(chain, order);

        // Focus arrives only after the window has been activated through the event loop, so this
        // first check retries. The checks after the key clicks can be immediate, because keyClick
        // delivers its events before it returns.
        QTRY_COMPARE(QApplication::focusWidget(), w->CmdSet);
        QTest::keyClick(w->CmdSet, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->TreeView);
        QTest::keyClick(w->TreeView, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->CmdExit);
    }

    void loadStep()
    {
        GuiHarness harness;
        // Set before the window opens, because the load step turns these counts into the captions
        // checked below.
        AppState.Part2AllowNum = QStringLiteral("7");
        AppState.Part3AllowNum = QStringLiteral("0");
        FrmTestMain *w = open(harness);

        // Opening makes exactly one request, for the history, with the user's name and password in
        // its path.
        QCOMPARE(harness.service.paths(),
                 QStringList{QStringLiteral("/testfr/Gethistorytidlist/marie/pw/N")});
        // These defaults are the ones the rule label spells out in the layout test: type 2 goes
        // with the grammar wording and bank 3 with the whole question bank.
        QCOMPARE(w->drawRules().level, 1);
        QCOMPARE(w->drawRules().type, 2);
        QCOMPARE(w->drawRules().bank, 3);
        QCOMPARE(w->drawRules().postgraduate, 0);
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩7题"));
        QCOMPARE(w->lbltype3->text(), QStringLiteral("剩0题"));
        // A count is placed between the two characters, so "7" gives 剩7题. Nothing is set here for
        // the first type, and its caption has no number.
        QCOMPARE(w->lbltype1->text(), QStringLiteral("剩题"));
        QVERIFY(w->FrmMainArea->isHidden());
        QVERIFY(w->IMGFreeflag->isVisible());
        QVERIFY(!w->FrameOpAudio->isEnabled());
        QVERIFY(!w->CmdReplay->isEnabled());
        QVERIFY(w->lblfinalcheck->isHidden());
        QVERIFY(w->VScroll->isHidden() && w->HScroll->isHidden());
        QCOMPARE(QTime::fromString(w->lbl_timeshow->text(), QStringLiteral("HH:mm:ss")).isValid(), true);
        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(w->TreeView->nodeCount(), 0);
    }

    // The window is on screen at once; its history fills in, and no question can be fetched
    // until it has.
    void theWindowIsShownBeforeItsHistory()
    {
        GuiHarness harness;
        // This test calls FrmTestMain::open directly instead of the helper, so it has to point the
        // program at the fake service itself.
        AppState.DomainUrl = harness.service.base();
        // The held reply keeps the window in its waiting state until release is called, which
        // gives the test time to look at it.
        harness.service.on(QStringLiteral("Gethistorytidlist"),
                           {"x<br>nottidlist=5<br>nottidtypelist=2", 200, 0, FakeService::Behaviour::Hold});
        AppState.Part2AllowNum = QStringLiteral("3");
        bool shownWhileWaiting = false;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("Gethistorytidlist")))
                return;
            // The zero timer runs only once control is back in the event loop, after the service
            // has finished handling this request. Acting directly in the signal would come too
            // early, before the reply is there to be released.
            QTimer::singleShot(0, this, [&] {
                auto *w = qobject_cast<FrmTestMain *>(Forms::practiceWindow());
                shownWhileWaiting = w && w->isVisible() && w->lbltype2->text() == u"剩3题";
                // This click comes while the history is still pending and must not start a fetch.
                // The list of request names below proves it, since it holds the history request
                // alone.
                QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
                harness.service.release();
            });
        });

        // Doesn't return until the history has arrived, so the timer callback above runs inside
        // this call and the local variables it refers to are still alive.
        QPointer<FrmTestMain> w = FrmTestMain::open();

        QVERIFY(shownWhileWaiting);
        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("Gethistorytidlist")});
        QVERIFY(w->TreeView->node(QStringLiteral("key_5")));
    }

    void history_data()
    {
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QString>("types");
        QTest::addColumn<bool>("root");
        QTest::addColumn<QList<Node>>("nodes");
        QTest::newRow("empty history, no root") << ""
                                                << "" << false << QList<Node>{};
        // Ids and types are paired by position, and a skipped id still uses up its type: 15 is
        // third and takes type 3, not 2. The visible number counts the nodes added, so 15 becomes
        // ID:2.
        QTest::newRow("an id of 0 is skipped")
            << "12,0,15"
            << "1,2,3" << true << QList<Node>{{"ID:1", "key_12", 1}, {"ID:2", "key_15", 3}};
        // A type without an image of its own, here 5, still creates the root, but the id gets no
        // node.
        QTest::newRow("a type 5 adds the root only") << "12"
                                                     << "5" << true << QList<Node>{};
        // 15 has no type at its position and is left out, while 12 keeps type 2.
        QTest::newRow("fewer types than ids") << "12,15"
                                              << "2" << true << QList<Node>{{"ID:1", "key_12", 2}};
        // The second 12 adds nothing and doesn't use up a number, so 9 becomes ID:2.
        QTest::newRow("an id named twice keeps its first node")
            << "12,12,9"
            << "1,1,2" << true << QList<Node>{{"ID:1", "key_12", 1}, {"ID:2", "key_9", 2}};
        // The gap between the commas counts as a position: 8 is third and takes type 3, yet it is
        // the second node and is shown as ID:2.
        QTest::newRow("an empty id is skipped")
            << "7,,8"
            << "2,2,3" << true << QList<Node>{{"ID:1", "key_7", 2}, {"ID:2", "key_8", 3}};
    }

    void history()
    {
        QFETCH(QString, ids);
        QFETCH(QString, types);
        QFETCH(bool, root);
        QFETCH(QList<Node>, nodes);
        GuiHarness harness;
        FrmTestMain *w =
            open(harness, QStringLiteral("x<br>nottidlist=%1<br>nottidtypelist=%2").arg(ids, types));

        // Checked separately because questionNodes returns an empty list with or without a root.
        QCOMPARE(w->TreeView->node(QStringLiteral("boot")) != nullptr, root);
        if (root) {
            QCOMPARE(w->TreeView->topLevelItemCount(), 1);
            QCOMPARE(w->TreeView->node(QStringLiteral("boot"))->text(0), QStringLiteral("试题列表"));
            QVERIFY(w->TreeView->node(QStringLiteral("boot"))->isExpanded());
        }
        QCOMPARE(questionNodes(w), nodes);
        QVERIFY(harness.boxes.isEmpty());
    }

    void setNodeDataNumbersByPosition()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // Type 0 creates the root without a question node, so the numbering below still starts at
        // ID:1.
        w->SetNodeData(QStringLiteral("1"), QStringLiteral("0"));
        QVERIFY(w->TreeView->node(QStringLiteral("boot")));
        w->SetNodeData(QStringLiteral("734"), QStringLiteral("1"));
        w->SetNodeData(QStringLiteral("12"), QStringLiteral("2"));
        w->SetNodeData(QStringLiteral("9051"), QStringLiteral("3"));
        // The id is kept as text: the leading zero of 0815 survives in the key.
        w->SetNodeData(QStringLiteral("0815"), QStringLiteral("2"));
        // An empty type adds no node, so 44 doesn't appear in the expected list.
        w->SetNodeData(QStringLiteral("44"), QString());
        QCOMPARE(questionNodes(w), (QList<Node>{{"ID:1", "key_734", 1},
                                                {"ID:2", "key_12", 2},
                                                {"ID:3", "key_9051", 3},
                                                {"ID:4", "key_0815", 2}}));
        // Adding nodes must not move the selection to a question; at most the root is current.
        QVERIFY(!w->TreeView->currentItem() || w->TreeView->currentItem() == w->TreeView->node("boot"));
    }

    void theClockTicks()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // A placeholder that isn't a time replaces the caption first, so a valid time afterwards
        // shows that the clock was written again.
        w->lbl_timeshow->setCaption(QStringLiteral("--"));
        w->TimerDate_Timer();
        const QTime shown = QTime::fromString(w->lbl_timeshow->text(), QStringLiteral("HH:mm:ss"));
        QVERIFY(shown.isValid());
        // Two seconds of tolerance cover the time that passes between the tick and this
        // comparison.
        QVERIFY(qAbs(shown.secsTo(QTime::currentTime())) <= 2);
    }

    void exitAnsweredNo()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> w = open(harness);
        harness.audio.calls.clear();
        // Answers are queued before the click, because the question box is answered while the
        // click is still being handled.
        harness.answers << ui::Answer::No;

        QTest::mouseClick(w->CmdExit, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("您确定要退出练习界面吗?"));
        QCOMPARE(harness.boxes.first().icon, ui::Icon::None);
        QCOMPARE(harness.boxes.first().buttons, ui::Buttons::YesNo);
        QCOMPARE(harness.boxes.first().title, QStringLiteral("Pravolo"));
        QVERIFY(w && w->isVisible());
        QVERIFY(harness.audio.calls.isEmpty());
        // Declining leaves the program as it was, so no start screen has been created either.
        QVERIFY(!!Forms::openStartScreen().isNull());
    }

    void leavingBringsTheStartScreenBack_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("exit answered Yes") << false;
        QTest::newRow("close box") << true;
    }

    void leavingBringsTheStartScreenBack()
    {
        QFETCH(bool, closeBox);
        GuiHarness harness;
        QPointer<FrmTestMain> w = open(harness);
        // The service address is changed on purpose. The start screen's load step has to put the
        // original one back, which shows in the request reaching the fake service and in the
        // comparison of DomainUrl below.
        AppState.DomainUrl = QStringLiteral("http://moved.example");
        harness.service.clearLog();
        harness.audio.calls.clear();
        harness.answers << ui::Answer::Yes;

        if (closeBox)
            w->close();
        else
            QTest::mouseClick(w->CmdExit, Qt::LeftButton);

        // The window is destroyed through the event loop some time after the click or close, so
        // the guarded pointer is polled until it becomes null.
        QTRY_VERIFY(w.isNull());
        QVERIFY(!Forms::openStartScreen().isNull());
        frmstart *start = startScreen();
        QVERIFY(start->isVisible());
        QCOMPARE(start->lblInfo->text(), QStringLiteral("系统准备就绪"));
        QVERIFY(start->Cmdlogin->isEnabled());
        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("getmainadconfig")});
        QCOMPARE(AppState.DomainUrl, harness.service.base());
        // Leaving closes the audio exactly once, by either way out.
        QCOMPARE(harness.audio.calls, QStringList{QStringLiteral("close")});
        QCOMPARE(harness.programEnds, 0);
        QVERIFY(!Forms::practiceWindow());
    }

    // Exit answered Yes re-creates the start screen, whose load step waits for its banner.
    // Meanwhile the user closes the practice window by its close box, which shows the start
    // screen still loading, and ends the program there: neither window is touched again.
    void closingEverythingWhileTheStartScreenLoads()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> w = open(harness);
        harness.service.on(QStringLiteral("getmainadconfig"),
                           {"x<br>admainimageurl=" + harness.service.base().toUtf8() + "/media/large.gif",
                            200, 0, FakeService::Behaviour::Hold});
        // The picture is available, so its absence from the request names at the end means that
        // the start screen, once gone, didn't go on to fetch it.
        harness.service.on(QStringLiteral("/media/large.gif"), {testData("large.gif")});
        harness.service.clearLog();
        harness.answers << ui::Answer::Yes;
        bool startScreenShownWhileLoading = false;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.startsWith(QLatin1String("/testfr/getmainadconfig/")))
                return;
            // Runs inside the wait for the held reply, after the service has registered it. The
            // order matters: the practice window is closed, the start screen is cancelled, and
            // only then is the reply released to the load step that is still waiting.
            QTimer::singleShot(0, this, [&] {
                w->close();
                QPointer<frmstart> start = Forms::openStartScreen();
                startScreenShownWhileLoading = start && start->isVisible();
                if (start)
                    QTest::mouseClick(start->CmdCancel, Qt::LeftButton);
                // Exactly one reply was being held. Without this release the click on CmdExit
                // below would go on waiting.
                QCOMPARE(harness.service.release(), 1);
            });
        });

        QTest::mouseClick(w->CmdExit, Qt::LeftButton);

        QVERIFY(startScreenShownWhileLoading);
        QCOMPARE(harness.programEnds, 1);
        QTRY_VERIFY(w.isNull());
        QVERIFY(Forms::openStartScreen().isNull());
        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("getmainadconfig")});
        // The exit question is the only box; neither the close box nor the cancel button adds
        // another.
        QCOMPARE(harness.boxes.size(), 1);
    }

    void thePictureBoxBorderShows()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // The image is larger than the 593 by 281 picture box in both directions, so red would
        // reach the edges if the inner picture covered the border.
        QImage red(1000, 600, QImage::Format_RGB32);
        red.fill(Qt::red);
        w->PicShowImage->setPicture(QPixmap::fromImage(red));
        w->SetupScrollBars(2);

        const QImage shown = w->PicMainbox->grab().toImage();
        const int border = w->PicMainbox->frameWidth();
        QVERIFY(border > 0);
        // Samples two opposite corners and the middle of the top and left edges. None may be red,
        // while the first pixels inside the border at both corners, checked afterwards, must be.
        for (const QPoint corner : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1),
                                    QPoint(shown.width() / 2, 0), QPoint(0, shown.height() / 2)})
            QVERIFY2(shown.pixelColor(corner) != QColor(Qt::red),
                     qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
        QCOMPARE(shown.pixelColor(border, border), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(shown.width() - 1 - border, shown.height() - 1 - border), QColor(Qt::red));
    }

    void aFreshWindowStartsFromTheDefaults()
    {
        GuiHarness harness;
        QPointer<FrmTestMain> first = open(harness);
        // Type, score and tree are all changed away from their defaults, so anything the second
        // window inherited would show up below.
        first->setDrawRules({.type = 3});
        first->lblscore->setCaption(QStringLiteral("12分"));
        first->SetNodeData(QStringLiteral("5"), QStringLiteral("1"));
        harness.answers << ui::Answer::Yes;
        QTest::mouseClick(first->CmdExit, Qt::LeftButton);
        // The first window has to be gone before the next one is opened, otherwise the second open
        // could meet the old one.
        QTRY_VERIFY(first.isNull());

        FrmTestMain *second = open(harness);
        QCOMPARE(second->drawRules().type, 2);
        QCOMPARE(second->lblscore->text(), QStringLiteral("0分"));
        QCOMPARE(second->lblpara->text(), QStringLiteral("当前规则:初级->语法 [全部题库]"));
        QCOMPARE(second->TreeView->nodeCount(), 0);
    }

    void scrollBarsFitThePicture_data()
    {
        QTest::addColumn<int>("extraWidth");
        QTest::addColumn<int>("extraHeight");
        QTest::addColumn<int>("hMax");
        QTest::addColumn<int>("vMax");
        QTest::newRow("as large as the box") << 0 << 0 << 0 << 0;
        QTest::newRow("one twip taller") << 0 << 1 << 0 << 1;
        QTest::newRow("1000 twips taller") << 0 << 1000 << 0 << 1000;
        QTest::newRow("wider and taller") << 300 << 45 << 300 << 45;
        // A picture smaller than the box gives a negative maximum, which is kept as it is; the bar
        // is then hidden and disabled.
        QTest::newRow("smaller") << -1500 << -600 << -1500 << -600;
        // The maximum is limited to 16 bits: 40000 becomes 32767 and -40000 becomes -32768.
        QTest::newRow("beyond the 16-bit range") << 40000 << -40000 << 32767 << -32768;
    }

    void scrollBarsFitThePicture()
    {
        QFETCH(int, extraWidth);
        QFETCH(int, extraHeight);
        QFETCH(int, hMax);
        QFETCH(int, vMax);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // Sizes are in twips, 15 to a pixel. The box of 593 by 281 pixels is 8895 by 4215 twips,
        // so the extra amounts are exactly what the bars have to cover.
        w->PicShowImage->setTwipsGeometry(0, 0, 8895 + extraWidth, 4215 + extraHeight);

        w->SetupScrollBars(2);

        QCOMPARE(w->HScroll->max(), hMax);
        QCOMPARE(w->VScroll->max(), vMax);
        QCOMPARE(w->HScroll->min(), 0);
        QCOMPARE(w->HScroll->isVisible(), hMax > 0);
        QCOMPARE(w->HScroll->isEnabled(), hMax > 0);
        QCOMPARE(w->VScroll->isVisible(), vMax > 0);
        QCOMPARE(w->VScroll->isEnabled(), vMax > 0);
        QCOMPARE(w->VScroll->singleStep(), 64);
        QCOMPARE(w->VScroll->pageStep(), 128);
    }

    void modeOnePutsThePictureBack()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // Starts from a picture that is both shifted and too large, so that position and size each
        // have to be restored to those of the box.
        w->PicShowImage->setTwipsGeometry(-300, -600, 20000, 9000);
        w->SetupScrollBars(1);
        QCOMPARE(w->PicShowImage->left(), 0);
        QCOMPARE(w->PicShowImage->top(), 0);
        QCOMPARE(w->PicShowImage->twipsWidth(), 8895);
        QCOMPARE(w->PicShowImage->twipsHeight(), 4215);
        QVERIFY(w->VScroll->isHidden() && w->HScroll->isHidden());
    }

    void thePictureMovesWithTheBars()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // At 15 twips a pixel, 700 by 400 becomes 10500 by 6000. The vertical bar then has to
        // cover 6000 - 4215 = 1785.
        w->PicShowImage->setPicture(QPixmap::fromImage(QImage(700, 400, QImage::Format_RGB32)));
        QCOMPARE(w->PicShowImage->twipsWidth(), 10500);
        w->SetupScrollBars(2);
        QCOMPARE(w->VScroll->max(), 6000 - 4215);

        // The picture moves against the bar by the same number of twips: one small step of 64
        // gives -64, and a page of 128 on top of it gives -192.
        w->VScroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(w->PicShowImage->top(), -64);
        w->VScroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(w->PicShowImage->top(), -192);
        w->HScroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(w->PicShowImage->left(), -128);
        w->VScroll->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(w->PicShowImage->top(), -(6000 - 4215));

        // From the keyboard.
        w->VScroll->setFocus();
        // Key_Up lowers the bar by one small step, so the picture goes from -1785 to -1721.
        QTest::keyClick(w->VScroll, Qt::Key_Up);
        QCOMPARE(w->PicShowImage->top(), -(6000 - 4215) + 64);

        // Dragging the thumb moves nothing until it is let go.
        const int before = w->PicShowImage->top();
        w->VScroll->setSliderDown(true);
        w->VScroll->setSliderPosition(500);
        QCOMPARE(w->PicShowImage->top(), before);
        // Letting go commits the position set during the drag, and only now does the picture jump
        // to -500.
        w->VScroll->setSliderDown(false);
        QCOMPARE(w->PicShowImage->top(), -500);
    }

    void audioPanelButtons()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // The panel is disabled when the window opens, and Qt doesn't deliver clicks to the
        // children of a disabled widget.
        w->FrameOpAudio->setEnabled(true);
        AppState.CountdownTime = TimeValue(50);
        harness.audio.calls.clear();

        QTest::mouseClick(w->CmdPause, Qt::LeftButton);
        QTest::mouseClick(w->CmdResume, Qt::LeftButton);
        QTest::mouseClick(w->CmdStop, Qt::LeftButton);
        QTest::mouseClick(w->CmdResume, Qt::LeftButton);

        // Stop closes the clip, and a later Resume still sends its command. None of the buttons
        // changes the remaining time.
        QCOMPARE(harness.audio.calls, (QStringList{"pause", "resume", "close", "resume"}));
        QCOMPARE(AppState.CountdownTime, TimeValue(50));
    }

    void replay_data()
    {
        QTest::addColumn<QString>("mp3Url");
        QTest::addColumn<QString>("played");
        QTest::newRow("no clip") << ""
                                 << "";
        QTest::newRow("relative") << "media/audio/q1.mp3"
                                  << "BASE/media/audio/q1.mp3";
        QTest::newRow("http") << "BASE/media/audio/q1.mp3"
                              << "BASE/media/audio/q1.mp3";
        QTest::newRow("capitals are relative") << "HTTP://X/q1.mp3"
                                               << "BASE/HTTP://X/q1.mp3";
    }

    void replay()
    {
        QFETCH(QString, mp3Url);
        QFETCH(QString, played);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // Replay plays the clip of the question on screen, from what came: nothing is fetched again.
        const QString base = harness.service.base();
        // BASE stands for the address of the fake service, which isn't known until the harness
        // runs, so it is filled in here and again in the expected calls.
        harness.service.reply(QStringLiteral("GetTD"),
                              QStringLiteral("x<br>mp3url=") + QString(mp3Url).replace("BASE", base));
        if (!played.isEmpty())
            harness.service.on(QString(played).remove("BASE"), {testData("short.mp3")});
        QVERIFY(w->Get_ExamInfo(QStringLiteral("1")));
        // Loading the question plays the clip by itself. Waiting for that first playback keeps its
        // calls out of the log that is cleared below.
        if (!played.isEmpty())
            QTRY_VERIFY(harness.audio.calls.contains(QStringLiteral("play")));
        harness.service.clearLog();
        w->FrameOpAudio->setEnabled(true);
        AppState.Mp3Url.clear(); // as any later reply leaves it
        AppState.CountdownTime = TimeValue(40);
        // A value that playback would overwrite: it stays 9 without a clip, while a length of
        // 20000 turns it into 26, which is 20 seconds plus 6.
        AppState.AudioSeconds = 9;
        harness.audio.calls.clear();
        harness.audio.length = 20000;

        QTest::mouseClick(w->CmdReplay, Qt::LeftButton);

        const QStringList expected =
            played.isEmpty()
                ? QStringList()
                : QStringList{"close", "close", "open " + played.replace("BASE", harness.service.base()),
                              "play", "length"};
        QCOMPARE(harness.audio.calls, expected);
        QVERIFY(harness.service.paths().isEmpty());
        QCOMPARE(AppState.CountdownTime, TimeValue(40));
        QCOMPARE(AppState.AudioSeconds, played.isEmpty() ? 9 : 26);
    }

    void countdown_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("ticks");
        // The tick subtracts a second before it writes the label, so 131 seconds first shows as
        // 00:02:10, which is 130.
        QTest::newRow("a clip of 125.4 s") << 131 << QStringList{"00:02:10", "00:02:09", "00:02:08"};
        // At zero the countdown stays at zero instead of going negative.
        QTest::newRow("the last seconds") << 2 << QStringList{"00:00:01", "00:00:00", "00:00:00"};
        QTest::newRow("no time") << 0 << QStringList{"00:00:00", "00:00:00"};
        QTest::newRow("past an hour") << 3725 << QStringList{"01:02:04"};
    }

    void countdown()
    {
        QFETCH(int, seconds);
        QFETCH(QStringList, ticks);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        AppState.CountdownTime = SecondsToTime(seconds);
        for (const QString &tick : ticks) {
            w->TimerPerTest_Timer();
            QCOMPARE(w->lbl_TestPerTime->text(), tick);
        }
    }

    void banners_data()
    {
        QTest::addColumn<QString>("ad1");
        QTest::addColumn<QString>("ad2");
        QTest::addColumn<QSize>("size1");
        QTest::addColumn<QSize>("size2");
        QTest::addColumn<bool>("blank2");
        QTest::newRow("defaults") << ""
                                  << "" << QSize(195, 59) << QSize(787, 59) << false;
        QTest::newRow("pictures from the service")
            << "SERVICE/media/small.gif"
            << "SERVICE/media/large.gif" << QSize(7, 5) << QSize(302, 402) << false;
        // A picture that can't be fetched leaves the banner empty but at its default size, unlike
        // an empty address, which keeps the default picture.
        QTest::newRow("a missing picture empties the banner")
            << ""
            << "SERVICE/media/none.gif" << QSize(195, 59) << QSize(787, 59) << true;
    }

    void banners()
    {
        QFETCH(QString, ad1);
        QFETCH(QString, ad2);
        QFETCH(QSize, size1);
        QFETCH(QSize, size2);
        QFETCH(bool, blank2);
        GuiHarness harness;
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        harness.service.on(QStringLiteral("/media/large.gif"), {testData("large.gif")});
        // An empty address passes through the replacement unchanged and selects the default
        // banner. Both addresses are set before the window opens, since it loads the banners while
        // opening.
        AppState.Ad1ImageUrl = ad1.replace(QStringLiteral("SERVICE"), harness.service.base());
        AppState.Ad2ImageUrl = ad2.replace(QStringLiteral("SERVICE"), harness.service.base());

        FrmTestMain *w = open(harness);

        QCOMPARE(w->ImageAD1->size(), size1);
        QCOMPARE(w->ImageAD2->size(), size2);
        QCOMPARE(w->ImageAD2->picture().isNull(), blank2);
        QCOMPARE(w->ImageAD1->pos(), QPoint(8, 664));
        QCOMPARE(w->ImageAD2->pos(), QPoint(216, 664));
        // The frame is part of the sizes compared above: the 7 by 5 banner leaves 5 by 3 for its
        // picture.
        QCOMPARE(w->ImageAD1->frameWidth(), 1);
        QCOMPARE(w->ImageAD2->cursor().shape(), Qt::BitmapCursor);
    }

    void bannerClicks()
    {
        GuiHarness harness;
        AppState.Ad1TargetUrl = QStringLiteral("http://pravolo.example/tips.html");
        AppState.Ad2TargetUrl = QString();
        FrmTestMain *w = open(harness);
        // With no target set, a click on the banner opens nothing.
        QTest::mouseClick(w->ImageAD2, Qt::LeftButton);
        QVERIFY(harness.opened.isEmpty());
        QTest::mouseClick(w->ImageAD1, Qt::LeftButton);
        QCOMPARE(harness.opened, QList<QUrl>{QUrl(QStringLiteral("http://pravolo.example/tips.html"))});
        // A file address isn't opened, so the list still holds only the web page from the first
        // banner.
        AppState.Ad2TargetUrl = QStringLiteral("file:///etc/passwd");
        QTest::mouseClick(w->ImageAD2, Qt::LeftButton);
        QCOMPARE(harness.opened.size(), 1);
    }

    void aFailedHistoryRequestIsReported()
    {
        GuiHarness harness;
        // The connection is reset instead of answered, so the history request fails without any
        // reply to parse.
        harness.service.on(QStringLiteral("Gethistorytidlist"), {{}, 200, 0, FakeService::Behaviour::Reset});
        AppState.DomainUrl = harness.service.base();
        FrmTestMain *w = FrmTestMain::open();
        QCOMPARE(harness.boxes.size(), 1);
        QVERIFY(harness.boxes.first().text.startsWith(QStringLiteral("错误代码：2")));
        QCOMPARE(w->TreeView->nodeCount(), 0);
        // The failure costs only the history: the user gets one message, and the window stays open
        // with an empty tree.
        QVERIFY(w->isVisible());
    }
};

// Supplies a main function that creates the QApplication and runs the slots. The moc file has to
// be included here because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_FrmTestMain)
#include "tst_frmtestmain.moc"
