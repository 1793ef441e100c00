/*
 * Works the practice window's two modal dialogs, the one for the drawing rules and the one for
 * adding an explanation, through the buttons that open them. A modal dialog holds up the click
 * that opened it, so what a test does inside runs in harness.onModal, which has to be set before
 * the click; the results are compared after the click returns. The rules are read back from the
 * window and its line of text. An explanation is followed through the requests the service got,
 * the message boxes the harness recorded and the text the window shows.
 */
#include "dialogs/FrmComment.h"
#include "dialogs/frmset.h"
#include "GuiHarness.h"
#include "practice/FrmTestMain.h"
#include "state/AppState.h"
#include "ui/Label.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace PublicFunc;

namespace {

// A flat copy of the four rules for the data tables. They are codes as the window stores them, not
// the positions of the options in the dialog.
struct Rules {
    // The bank comes before kaoyan here while DrawRules has postgraduate before bank. Both are
    // ints, so a mix-up would compile: currentRules and setRules do the reordering, and the rows
    // of the tables follow this order.
    int level, type, bank, kaoyan;
    // QCOMPARE needs the comparison, and the defaulted one covers a member added later.
    bool operator==(const Rules &) const = default;
};

// The rules the practice window draws under.
Rules currentRules(const FrmTestMain *w)
{
    // A reference suffices, as the four values are copied out before this returns.
    const DrawRules &rules = w->drawRules();
    return {rules.level, rules.type, rules.bank, rules.postgraduate};
}

// Puts rules into the window directly, without the dialog, so that a test can check how the dialog
// reads them. The names in the initializer keep bank and postgraduate from being swapped.
void setRules(FrmTestMain *w, const Rules &rules)
{
    w->setDrawRules(
        {.level = rules.level, .type = rules.type, .postgraduate = rules.kaoyan, .bank = rules.bank});
}

// Which option of each group is chosen (-1: none), and the box.
QList<int> shown(const frmset *d)
{
    // Takes the array by reference with its length in the type, so a group with another number of
    // options would not compile. -1 makes a group without a choice fail the comparison instead of
    // passing for its first option.
    const auto chosen = [](QRadioButton *const(&options)[3]) {
        for (int i = 0; i < 3; ++i) {
            if (options[i]->isChecked())
                return i;
        }
        return -1;
    };
    // In the order level, type, bank, box. The first three are positions from 0: level and type
    // are stored as the position plus 1, while the bank's positions 0, 1 and 2 are stored as 3, 0
    // and 1.
    return {chosen(d->Oplevel), chosen(d->OpType), chosen(d->OpFreeFlag),
            d->Checkkaoyan->isChecked() ? 1 : 0};
}

} // namespace

// Makes Rules usable as a column of a data table. It stands outside the unnamed namespace because
// the macro specializes a template of Qt's, and before the first addColumn and QFETCH that use the
// type.
Q_DECLARE_METATYPE(Rules)

class tst_Dialogs : public QObject {
    Q_OBJECT

    FrmTestMain *open(GuiHarness &harness)
    {
        // Opens the practice window for a test.
        FrmTestMain *window = harness.openPracticeWindow(QStringLiteral("x"));
        // Drops the requests made while the window opened, so that the tests can compare the whole
        // log with what they caused themselves.
        harness.service.clearLog();
        return window;
    }

    // Opens the rules dialog through its button and lets the test act inside it.
    void withRulesDialog(GuiHarness &harness, FrmTestMain *w, const std::function<void(frmset *)> &act)
    {
        // Set at the end of the checks in the handler and read after the click. A failed QVERIFY
        // in a lambda leaves just the lambda, and a click that opens nothing runs no handler; the
        // test notices both by this flag.
        bool opened = false;
        harness.onModal = [&](QWidget *dialog) {
            auto *d = qobject_cast<frmset *>(dialog);
            QVERIFY(d);
            QVERIFY(d->isModal());
            opened = true;
            act(d);
            // A dialog that act leaves open would hold up the click below, so it is closed here.
            // This counts as the close box, which changes no rules.
            if (d->isVisible())
                d->close();
        };
        QTest::mouseClick(w->CmdSet, Qt::LeftButton);
        QVERIFY(opened);
        // The dialog is a child of the window. Finding none shows that it was deleted and not
        // merely hidden, so that repeated openings do not pile up.
        QVERIFY(!w->findChild<frmset *>()); // gone once closed
    }

    // Opens the explanation dialog through its button, types the text and presses 保存.
    QPointer<FrmComment> saveExplanation(GuiHarness &harness, FrmTestMain *w, const QString &text,
                                         const std::function<void(FrmComment *)> &afterSave = {})
    {
        // Guarded, since saving may close the dialog and it may be gone by the time the pointer is
        // used again or returned.
        QPointer<FrmComment> comment;
        harness.onModal = [&](QWidget *dialog) {
            comment = qobject_cast<FrmComment *>(dialog);
            QVERIFY(comment);
            // The dialog starts empty, whatever explanation the window shows for the question.
            QVERIFY(comment->TextComment->toPlainText().isEmpty());
            comment->TextComment->setPlainText(text);
            QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
            // The click on 保存 comes back when the save has been answered, so afterSave finds the
            // outcome, with the dialog still open if the text was not taken.
            if (afterSave)
                afterSave(comment);
            // Checked anew, because afterSave may have closed the dialog itself.
            if (comment && comment->isVisible())
                comment->close();
        };
        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
        return comment;
    }

private slots:
    void initTestCase() { prepareGuiTests(); }

    // --- The drawing rules dialog ---

    void rulesDialogLayout()
    {
        // Texts, positions and sizes are compared with fixed values in pixels, so moving or
        // renaming a control means changing it here as well.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        withRulesDialog(harness, w, [](frmset *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("练习设置"));
            QCOMPARE(d->size(), QSize(296, 293));
            // The dialog can be closed but neither minimized nor maximized.
            QVERIFY(!(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
            QCOMPARE(d->Frame3->title(), QStringLiteral("练习级别"));
            QCOMPARE(d->Frame1->title(), QStringLiteral("试题类型"));
            QCOMPARE(d->Frame4->title(), QStringLiteral("练习题库"));
            QCOMPARE(d->Frame4->geometry(), QRect(8, 136, 281, 57));
            QCOMPARE(d->OpFreeFlag[2]->text(), QStringLiteral("自由练习资料"));
            QCOMPARE(d->OpFreeFlag[2]->geometry(), QRect(160, 24, 113, 17));
            QCOMPARE(d->OpType[0]->objectName(), QStringLiteral("OpType(0)"));
            QCOMPARE(d->Checkkaoyan->text(), QStringLiteral("仅限二外考研题库"));
            QCOMPARE(d->Label1->text(), QStringLiteral("注意：设置会影响每次的抽取试题类型及级别"));
            QCOMPARE(d->CmdTrue->text(), QStringLiteral("确定"));
            QCOMPARE(d->CmdTrue->geometry(), QRect(136, 264, 73, 25));
            QCOMPARE(d->CmdCancel->text(), QStringLiteral("取消"));
            // The focus arrives with the window's activation, which takes some turns of the event
            // loop, hence the wait. It sits on 确定, so Enter confirms straight after opening.
            QTRY_COMPARE(QApplication::focusWidget(), d->CmdTrue);
        });
    }

    // Stored codes against positions in the dialog. The defaults 1, 2, 3, 0 appear as 0, 1, 0, 0:
    // lowest level, second type, whole bank, box empty.
    void theDialogShowsTheCurrentRules_data()
    {
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<QList<int>>("options");
        QTest::newRow("the defaults") << Rules{1, 2, 3, 0} << QList<int>{0, 1, 0, 0};
        QTest::newRow("high reading, free practice, postgraduate")
            << Rules{3, 3, 1, 1} << QList<int>{2, 2, 2, 1};
        // 0 is a real bank code and belongs to the middle option; it must not be taken for a rule
        // that was not set.
        QTest::newRow("the practice bank is code 0") << Rules{2, 1, 0, 0} << QList<int>{1, 0, 1, 0};
    }

    // The rules go in past the dialog, so this checks the way from codes to options by itself.
    // confirmStoresTheRules checks the way back.
    void theDialogShowsTheCurrentRules()
    {
        QFETCH(Rules, rules);
        QFETCH(QList<int>, options);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        setRules(w, rules);
        withRulesDialog(harness, w, [&](frmset *d) { QCOMPARE(shown(d), options); });
    }

    // The positions clicked, the codes stored for them and the line the window then shows. The
    // second row takes the last option of each group and the box: 2, 2, 2, 1 is stored as 3, 3, 1,
    // 1.
    void confirmStoresTheRules_data()
    {
        QTest::addColumn<QList<int>>("options");
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<QString>("line");
        QTest::newRow("unchanged defaults")
            << QList<int>{0, 1, 0, 0} << Rules{1, 2, 3, 0} << "当前:初级->语法 [全部题库]";
        // The part about postgraduate questions is in the line just when the box is ticked; the
        // other rows have none.
        QTest::newRow("everything else")
            << QList<int>{2, 2, 2, 1} << Rules{3, 3, 1, 1} << "当前:高级->阅读 [自由练习库] [限考研]";
        QTest::newRow("the practice bank stores 0")
            << QList<int>{1, 0, 1, 0} << Rules{2, 1, 0, 0} << "当前:中级->听力 [练习题库]";
    }

    void confirmStoresTheRules()
    {
        QFETCH(QList<int>, options);
        QFETCH(Rules, rules);
        QFETCH(QString, line);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        withRulesDialog(harness, w, [&](frmset *d) {
            // Clicking an option that is chosen already leaves it chosen, which is what the row of
            // unchanged defaults does.
            QTest::mouseClick(d->Oplevel[options[0]], Qt::LeftButton);
            QTest::mouseClick(d->OpType[options[1]], Qt::LeftButton);
            QTest::mouseClick(d->OpFreeFlag[options[2]], Qt::LeftButton);
            // Set to a state instead of clicked, since a click would toggle the box and depend on
            // what it was before.
            d->Checkkaoyan->setChecked(options[3] == 1);
            QTest::mouseClick(d->CmdTrue, Qt::LeftButton);
            QVERIFY(!d->isVisible() || d->isHidden());
        });
        QCOMPARE(currentRules(w), rules);
        QCOMPARE(w->lblpara->text(), line);
        // The rules live in the window alone: confirming them asks nothing of the service.
        QVERIFY(harness.service.paths().isEmpty());
        // The next opening shows what was stored.
        withRulesDialog(harness, w, [&](frmset *d) { QCOMPARE(shown(d), options); });
    }

    void cancelAndTheCloseBoxChangeNothing_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("取消") << false;
        QTest::newRow("close box") << true;
    }

    // Changes a level, a bank and the box, then leaves without confirming. Both ways out have to
    // forget the changes.
    void cancelAndTheCloseBoxChangeNothing()
    {
        QFETCH(bool, closeBox);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        withRulesDialog(harness, w, [&](frmset *d) {
            QTest::mouseClick(d->Oplevel[2], Qt::LeftButton);
            QTest::mouseClick(d->OpFreeFlag[1], Qt::LeftButton);
            d->Checkkaoyan->setChecked(true);
            if (closeBox)
                d->close();
            else
                QTest::mouseClick(d->CmdCancel, Qt::LeftButton);
        });
        QCOMPARE(currentRules(w), (Rules{1, 2, 3, 0}));
        // The line still begins with 当前规则, the wording from before a first confirmation, which
        // writes 当前 instead. So the line was not rewritten, not even with the same rules.
        QCOMPARE(w->lblpara->text(), QStringLiteral("当前规则:初级->语法 [全部题库]"));
        // A new opening shows the stored rules and not the options clicked in the cancelled one.
        withRulesDialog(harness, w, [&](frmset *d) { QCOMPARE(shown(d), (QList<int>{0, 1, 0, 0})); });
    }

    // Enter keeps the choices wherever the focus is; Esc gives them up.
    void enterKeepsTheChoices_data()
    {
        // The focus is given as a word, as the widgets do not exist yet when the table is made.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("kept");
        QTest::newRow("on the option just clicked") << "option" << int(Qt::Key_Return) << true;
        // Enter confirms here even though the focus is on the button that cancels.
        QTest::newRow("on 取消") << "cancel" << int(Qt::Key_Return) << true;
        QTest::newRow("on the box, keypad Enter") << "box" << int(Qt::Key_Enter) << true;
        QTest::newRow("on 确定") << "ok" << int(Qt::Key_Return) << true;
        QTest::newRow("Esc") << "option" << int(Qt::Key_Escape) << false;
    }

    void enterKeepsTheChoices()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, kept);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        bool closed = false;
        withRulesDialog(harness, w, [&](frmset *d) {
            // The key may close the dialog and have it deleted, so the raw pointer is not used
            // after it.
            QPointer<frmset> dialog(d);
            // The first type is stored as 1 and the default is 2, so the type alone tells
            // afterwards whether the choice was kept.
            QTest::mouseClick(d->OpType[0], Qt::LeftButton); // listening
            // The focus passes over 取消 first, as a student's Tab does.
            d->CmdCancel->setFocus();
            QWidget *target = focus == u"option"   ? static_cast<QWidget *>(d->OpType[0])
                              : focus == u"cancel" ? static_cast<QWidget *>(d->CmdCancel)
                              : focus == u"box"    ? static_cast<QWidget *>(d->Checkkaoyan)
                                                   : static_cast<QWidget *>(d->CmdTrue);
            target->setFocus();
            QTest::keyClick(target, Qt::Key(key));
            // Read inside the handler, because withRulesDialog closes a dialog that is still open
            // and would hide that the key did nothing.
            closed = !dialog || !dialog->isVisible();
        });
        QVERIFY(closed);
        // Kept, the type is 1 and the line has the wording of a confirmation; given up, both are
        // as they were when the window opened.
        QCOMPARE(w->drawRules().type, kept ? 1 : 2);
        QCOMPARE(w->lblpara->text(), kept ? QStringLiteral("当前:初级->听力 [全部题库]")
                                          : QStringLiteral("当前规则:初级->语法 [全部题库]"));
    }

    // --- The explanation dialog ---

    void explanationDialogLayout()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // An explanation belongs to a question, so one is put on show before the button is
        // pressed.
        QVERIFY(harness.showQuestion(w));
        harness.onModal = [&](QWidget *dialog) {
            auto *d = qobject_cast<FrmComment *>(dialog);
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QStringLiteral("添加试题解析"));
            QCOMPARE(d->size(), QSize(570, 234));
            QCOMPARE(d->TextComment->geometry(), QRect(8, 16, 553, 169));
            QCOMPARE(d->TextComment->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            QCOMPARE(d->Cmdsave->text(), QStringLiteral("保存"));
            QCOMPARE(d->Cmdcancel->text(), QStringLiteral("取消"));
            // A default button would be pressed by Enter, which has to make a new line in this
            // dialog.
            QVERIFY(!d->Cmdsave->isDefault() && !d->Cmdcancel->isDefault());
            // Centred over the practice window, frames included, wherever that window stands.
            QCOMPARE(d->frameGeometry().center(), w->frameGeometry().center());
            QTRY_COMPARE(QApplication::focusWidget(), d->TextComment);
            // Enter makes a new line and Esc does not close the dialog.
            QTest::keyClicks(d->TextComment, QStringLiteral("un"));
            QTest::keyClick(d->TextComment, Qt::Key_Return);
            QTest::keyClicks(d->TextComment, QStringLiteral("deux"));
            QTest::keyClick(d->TextComment, Qt::Key_Escape);
            // Still open after Return and Esc: an explanation half written is not lost or sent by
            // a key.
            QVERIFY(d->isVisible());
            QCOMPARE(d->TextComment->toPlainText(), QStringLiteral("un\ndeux"));
            QTest::mouseClick(d->Cmdcancel, Qt::LeftButton);
        };
        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
        // One modal dialog altogether, so cancelling a typed text brings up no question about it.
        QCOMPARE(harness.modals, 1);
        QVERIFY(harness.service.paths().isEmpty());
        QVERIFY(!w->findChild<FrmComment *>());
    }

    // The text is refused before it is sent: there is a message, no request, and the dialog stays
    // for another try.
    void anEmptyTextIsRefused()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(harness.showQuestion(w));
        bool stayed = false;
        // The flag is taken right after the press on 保存, before saveExplanation closes the dialog
        // that stayed open.
        saveExplanation(harness, w, QString(), [&](FrmComment *d) { stayed = d && d->isVisible(); });
        QVERIFY(stayed);
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("请认真填写解析内容，否则请按取消键退出!"));
        QCOMPARE(harness.boxes.first().icon, ui::Icon::None);
        QVERIFY(harness.service.paths().isEmpty());
    }

    // The segment is the text as it stands in the request's path: UTF-8, percent-encoded, with a
    // line break written as {n} and therefore as %7Bn%7D. The verdict is the number after
    // writecomment=, and 1 means saved.
    void savingAnExplanation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("box"); // empty: saved
        const QString tooShort = QStringLiteral("解析至少要有三个字母或数字");
        const QString fault = QStringLiteral("添加失败，服务器返回错误!");
        QTest::newRow("two lines") << "Le subjonctif\nsuit « il faut que »."
                                   << "Le%20subjonctif%7Bn%7Dsuit%20%C2%AB%20il%20faut%20que%20%C2%BB."
                                   << "x<br>writecomment=1"
                                   << "";
        // Spaces count as text, unlike an empty box, and spaces around the verdict do not spoil
        // it: " 1 " is read as 1.
        QTest::newRow("spaces only are sent") << "   "
                                              << "%20%20%20"
                                              << "x<br>writecomment= 1 "
                                              << "";
        QTest::newRow("a lone CR is a line break") << "a\rb"
                                                   << "a%7Bn%7Db"
                                                   << "x<br>writecomment=1"
                                                   << "";
        // A verdict of 0 gives no reason by itself. For a single letter the message names the
        // minimum of three letters or digits; for a longer text, as in the row of the second one,
        // it speaks of the limit to one explanation for each question.
        QTest::newRow("refused as too short") << "a"
                                              << "a"
                                              << "x<br>writecomment=0" << tooShort;
        // An empty verdict, one that is no number and a missing one are all faults of the service
        // and get the same message. None of them may pass for a refusal or for a success.
        QTest::newRow("an empty verdict") << "a"
                                          << "a"
                                          << "x<br>writecomment=" << fault;
        QTest::newRow("a verdict that is no number") << "a"
                                                     << "a"
                                                     << "x<br>writecomment=ok" << fault;
        QTest::newRow("no verdict at all") << "a"
                                           << "a"
                                           << "x<br>iscomment=1" << fault;
        QTest::newRow("a second one") << "Le passé"
                                      << "Le%20pass%C3%A9"
                                      << "x<br>writecomment=0"
                                      << "添加失败：服务器没有接受这条解析（每道题只能添加一条自己的解析）";
        // A reason sent along with the refusal is shown in place of the message the program has
        // for a bare 0.
        QTest::newRow("the service's reason") << "Le passé"
                                              << "Le%20pass%C3%A9"
                                              << "x<br>writecomment=0<br>reason=解析里有不允许的字符"
                                              << "添加失败：解析里有不允许的字符";
    }

    void savingAnExplanation()
    {
        QFETCH(QString, text);
        QFETCH(QString, segment);
        QFETCH(QString, reply);
        QFETCH(QString, box);
        // An empty box column means success, and the expectations below branch on this.
        const bool saved = box.isEmpty();
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(
            harness.showQuestion(w, QStringLiteral("734"), QStringLiteral("Le passé composé{n}avec être")));
        QVERIFY(w->CmdAddComment->isEnabled());
        // What the window shows for the question before the dialog opens, and has to show again
        // after a refusal.
        const QString before = w->Txtcomment->toPlainText();
        AppState.WriteComment = QStringLiteral("1"); // an earlier save's verdict counts for nothing
        QString shownWhenSent;
        // Looks at the window at the moment the request is seen: the new text is on show while it
        // is being sent, before there is a verdict. The log cannot tell that afterwards, as a
        // refusal takes the text away again.
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (path.contains(QLatin1String("/writecomment/")))
                shownWhenSent = w->Txtcomment->toPlainText();
        });
        harness.service.reply(QStringLiteral("writecomment"), reply);
        // The points handed out after a save. The 14 reappears in lblscore at the end, which shows
        // that this reply was used.
        harness.service.reply(QStringLiteral("getuserconfig"),
                              QStringLiteral("x<br>userscore=14<br>part1allownum=3<br>part2allownum=4<br>"
                                             "part3allownum=5"));
        QString leftInTheDialog;
        bool openAfterTheBox = false;
        // Sets its own handler instead of using saveExplanation, as it has to see whether the
        // dialog is open and what it holds right after the message box.
        harness.onModal = [&](QWidget *dialog) {
            auto *comment = qobject_cast<FrmComment *>(dialog);
            comment->TextComment->setPlainText(text);
            QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
            openAfterTheBox = comment->isVisible();
            leftInTheDialog = comment->TextComment->toPlainText();
        };

        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);

        const QString sent = QStringLiteral("/testfr/writecomment/734/%1/marie/pw/N").arg(segment);
        // A save is followed by a request for the user's figures, since it earns points; a refusal
        // ends with the one request.
        const QStringList expected =
            saved ? QStringList{sent, QStringLiteral("/testfr/getuserconfig/marie/pw/N")} : QStringList{sent};
        QCOMPARE(harness.service.paths(), expected);
        // The text box turns a lone CR into a line break, so the typed text is compared with CR
        // replaced. The replacing is done on a copy, as replace() changes the string it is called
        // on.
        QCOMPARE(shownWhenSent, QString(text).replace(u'\r', u'\n'));
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, saved ? QStringLiteral("添加解析成功") : box);
        // Success is told with an information icon and a refusal with a critical one.
        QCOMPARE(harness.boxes.first().icon, saved ? ui::Icon::Information : ui::Icon::Critical);
        // A refused text stays in the open dialog, to be mended; it is not the question's
        // explanation: the box shows what it showed before.
        QCOMPARE(openAfterTheBox, !saved);
        QCOMPARE(leftInTheDialog, QString(text).replace(u'\r', u'\n'));
        QCOMPARE(w->Txtcomment->toPlainText(), saved ? shownWhenSent : before);
        // Saved, she has written hers: the button goes for this question and the points show.
        QCOMPARE(w->CmdAddComment->isEnabled(), !saved);
        // A refused save leaves the points as they stood when the window opened.
        QCOMPARE(w->lblscore->text(), saved ? QStringLiteral("14分") : QStringLiteral("0分"));
    }

    void aFailedRequestKeepsTheText()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(harness.showQuestion(w));
        // The connection breaks off without a reply, so there is no verdict to read. This is a
        // failed request and not a refusal.
        harness.service.on(QStringLiteral("writecomment"), {{}, 200, 0, FakeService::Behaviour::Reset});
        bool keptOpen = false;
        saveExplanation(harness, w, QStringLiteral("ma réponse"), [&](FrmComment *d) {
            // Checked before the second press, while the first failure is the latest thing that
            // happened.
            keptOpen = d && d->isVisible() && d->TextComment->toPlainText() == u"ma réponse";
            // Pressing 保存 again, once the service is back, saves it.
            harness.service.reply(QStringLiteral("writecomment"), QStringLiteral("x<br>writecomment=1"));
            // The same dialog and text again, with nothing typed anew. The save succeeds this time
            // and the dialog closes by itself, which saveExplanation allows for.
            QTest::mouseClick(d->Cmdsave, Qt::LeftButton);
        });
        QVERIFY(keptOpen);
        QCOMPARE(harness.boxes.size(), 2);
        // The boxes are kept in the order they came: the failure of the request, then the success.
        QVERIFY(harness.boxes[0].text.startsWith(QStringLiteral("错误代码：2\r\n")));
        QCOMPARE(harness.boxes[1].text, QStringLiteral("添加解析成功"));
    }

    // A text that never reached the service is not shown as the question's explanation.
    void aSaveThatFailedShowsTheExplanationAgain_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("取消") << false;
        QTest::newRow("the close box") << true;
    }

    // The window takes the new text on show for the time of the request, so a failure has to bring
    // the old one back. Both ways of leaving the dialog afterwards are tried.
    void aSaveThatFailedShowsTheExplanationAgain()
    {
        QFETCH(bool, closeBox);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(
            harness.showQuestion(w, QStringLiteral("734"), QStringLiteral("Le passé composé{n}avec être")));
        const QString before = w->Txtcomment->toPlainText();
        // Makes sure that there is an explanation to lose. The {n} in the service's text has
        // become a line break.
        QCOMPARE(before, QStringLiteral("Le passé composé\navec être"));
        harness.service.on(QStringLiteral("writecomment"), {{}, 200, 0, FakeService::Behaviour::Reset});
        QString shownAfterFailure;
        saveExplanation(harness, w, QStringLiteral("ma réponse"), [&](FrmComment *d) {
            // Read while the dialog is still open: the old explanation is back as soon as the
            // request has failed, not just when the dialog closes.
            shownAfterFailure = w->Txtcomment->toPlainText();
            if (closeBox)
                d->close();
            else
                QTest::mouseClick(d->Cmdcancel, Qt::LeftButton);
        });
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(shownAfterFailure, before);
        QCOMPARE(w->Txtcomment->toPlainText(), before);
    }

    void aSecondPressWhileSavingIsIgnored()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(harness.showQuestion(w));
        // Held back, the reply leaves the first save unfinished for as long as the test needs to
        // press 保存 again.
        harness.service.on(QStringLiteral("writecomment"),
                           {"x<br>writecomment=1", 200, 0, FakeService::Behaviour::Hold});
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("/writecomment/")))
                return;
            // Puts the second press off until the signal has been handled. It then runs in the
            // event loop in which the first save is waiting, as a student's second click would.
            QTimer::singleShot(0, this, [&] {
                if (auto *d = w->findChild<FrmComment *>())
                    QTest::mouseClick(d->Cmdsave, Qt::LeftButton);
                // Comes after the second press; released earlier, the first save could be over and
                // the press would meet no save under way.
                harness.service.release();
            });
        });
        saveExplanation(harness, w, QStringLiteral("une fois"));
        // Saved once, and the points that it earned asked for.
        QCOMPARE(harness.service.names(),
                 (QStringList{QStringLiteral("writecomment"), QStringLiteral("getuserconfig")}));
        // A single message as well: the ignored press neither reports a success of its own nor
        // complains.
        QCOMPARE(harness.boxes.size(), 1);
    }
};

QTEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
