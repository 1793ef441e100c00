/*
 * Tests the practice window end to end against a fake service, with a recorder in place of the
 * audio player. A test fills a Question, serve or serveDraw turns it into replies under the
 * request names, and an action on the window then makes it fetch, parse and show them. What came
 * of it is read from the controls, from the AppState that window and test share, and from the logs
 * of requests, audio calls and boxes. Replies must be in place before the action that asks for
 * them. To act in the middle of a wait, a test holds a reply, queues its step from the service's
 * requested signal and then releases the reply.
 */
#include "dialogs/FrmComment.h"
#include "dialogs/frmset.h"
#include "GuiHarness.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "media/Audio.h"
#include "media/PictureBox.h"
#include "practice/FrmTestMain.h"
#include "progress/FrmProgress.h"
#include "service/AnswerOutbox.h"
#include "service/AnswerReport.h"
#include "service/HttpText.h"
#include "startup/Forms.h"
#include "startup/frmstart.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/OptionButton.h"
#include "ui/ScrollBar16.h"
#include "ui/TabStrip.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

using namespace PublicFunc;

namespace {

// One sub-question as plain strings, filled by position: number, text, options A to D, score,
// answer. The order must stay as it is, since the braces below and in the tests name no fields. An
// empty option makes its button a spare one, and an empty score leaves the verdict ending at its
// colon.
struct Sub {
    QString no, text, a, b, c, d, score, answer;
};

// A question as the service gives it through getconfigcomment and GetTD.
struct Question {
    QString pic;
    // Empty means no clip. For an address without "://" serve also installs a short MP3; for a
    // full one the test has to provide the clip itself.
    QString mp3;
    QString provider = QStringLiteral("法语组");
    // "0", or empty, shows the sub-questions; "1" and "2" hide them and show IMGFreeflag instead.
    // The information line ends in Free:N for "0" and Free:Y for "1", and has no Free piece for
    // "2".
    QString freeFlag = QStringLiteral("0");
    QString count = QStringLiteral("3"); // tcountnum; "-" leaves the key out
    QString comment;
    // "1" disables the button that adds an explanation; "0", "2" and an empty value leave it
    // enabled.
    QString isComment = QStringLiteral("0");
    // The three differ in what the tests look at: four, three and two options, scores 2, 3 and 1,
    // and a lower-case answer in the second. Many tests compare with these texts and scores as
    // they stand, so a change here has to be followed through them.
    QList<Sub> subs = {
        {"1", "Où se passe la scène ?", "A. À la poste", "B. Au marché", "C. À la gare", "D. À l'école", "2",
         "B"},
        {"2", "Combien paie-t-il ?", "A. 4 €", "B. 5 €", "C. 10 €", "", "3", "c"},
        {"3", "Qui parle ?", "A. Paul", "B. Marie", "", "", "1", "A"},
    };
};

// Writes the question as pieces of key=value parted by <br>, the form the window parses. The count
// comes from q.count and the numbered keys from q.subs, so a test can let the two disagree, as
// with a count of 5 over three records.
QString getTDReply(const Question &q)
{
    // "Pravolo" is the piece before the first <br>. wholeDrawReply cuts it off by its length of 7
    // characters, so the two have to change together.
    QString reply = QStringLiteral("Pravolo<br>picurl=%1<br>mp3url=%2<br>provider=%3<br>freeflag=%4")
                        .arg(q.pic, q.mp3, q.provider, q.freeFlag);
    if (q.count != u"-")
        reply += QStringLiteral("<br>tcountnum=") + q.count;
    // Keys count from 1 and the list from 0: k = 2 reads subs[1] and writes t_no2, opta_value2 and
    // so on.
    for (int k = 1; k <= q.subs.size(); ++k) {
        const Sub &s = q.subs[k - 1];
        const QString n = QString::number(k);
        // The nine arguments go in with one call, which replaces the markers in a single pass. A
        // text that itself held "%3" would therefore stay as it is, where a chain of arg calls
        // would fill it in. %1 is the sub-question's number and recurs in every key.
        reply += QStringLiteral("<br>t_no%1=%2<br>t_value_value%1=%3<br>opta_value%1=%4<br>optb_value%1=%5"
                                "<br>optc_value%1=%6<br>optd_value%1=%7<br>score%1=%8<br>finalanswer%1=%9")
                     .arg(n, s.no, s.text, s.a, s.b, s.c, s.d, s.score, s.answer);
    }
    return reply;
}

// Installs what one display of the question needs: its explanations, the question itself and a
// clip on the service's host. The picture is left to the test, which may want it held, broken or
// missing. Calling it again with another Question is how a test moves on, since the request names
// stay the same while the id in the path changes.
void serve(GuiHarness &harness, const Question &q)
{
    // The clip of a question on the service's own host is a real (short) MP3.
    if (!q.mp3.isEmpty() && !q.mp3.contains(QLatin1String("://")))
        harness.service.on(u'/' + q.mp3, {testData("short.mp3")});
    harness.service.reply(
        QStringLiteral("getconfigcomment"),
        QStringLiteral("Pravolo<br>iscomment=%1<br>commenttext=%2").arg(q.isComment, q.comment));
    harness.service.reply(QStringLiteral("GetTD"), getTDReply(q));
}

// The replies of a draw that names question 734, with the counts and points after it.
void serveDraw(GuiHarness &harness, const Question &q = {})
{
    // Lays out a draw step by step: GetRandTD names the question, getconfigcomment and GetTD bring
    // it, getopuserconfig confirms the charge and getuserconfig gives the final counts. Tests call
    // this first and then replace the one reply they want to fail, hold or change.
    serve(harness, q);
    harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("Pravolo<br>tid=734"));
    // The confirm and the counts differ in two values, so the screen tells which was read last: 11
    // points and 6 grammar questions come from the confirm, 12 points and 5 from the counts.
    harness.service.reply(
        QStringLiteral("getopuserconfig"),
        QStringLiteral("Pravolo<br>userscore=11<br>part1allownum=4<br>part2allownum=6<br>part3allownum=1"));
    harness.service.reply(
        QStringLiteral("getuserconfig"),
        QStringLiteral("Pravolo<br>userscore=12<br>part1allownum=4<br>part2allownum=5<br>part3allownum=1"));
}

// The reply of a service that answers a draw of question 734 whole: GetTD's pieces, the
// explanations' and the counts after the charge.
QString wholeDrawReply(const Question &q = {})
{
    // mid(7) drops the leading "Pravolo" of the question's reply, leaving "<br>picurl=..." to
    // follow tid=734 in one run of pieces. The counts at the end give 5 grammar questions, where
    // the confirm of serveDraw gives 6, so the two sources can be told apart.
    return QStringLiteral("Pravolo<br>tid=734") + getTDReply(q).mid(7)
           + QStringLiteral("<br>iscomment=%1<br>commenttext=%2").arg(q.isComment, q.comment)
           + QStringLiteral("<br>userscore=11<br>part1allownum=4<br>part2allownum=5<br>part3allownum=1");
}

// The requests the service saw but the answers' reports, which go out beside whatever the window
// does (verdictsAreReportedWithoutWaiting follows them).
QStringList withoutReports(QStringList sent)
{
    // Works on names and on whole paths alike, since it looks for the word anywhere in the string.
    sent.removeIf([](const QString &name) { return name.contains(QLatin1String("writeanswer")); });
    return sent;
}

// The paths or names the service saw, with getconfigcomment before GetTD: the two go together,
// and the service may see either first.
QStringList inReadingOrder(QStringList sent)
{
    // One pass over neighbours is enough, as a display sends one such pair. {"GetTD",
    // "getconfigcomment"} becomes {"getconfigcomment", "GetTD"}. If another request lies between
    // the two they stay as they came, and the comparison that follows shows it. "GetRandTD" does
    // not contain "GetTD", so a draw is not moved.
    for (qsizetype i = 1; i < sent.size(); ++i) {
        if (sent[i - 1].contains(QLatin1String("GetTD"))
            && sent[i].contains(QLatin1String("getconfigcomment")))
            sent.swapItemsAt(i - 1, i);
    }
    return sent;
}

// What the keyboard sends while a key is held down: a release and a press at the same moment,
// marked as repeats, or not marked when the window was too busy to see the pair together.
void sendRepeats(QWidget *target, Qt::Key key, int count)
{
    // Each round sends two pairs to the target, the first marked as a repeat and the second not. A
    // window that looked at the mark alone would take the second pair for a new press, so it has
    // to notice that the release and the press carry the same moment.
    for (int i = 0; i < count; ++i) {
        for (bool marked : {true, false}) {
            // Round 0 gives 5000 for the marked pair and 5020 for the unmarked one, round 1 gives
            // 5040 and 5060. Time moves on between pairs and stands still within one.
            const quint64 moment = 5000 + 40 * i + (marked ? 0 : 20);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), marked);
            release.setTimestamp(moment);
            QApplication::sendEvent(target, &release);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), marked);
            press.setTimestamp(moment);
            QApplication::sendEvent(target, &press);
        }
    }
}

// Collects the captions from left to right, so that one comparison checks the number of tabs,
// their texts and their order.
QStringList captions(const ui::TabStrip *tabs)
{
    QStringList result;
    for (int i = 0; i < tabs->count(); ++i)
        result << tabs->caption(i);
    return result;
}

} // namespace

// The answer reports among the requests, in the order they arrived.
QStringList answerReports(const GuiHarness &harness)
{
    // The slashes on both sides tie the match to the request's own name in the path. The result
    // keeps repeats, so a report sent twice is there twice, and callers use first() and last() to
    // tell the sendings apart.
    QStringList paths = harness.service.paths();
    paths.removeIf([](const QString &path) { return !path.contains(QLatin1String("/writeanswer/")); });
    return paths;
}

// QTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. A test builds its own GuiHarness first and opens the window
// through open or openWithQuestion. AppState is a global that the window reads and writes too, so
// a test sets the fields it depends on rather than counting on what an earlier test left there.
class tst_Practice : public QObject {
    Q_OBJECT

    // The practice window as an accepted sign-in opens it, with 7 grammar questions left.
    FrmTestMain *open(GuiHarness &harness)
    {
        // Set before the window opens, so that its label reads 剩7题 and a grammar draw is allowed
        // from the start.
        AppState.Part2AllowNum = QStringLiteral("7");
        // Two past questions come with the sign-in, 12 of type 1 and 15 of type 3. The tree
        // therefore starts with three nodes, "boot", "key_12" and "key_15", and a newly drawn
        // question is the third question in it.
        FrmTestMain *window =
            harness.openPracticeWindow(QStringLiteral("x<br>nottidlist=12,15<br>nottidtypelist=1,3"));
        // Opening the window leaves requests and audio calls of its own. Clearing both logs here
        // lets a test compare them whole with what its own action caused.
        harness.service.clearLog();
        harness.audio.calls.clear();
        return window;
    }

    // The window with question 734 shown through the tree's way in, Get_ExamInfo.
    FrmTestMain *openWithQuestion(GuiHarness &harness, const Question &q = {})
    {
        FrmTestMain *w = open(harness);
        serve(harness, q);
        // Get_ExamInfo adds to this line rather than starting it, so text left from before would
        // stand in front of the Photo, Audio and Free pieces.
        AppState.InfoLine.clear();
        // A failure is only warned about here, because QVERIFY leaves a function with a bare
        // return and so cannot stand in one that returns the window. The checks of the calling
        // test then fail on what is missing.
        const bool shown = w->Get_ExamInfo(QStringLiteral("734"));
        if (!shown)
            qWarning("the question was not shown");
        // Its clip, if it has one, is here and playing.
        if (!q.mp3.isEmpty() && !QTest::qWaitFor([&] { return harness.audio.calls.contains(u"play"); }))
            qWarning("the clip did not arrive");
        // The requests and audio calls of this display are still in the logs. A test that compares
        // them clears them first, or counts the display in, as answerCheck does with its two
        // requests.
        return w;
    }

    // Turns an index from 0 to 3 into the button of A to D, in the order of the letters and of the
    // keys 1 to 4. Other indexes are not allowed for.
    static QRadioButton *option(FrmTestMain *w, int i)
    {
        return QList{w->OptA, w->OptB, w->OptC, w->OptD}[i];
    }

private slots:
    // QTest calls this once before the first test, so the common setup is done by the time a
    // window is made.
    void initTestCase() { prepareGuiTests(); }

    // --- Sub-questions and the answer check ---

    void answerCheck_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("score");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QColor>("colour");
        // The score is put straight after the colon, so the expected text is one of these two with
        // the score added, such as right + "2".
        const QString right = QStringLiteral("恭喜您，回答正确!  本题分值:");
        const QString wrong = QStringLiteral("请努力，回答错误!  本题分值:");
        const QColor green(3, 96, 3);
        const QColor red(255, 0, 0);
        QTest::newRow("right") << "B"
                               << "2" << 1 << right + "2" << green;
        // The service may send the answer in either case: "b" against the choice of button B
        // counts as right.
        QTest::newRow("a lower-case answer is right") << "b"
                                                      << "2" << 1 << right + "2" << green;
        QTest::newRow("wrong") << "B"
                               << "2" << 0 << wrong + "2" << red;
        // An empty answer must not make every choice right. Here A is chosen and the verdict is
        // the wrong one, in red.
        QTest::newRow("no answer matches nothing") << ""
                                                   << "2" << 0 << wrong + "2" << red;
        // The whole answer is compared with the one letter chosen, so "AB" does not accept A. A
        // search for the letter inside the answer would pass this row by mistake.
        QTest::newRow("two letters match nothing") << "AB"
                                                   << "5" << 0 << wrong + "5" << red;
        // An empty score adds nothing to the text, not even a 0. The answer D also takes the check
        // to the last button, index 3.
        QTest::newRow("no score ends at the colon") << "D"
                                                    << "" << 3 << right << green;
    }

    // The answer and score go into the first sub-question because that is the one on screen after
    // a display. The click then has to work out the verdict from what the window already holds.
    void answerCheck()
    {
        QFETCH(QString, answer);
        QFETCH(QString, score);
        QFETCH(int, chosen);
        QFETCH(QString, verdict);
        QFETCH(QColor, colour);
        GuiHarness harness;
        Question q;
        q.subs[0].answer = answer;
        q.subs[0].score = score;
        FrmTestMain *w = openWithQuestion(harness, q);
        // Hidden beforehand, so a verdict seen after the click can only come from the click.
        QVERIFY(w->lblfinalcheck->isHidden());

        QTest::mouseClick(option(w, chosen), Qt::LeftButton);

        QVERIFY(option(w, chosen)->isChecked());
        QVERIFY(w->lblfinalcheck->isVisible());
        QCOMPARE(w->lblfinalcheck->text(), verdict);
        QCOMPARE(w->lblfinalcheck->palette().color(QPalette::WindowText), colour);
        // The two requests are getconfigcomment and GetTD, sent by the display itself.
        QVERIFY(harness.service.names().size() == 2); // the check is local
    }

    // The first verdict is wrong and red, the second right and green, so text and colour both have
    // to be replaced. The buttons exclude each other: choosing B also releases A.
    void anotherChoiceReplacesTheVerdict()
    {
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QCOMPARE(w->lblfinalcheck->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QTest::mouseClick(w->OptB, Qt::LeftButton);
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:2"));
        QCOMPARE(w->lblfinalcheck->palette().color(QPalette::WindowText), QColor(3, 96, 3));
        QVERIFY(!w->OptA->isChecked());
    }

    // Each verdict goes to the service once it is on screen and kept, for the teachers' reports:
    // nothing waits for the report and nothing of it is shown. One that gets no answer of the
    // service's (a proxy's 404, a fault) is sent again after a pause, under the same id, before
    // the ones after it.
    void verdictsAreReportedWithoutWaiting_data()
    {
        QTest::addColumn<int>("status"); // of the service's reply to the first report
        QTest::addColumn<bool>("kept");  // whether that reply takes the answer
        QTest::newRow("kept") << 200 << true;
        QTest::newRow("a proxy's 404") << 404 << false;
        QTest::newRow("the service fails") << 500 << false;
    }
    // The first report is held while a second answer is given, which shows that the verdict does
    // not wait for the network and that the reports leave one by one. After the release the rows
    // part: a reply that takes the answer lets the second report go at once, the others make the
    // outbox pause and repeat the first.
    void verdictsAreReportedWithoutWaiting()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        // The outbox is reached through the window's journal, which is looked for among the
        // window's direct children. If the journal got another parent, the test would stop at the
        // check below.
        auto *outbox = PublicFunc::AnswerOutbox::of(
            w->findChild<Progress::Journal *>(QString(), Qt::FindDirectChildrenOnly));
        QVERIFY(outbox);
        harness.service.clearLog();
        harness.service.on(QStringLiteral("writeanswer"),
                           FakeService::Reply(status == 200 ? QByteArray("x<br>writeanswer=1") : QByteArray(),
                                              status, 0, FakeService::Behaviour::Hold));

        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QVERIFY(w->lblfinalcheck->isVisible()); // before the report has even left
        QTRY_COMPARE(harness.service.held(), 1);
        // The path carries the question, the sub-question, the letter chosen and whether it was
        // right, followed by the account. A against the answer B gives 734/1/A/0, and the later
        // choice of B gives 734/1/B/1.
        QCOMPARE(answerReports(harness),
                 QStringList{QStringLiteral("/testfr/writeanswer/734/1/A/0/marie/pw/N")});
        // paths() and requestIds() run in step, one entry a request, so the position of the report
        // in the first finds its id in the second.
        const QByteArray id =
            harness.service.requestIds().at(harness.service.paths().indexOf(answerReports(harness).first()));
        QVERIFY(!id.isEmpty()); // counted once if the network sends it twice
        // The next answer's report waits for this one: the service keeps the first answer, which
        // a later one on another connection must not overtake.
        QTest::mouseClick(w->OptB, Qt::LeftButton);
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:2"));
        // The probe is an ordinary request that is answered at once. Waiting for it gives a second
        // report time to arrive, had one been sent, so the count of one after it means that the
        // report is being kept back.
        harness.service.reply(QStringLiteral("/probe"), QStringLiteral("x"));
        QCOMPARE(PublicFunc::FetchBytes(harness.service.base() + QStringLiteral("/probe"), 100), "x");
        QCOMPARE(answerReports(harness).size(), 1);

        // release returns how many replies it let go: one, since a single report was waiting.
        QCOMPARE(harness.service.release(), 1);
        if (!kept) {
            QTRY_VERIFY(outbox->outboxPaused());
            // The pause after a first failure is 5 seconds. During it the probe goes through as
            // before while the number of reports stays at one, so the pause belongs to the outbox
            // and not to the network as a whole.
            QCOMPARE(outbox->outboxPauseMs(), 5000);
            QCOMPARE(PublicFunc::FetchBytes(harness.service.base() + QStringLiteral("/probe"), 100), "x");
            QCOMPARE(answerReports(harness).size(), 1);
            harness.service.on(
                QStringLiteral("writeanswer"),
                FakeService::Reply("x<br>writeanswer=1", 200, 0, FakeService::Behaviour::Hold));
            // Calling the timer's handler does what the end of the pause would do, without the
            // test waiting 5 seconds for it.
            outbox->TimerOutbox_Timer(); // the pause is over
            QTRY_COMPARE(harness.service.held(), 1);
            QCOMPARE(answerReports(harness).last(),
                     QStringLiteral("/testfr/writeanswer/734/1/A/0/marie/pw/N"));
            // The repeated report has the same path as the first, so lastIndexOf is needed to find
            // its id rather than the first one's. The ids must be equal, or the service would
            // count one answer twice.
            QCOMPARE(harness.service.requestIds().at(
                         harness.service.paths().lastIndexOf(answerReports(harness).last())),
                     id);
            harness.service.release();
        }
        // The second answer leaves only after the first has been taken, which keeps the order in
        // which the student gave them.
        QTRY_COMPARE(harness.service.held(), 1);
        QCOMPARE(answerReports(harness).last(), QStringLiteral("/testfr/writeanswer/734/1/B/1/marie/pw/N"));
        harness.service.release();
        QVERIFY(harness.boxes.isEmpty());
    }

    void tabsFollowTheSubQuestionCount_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("records");
        QTest::addColumn<QStringList>("tabs");
        // The number of tabs follows tcountnum even when more sub-questions came: a count of 2
        // over three records gives two tabs.
        QTest::newRow("two") << "2" << 3 << QStringList{"1", "2"};
        // A count above three is cut to three, the most the window makes itself.
        QTest::newRow("five give three tabs") << "5" << 3 << QStringList{"1", "2", "3"};
        QTest::newRow("one") << "1" << 1 << QStringList{"1"};
        // A count of 0, a missing key and a text that is no number all end the same way, with no
        // tabs and the first sub-question still on screen.
        QTest::newRow("none") << "0" << 3 << QStringList{};
        QTest::newRow("unset") << "-" << 3 << QStringList{};
        QTest::newRow("not a number") << "x" << 3 << QStringList{};
    }

    // records shortens the list of sub-questions and count sets what the reply claims,
    // independently of each other.
    void tabsFollowTheSubQuestionCount()
    {
        QFETCH(QString, count);
        QFETCH(int, records);
        QFETCH(QStringList, tabs);
        GuiHarness harness;
        Question q;
        q.count = count;
        q.subs = q.subs.mid(0, records);
        FrmTestMain *w = openWithQuestion(harness, q);

        QCOMPARE(captions(w->TabStripQ), tabs);
        // A tab's name is its key, "Question" with the number after it, and differs from the
        // caption, which is the number alone.
        for (int i = 0; i < tabs.size(); ++i)
            QCOMPARE(w->TabStripQ->name(i), QStringLiteral("Question") + tabs[i]);
        // Sub-question 1 is on screen whatever the tabs.
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("1"));
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
        QCOMPARE(w->OptB->text(), QStringLiteral("B. Au marché"));
        // The answer and score of the sub-question on screen are kept in AppState as well, as the
        // service sent them.
        QCOMPARE(AppState.CurrentAnswer, QStringLiteral("B"));
        QCOMPARE(AppState.CurrentScore, QStringLiteral("2"));
        QVERIFY(w->FrmMainArea->isVisible());
        QVERIFY(w->IMGFreeflag->isHidden());
    }

    // Goes from the first sub-question to the third by mouse and by keyboard. A change of tab
    // replaces the title, text, options and current answer and releases the chosen button, but the
    // last verdict stays until the next answer replaces it.
    void aChangeOfTabShowsItsSubQuestion()
    {
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        const QString verdict = w->lblfinalcheck->text();
        QTabBar *bar = w->TabStripQ->tabBar();

        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());

        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("2"));
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Combien paie-t-il ?"));
        QCOMPARE(w->OptC->text(), QStringLiteral("C. 10 €"));
        // No text for D: a spare button, its letter alone, visible and not to be chosen.
        QCOMPARE(w->OptD->text(), QStringLiteral("D"));
        QVERIFY(w->OptD->isVisible());
        QVERIFY(!w->OptD->isEnabled());
        for (int i = 0; i < 4; ++i)
            QVERIFY(!option(w, i)->isChecked());
        QVERIFY(w->lblfinalcheck->isVisible());
        QCOMPARE(w->lblfinalcheck->text(), verdict);
        // The answer of this sub-question is sent as a lower-case "c", so this also shows that the
        // check uses the new tab's answer and score, 3 points, and no longer those of the first.
        QTest::mouseClick(w->OptC, Qt::LeftButton);
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:3"));

        // The keyboard changes tabs too.
        bar->setFocus();
        // The right arrow on the tab bar goes from the second tab to the third, and the window
        // follows just as it does for a click.
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Qui parle ?"));
        QCOMPARE(AppState.CurrentAnswer, QStringLiteral("A"));
        QVERIFY(!w->OptC->isChecked());
    }

    // The example bank's question 900103: three options, then four, then two. A spare button
    // shows its letter alone whatever the sub-question before showed, and answers nothing.
    void spareOptionsShowTheirLetterAlone_data()
    {
        QTest::addColumn<int>("how"); // 0 a click, 1 the letter key, 2 the number key
        QTest::newRow("a click") << 0;
        QTest::newRow("the letter key") << 1;
        QTest::newRow("the number key") << 2;
    }

    // Builds the question from the example bank itself and goes through its tabs in the order 3,
    // 4, 2 options. A button that was spare must come back with its text, and one that had a text
    // must lose it: D goes from spare to "D. lui" and back to spare.
    void spareOptionsShowTheirLetterAlone()
    {
        QFETCH(int, how);
        QFile file(QStringLiteral(PRAVOLO_TEST_DATA "/../../examples/bank/bank.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject found;
        for (const QJsonValue question : QJsonDocument::fromJson(file.readAll())["questions"].toArray()) {
            if (question["id"].toInteger() == 900103)
                found = question.toObject();
        }
        QVERIFY(!found.isEmpty());
        Question q;
        q.subs.clear();
        for (const QJsonValue sub : found["sub"].toArray()) {
            // Reading a QJsonArray past its end gives an undefined value, whose string is empty. A
            // sub-question with fewer than four options therefore ends up with empty texts, the
            // form in which the window sees a spare one.
            const QJsonArray o = sub["options"].toArray();
            q.subs.append({QString::number(q.subs.size() + 1), sub["text"].toString(), o[0].toString(),
                           o[1].toString(), o[2].toString(), o[3].toString(),
                           QString::number(sub["score"].toInt()), sub["answer"].toString()});
        }
        QCOMPARE(q.subs.size(), 3);
        GuiHarness harness;
        // The journal is a file named after the service and the student. It is removed before the
        // window opens, because an answer kept from an earlier run would upset the count of one at
        // the end.
        const QString journal =
            Progress::JournalStore::pathFor(harness.service.base(), QStringLiteral("marie"));
        QFile::remove(journal);
        FrmTestMain *w = openWithQuestion(harness, q);
        // Reads the four buttons as one list, with " (spare)" behind each disabled one, so a
        // single comparison covers both the text and the state.
        const auto shown = [w] {
            QStringList texts;
            for (int i = 0; i < 4; ++i)
                texts << option(w, i)->text()
                             + (option(w, i)->isEnabled() ? QString() : QStringLiteral(" (spare)"));
            return texts;
        };
        QCOMPARE(shown(), (QStringList{"A. avons allé", "B. sommes allés", "C. allons", "D (spare)"}));
        // choose counts from 0, so 1 is the tab captioned 2. The sub-question with four options
        // comes between the two that have spare buttons.
        w->TabStripQ->choose(1);
        QCOMPARE(shown(), (QStringList{"A. y", "B. le", "C. en", "D. lui"}));
        w->TabStripQ->choose(2);
        QCOMPARE(shown(), (QStringList{"A. fais", "B. fasses", "C (spare)", "D (spare)"}));
        for (int i = 0; i < 4; ++i)
            QVERIFY(option(w, i)->isVisible());

        // Each spare tried: no verdict, nothing chosen.
        for (int spare : {2, 3}) {
            // The key codes of letters and digits run in sequence, so adding the index gives the
            // right key: index 2 makes Key_C from Key_A and Key_3 from Key_1.
            if (how == 0)
                QTest::mouseClick(option(w, spare), Qt::LeftButton);
            else
                QTest::keyClick(w, Qt::Key(how == 1 ? Qt::Key_A + spare : Qt::Key_1 + spare));
            QVERIFY(!option(w, spare)->isChecked());
            QVERIFY(w->lblfinalcheck->isHidden());
        }
        // An answer of its own is one; the journal keeps it alone.
        QTest::keyClick(w, Qt::Key_B);
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:3"));
        // Written in order: a spare's row would come first.
        const auto kept = [&] {
            // Opens the store anew at each call and so sees what has reached the file by then.
            // Where the answers cannot be read, an empty list stands in and the waiting comparison
            // tries again.
            return Progress::JournalStore(journal).answers().value_or(QList<Progress::Answer>());
        };
        QTRY_COMPARE(kept().size(), 1);
        QCOMPARE(kept().first().chosen, QChar(u'B'));
        // The journal counts sub-questions from 1, so the third tab, index 2 for choose, is kept
        // as 3.
        QCOMPARE(kept().first().subQuestion, 3);
        QVERIFY(harness.boxes.isEmpty());
    }

    // With a sub-question behind it a tab changes everything on screen. Without one, the click
    // releases the chosen button and leaves the title, the current answer and the verdict alone.
    void aTabBeyondTheThirdOnlyClearsTheChoice()
    {
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        // The window makes three tabs at most, so the fourth has to be added by hand.
        w->TabStripQ->addTab(QStringLiteral("Question4"), QStringLiteral("4"), 3);
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QTabBar *bar = w->TabStripQ->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
        QVERIFY(!w->OptA->isChecked());
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("1"));
        QCOMPARE(AppState.CurrentAnswer, QStringLiteral("B"));
        QVERIFY(w->lblfinalcheck->isVisible());
    }

    // --- Showing a question ---

    void informationLine_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("pic");
        QTest::addColumn<QString>("mp3");
        QTest::addColumn<QString>("freeFlag");
        QTest::addColumn<QString>("line");
        // clang-format off
        QTest::newRow("audio, no picture, sub-questions")
            << "Type:Audio " << "" << "audio/1.mp3" << "0" << "Type:Audio   Photo:N   Audio:Y   Free:N ";
        // The pieces are added to what the line held before. A click in the tree starts from an
        // empty line, which leaves the two spaces in front of Photo; a draw for listening starts
        // from "Type:Audio ", whose own trailing space makes it three.
        QTest::newRow("picture, no audio, from the tree")
            << "" << "pictures/1.gif" << "" << "0" << "  Photo:Y   Audio:N   Free:N ";
        QTest::newRow("free-practice material")
            << "Type:Read" << "" << "" << "1" << "Type:Read  Photo:N   Audio:N   Free:Y ";
        QTest::newRow("another kind has no Free piece")
            << "" << "" << "" << "2" << "  Photo:N   Audio:N ";
        QTest::newRow("an empty kind reads as 0")
            << "" << "" << "" << "" << "  Photo:N   Audio:N   Free:N ";
        // clang-format on
    }

    // InfoLine is set after the window is open and directly before the display, as the ways into
    // Get_ExamInfo do. The finished line has to be the same in the label and in AppState.
    void informationLine()
    {
        QFETCH(QString, start);
        QFETCH(QString, pic);
        QFETCH(QString, mp3);
        QFETCH(QString, freeFlag);
        QFETCH(QString, line);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        Question q;
        q.pic = pic;
        q.mp3 = mp3;
        q.freeFlag = freeFlag;
        serve(harness, q);
        AppState.InfoLine = start;

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        QCOMPARE(w->lbl_TInfo->text(), line);
        QCOMPARE(AppState.InfoLine, line);
        QCOMPARE(AppState.Tid, QStringLiteral("734"));
        // The picture is asked for once the question is on screen.
        QTRY_COMPARE(inReadingOrder(harness.service.paths()),
                     (QStringList{"/testfr/getconfigcomment/734/marie/pw/N", "/testfr/GetTD/734/marie/pw/N"}
                      + (pic.isEmpty() ? QStringList() : QStringList{"/" + pic})));
    }

    // Shows three questions one after another in the same window: one with sub-questions, then
    // kinds "1" and "2". Both of the latter hide the area, and hiding it leaves its tabs as they
    // were.
    void theQuestionAreaByKind()
    {
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        Question free;
        free.freeFlag = QStringLiteral("1");
        free.subs = {{"9", "autre", "A. x", "", "", "", "1", "A"}};
        serve(harness, free);
        // A different id is asked for, while the reply is whatever serve installed last: the fake
        // service answers by the request's name here.
        QVERIFY(w->Get_ExamInfo(QStringLiteral("735")));
        QVERIFY(w->FrmMainArea->isHidden());
        QVERIFY(w->IMGFreeflag->isVisible());
        // The hidden area keeps the tabs of the question before.
        QCOMPARE(captions(w->TabStripQ), (QStringList{"1", "2", "3"}));

        Question other;
        other.freeFlag = QStringLiteral("2");
        serve(harness, other);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("736")));
        QVERIFY(w->FrmMainArea->isHidden());
        QVERIFY(w->IMGFreeflag->isVisible());
    }

    // BASE stands for the fake service's own address, known only once the harness is running, and
    // the test puts it in. Both columns use it, so a row can say whether an address is taken as it
    // is or put behind the service's.
    void mediaAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("fetched");
        QTest::newRow("relative to the service") << "media/p.gif"
                                                 << "BASE/media/p.gif";
        QTest::newRow("http") << "BASE/media/p.gif"
                              << "BASE/media/p.gif";
        QTest::newRow("HTTP in capitals is relative") << "HTTP://X/p.gif"
                                                      << "BASE/HTTP://X/p.gif";
        QTest::newRow("https") << "https://cdn.example/p.gif"
                               << "https://cdn.example/p.gif";
    }

    void mediaAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, fetched);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        const QString base = harness.service.base();
        Question q;
        // Picture and clip get the same address, so one row checks the rule for both.
        q.pic = QString(address).replace(QStringLiteral("BASE"), base);
        q.mp3 = q.pic;
        serve(harness, q);
        harness.audio.length = 3000;

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        const QString expected = fetched.replace(QStringLiteral("BASE"), base);
        // An address on the service shows in its log as the part after the base, so the fetch can
        // be checked there. The address on another host has to leave the display itself working.
        if (expected.startsWith(base)) {
            QTRY_VERIFY(harness.service.paths().contains(expected.mid(base.size())));
            // The clip is fetched from the same address, and plays once it is here.
            harness.service.on(expected.mid(base.size()), {testData("short.mp3")});
            QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
            QTRY_VERIFY(harness.audio.calls.contains(QStringLiteral("open ") + expected));
        }
    }

    // Follows one picture from its arrival through scrolling to the next question. The picture
    // that was there before, 10 x 10, makes sure that the size seen afterwards belongs to the new
    // one.
    void thePictureIsShownAndScrolls()
    {
        GuiHarness harness;
        harness.service.on(QStringLiteral("/media/large.gif"), {testData("large.gif")});
        FrmTestMain *w = open(harness);
        w->PicShowImage->setPicture(QPixmap(10, 10));
        Question q;
        q.pic = QStringLiteral("media/large.gif");
        serve(harness, q);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        QTRY_COMPARE(w->PicShowImage->picture().size(), QSize(300, 400));
        // The bar counts 15 units a pixel: a picture 400 pixels high makes 6000, less 4215 for the
        // 281 pixels of the box, leaving a range of 1785.
        QCOMPARE(w->VScroll->max(), 400 * 15 - 4215);
        QVERIFY(w->VScroll->isVisible());

        // The mouse wheel over the picture moves it, as the bar does: down, and back up.
        const QPoint over = w->PicShowImage->rect().center();
        // An angle of -120 is one notch of the wheel towards the student, which moves down the
        // picture. The first event goes to the picture and the later one to the box around it, as
        // both have to take the wheel.
        QWheelEvent down(over, w->PicShowImage->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w->PicShowImage, &down);
        QVERIFY(w->VScroll->value() > 0);
        // The picture moves against the bar: at a value v its top lies at -v, so its lower part
        // comes into the box.
        QCOMPARE(w->PicShowImage->top(), -w->VScroll->value());
        const int moved = w->VScroll->value();
        QWheelEvent up(over, w->PicShowImage->mapToGlobal(over), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w->PicMainbox, &up);
        QVERIFY(w->VScroll->value() < moved);

        // A question without a picture clears it, and the bars of the last one go.
        serve(harness, Question{});
        // A default Question has no picture. Besides clearing the old one, the window must put the
        // picture's top back to 0, or the next picture would start scrolled.
        QVERIFY(w->Get_ExamInfo(QStringLiteral("735")));
        QVERIFY(w->PicShowImage->picture().isNull());
        QVERIFY(!w->VScroll->isVisible());
        QVERIFY(!w->HScroll->isVisible());
        QCOMPARE(w->PicShowImage->top(), 0);
    }

    // A long line of an explanation wraps: nothing of it is out of sight sideways.
    void longExplanationLinesWrap()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        Question q;
        q.comment = QStringLiteral(
            "Le participe passé employé avec avoir s'accorde avec le complément d'objet direct "
            "quand celui-ci est placé avant le verbe : les fleurs que j'ai cueillies.");
        serve(harness, q);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        // The text is longer than a line of the box can take, so a lack of sideways scrolling
        // means wrapping and not a short text.
        QVERIFY(w->Txtcomment->toPlainText().size() > 100);
        QCOMPARE(w->Txtcomment->horizontalScrollBar()->maximum(), 0);
        QVERIFY(!w->Txtcomment->horizontalScrollBar()->isVisible());
        // One paragraph, on several lines of the box.
        QCOMPARE(w->Txtcomment->blockCount(), 1);
        // Lines are counted by the layout, which may not be ready right after the text is set,
        // hence the wait. One block on more than one line means that the box wrapped the text
        // rather than the text having breaks in it.
        QTRY_VERIFY(w->Txtcomment->document()->firstBlock().layout()->lineCount() > 1);
    }

    // The question is on screen at once, whatever its picture does; the picture fills in.
    void aSlowPictureDoesNotHoldTheQuestion()
    {
        // The picture's reply is held, so all checks before the release describe the window while
        // it waits: the text, tabs, information line and provider are there, the picture area is
        // empty, and no button offers to load again, since nothing has failed yet.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        harness.service.on(QStringLiteral("/media/large.gif"),
                           {testData("large.gif"), 200, 0, FakeService::Behaviour::Hold});
        Question q;
        q.pic = QStringLiteral("media/large.gif");
        serve(harness, q);
        AppState.InfoLine.clear();

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
        QCOMPARE(w->TabStripQ->count(), 3);
        QCOMPARE(w->lbl_TInfo->text(), QStringLiteral("  Photo:Y   Audio:N   Free:N "));
        QCOMPARE(w->lbltigong->text(), QStringLiteral("提供商:法语组"));
        QVERIFY(w->PicShowImage->picture().isNull());
        QVERIFY(!w->CmdPicReload->isVisible());
        QTRY_COMPARE(harness.service.held(), 1);
        QTest::mouseClick(w->OptB, Qt::LeftButton); // answerable meanwhile
        QVERIFY(w->lblfinalcheck->isVisible());

        harness.service.release();
        // The released reply fills the picture in without a further call of the test, and the
        // answer given meanwhile does not stand in its way.
        QTRY_COMPARE(w->PicShowImage->picture().size(), QSize(300, 400));
        QVERIFY(!w->CmdPicReload->isVisible());
        QVERIFY(harness.boxes.isEmpty());
    }

    void aPictureThatFailedIsToldInItsPlace_data()
    {
        // The number in behaviour is one of the fake service's, except -1, which stands for a
        // successful reply whose bytes are no picture. That row fails at decoding, the others at
        // fetching.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a fault of the service")
            << 500 << int(FakeService::Behaviour::Answer) << "错误代码：500 服务器出现故障，请稍后再试";
        QTest::newRow("no reply in time") << 200 << int(FakeService::Behaviour::Stall) << "服务器响应超时";
        QTest::newRow("missing") << 404 << int(FakeService::Behaviour::Answer) << "错误代码：404";
        QTest::newRow("no picture in it") << 200 << -1 << "图片的格式无法识别";
    }

    // A picture that cannot be had is told in the picture area, with the reason in its tooltip
    // and no box; a click on it tries again.
    void aPictureThatFailedIsToldInItsPlace()
    {
        QFETCH(int, status);
        QFETCH(int, behaviour);
        QFETCH(QString, reason);
        GuiHarness harness;
        // Shortens the wait for a reply to 300 ms, so the row in which the service stalls reaches
        // its timeout quickly.
        SetRequestTimeoutMs(300);
        FrmTestMain *w = open(harness);
        harness.service.on(QStringLiteral("/media/p.gif"),
                           behaviour < 0 ? FakeService::Reply{testData("not-a-picture.gif")}
                                         : FakeService::Reply{testData("small.gif"), status, 0,
                                                              FakeService::Behaviour(behaviour)});
        // The question itself arrives as usual. What fails is the picture, so Get_ExamInfo still
        // returns true and the question's text is shown.
        Question q;
        q.pic = QStringLiteral("media/p.gif");
        serve(harness, q);

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        QTRY_VERIFY(w->CmdPicReload->isVisible());
        QCOMPARE(w->CmdPicReload->text(), QStringLiteral("图片无法加载"));
        QVERIFY2(w->CmdPicReload->toolTip().contains(reason), qPrintable(w->CmdPicReload->toolTip()));
        QVERIFY(w->PicShowImage->picture().isNull());
        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));

        // The service has it now.
        harness.service.on(QStringLiteral("/media/p.gif"), {testData("small.gif")});
        // With the log cleared, the comparison further down shows that the click fetches the
        // picture and nothing else: the question is not asked for again.
        harness.service.clearLog();
        QTest::mouseClick(w->CmdPicReload, Qt::LeftButton);
        QTRY_VERIFY(!w->PicShowImage->picture().isNull());
        QVERIFY(!w->CmdPicReload->isVisible());
        QCOMPARE(harness.service.paths(), QStringList{QStringLiteral("/media/p.gif")});
        QVERIFY(harness.boxes.isEmpty());
    }

    // A picture that comes after the student moved on to a question without one shows nowhere.
    void aPictureOvertakenByTheNextQuestionShowsNothing()
    {
        // Three questions follow each other: one whose picture is held, one without a picture and
        // one with a small picture. The late reply is let go once its question has left the
        // screen, and must neither show nor replace what comes after it.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        harness.service.on(QStringLiteral("/media/large.gif"),
                           {testData("large.gif"), 200, 0, FakeService::Behaviour::Hold});
        Question q;
        q.pic = QStringLiteral("media/large.gif");
        serve(harness, q);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        QTRY_COMPARE(harness.service.held(), 1);
        serve(harness, Question{});
        QVERIFY(w->Get_ExamInfo(QStringLiteral("735")));

        QVERIFY(w->PicShowImage->picture().isNull());
        harness.service.release();
        // The next question's picture is the one that shows, and stays.
        harness.service.on(QStringLiteral("/media/small.gif"), {testData("small.gif")});
        Question third;
        third.pic = QStringLiteral("media/small.gif");
        serve(harness, third);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("736")));
        QTRY_VERIFY(!w->PicShowImage->picture().isNull());
        const QSize small = w->PicShowImage->picture().size();
        // The late picture measures 300 x 400, so any other size shows that the one on screen
        // belongs to the third question.
        QVERIFY(small != QSize(300, 400));
        QVERIFY(!w->CmdPicReload->isVisible());
    }

    void explanationAndItsButton_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("isComment");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("canAdd");
        // The text holds a backslash followed by the letter n, and {n}; both are the service's
        // ways of writing a line break. "a\nb{n}c" is shown as three lines.
        QTest::newRow("encoded line breaks") << "a\\nb{n}c"
                                             << "1"
                                             << "a\nb\nc" << false;
        QTest::newRow("no explanation yet") << ""
                                            << "0"
                                            << "" << true;
        // Only "1" closes an explanation to additions. Any other flag, also a missing one, leaves
        // the button enabled, and the existing text is shown all the same.
        QTest::newRow("flag 2") << "x"
                                << "2"
                                << "x" << true;
        QTest::newRow("flag unset") << "x"
                                    << ""
                                    << "x" << true;
    }

    // The display has to set both controls itself. The old text and a button state opposite to the
    // expected one are put there first, so a window that left either alone would fail.
    void explanationAndItsButton()
    {
        QFETCH(QString, comment);
        QFETCH(QString, isComment);
        QFETCH(QString, shown);
        QFETCH(bool, canAdd);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        w->Txtcomment->setPlainText(QStringLiteral("earlier"));
        w->CmdAddComment->setEnabled(!canAdd);
        Question q;
        q.comment = comment;
        q.isComment = isComment;
        serve(harness, q);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        QCOMPARE(w->Txtcomment->toPlainText(), shown);
        QCOMPARE(w->CmdAddComment->isEnabled(), canAdd);
        QCOMPARE(w->lbltigong->text(), QStringLiteral("提供商:法语组"));
    }

    // Follows a clip from its arrival to the countdown, and then to a question without one. The
    // earlier countdown of 99 seconds must give way to the clip's.
    void audioAndCountdown()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        AppState.CountdownTime = TimeValue(99);
        // A length in milliseconds. 125400 gives a countdown of 131 seconds, and 2500 in the tests
        // further down gives 8: both times six more than the whole seconds in the clip.
        harness.audio.length = 125400;
        Question q;
        q.mp3 = QStringLiteral("media/audio/q.mp3");
        serve(harness, q);

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        const QString clip = harness.service.base() + QStringLiteral("/media/audio/q.mp3");
        // The order matters here: what played before is closed first, then the new clip is opened
        // and started, and its length is asked for last.
        QTRY_COMPARE(harness.audio.calls, (QStringList{"close", "close", "open " + clip, "play", "length"}));
        QCOMPARE(AppState.AudioSeconds, 131);
        QCOMPARE(AppState.CountdownTime, SecondsToTime(131));
        QVERIFY(w->TimerPerTest->isActive());
        QVERIFY(w->FrameOpAudio->isEnabled());
        // The handler is called in place of waiting for the timer. One tick takes 131 seconds to
        // 130, shown as 00:02:10.
        w->TimerPerTest_Timer();
        QCOMPARE(w->lbl_TestPerTime->text(), QStringLiteral("00:02:10"));

        // A question without audio closes the clip, disables the panel, and the countdown is over.
        harness.audio.calls.clear();
        serve(harness, Question{});
        QVERIFY(w->Get_ExamInfo(QStringLiteral("735")));
        QCOMPARE(harness.audio.calls, QStringList{"close"});
        QVERIFY(!w->FrameOpAudio->isEnabled());
        QVERIFY(w->TimerPerTest->isActive());
        // The timer stays active without a clip, and a tick at zero leaves 00:00:00 rather than
        // going below it.
        w->TimerPerTest_Timer();
        QCOMPARE(w->lbl_TestPerTime->text(), QStringLiteral("00:00:00"));
    }

    // Refused before anything is sent or changed: the box comes up, the method returns false, and
    // the countdown and current id set above are still there.
    void anEmptyIdShowsNothing()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        AppState.CountdownTime = TimeValue(30);
        AppState.Tid = QStringLiteral("5");
        QVERIFY(!w->Get_ExamInfo(QString()));
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("错误代码：DataError00(无效ID)"));
        QCOMPARE(harness.boxes.first().icon, ui::Icon::Critical);
        QVERIFY(harness.service.paths().isEmpty());
        // The countdown belongs to the question on screen, which stays.
        QCOMPARE(AppState.CountdownTime, TimeValue(30));
        QCOMPARE(AppState.Tid, QStringLiteral("5"));
    }

    // A question the service will not give (founderr=1 in either reply), or a failed request,
    // leaves the question before on screen and current.
    void aQuestionThatCannotBeHadIsNotShown_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("message");
        QTest::newRow("found error in the question")
            << "x<br>iscomment=0"
            << "x<br>founderr=1" << false << "错误代码：DataError001\r\n资源信息：ID-736";
        // The flag counts in the explanations' reply too, although the question's own reply is in
        // order, and spaces around the 1 are ignored.
        QTest::newRow("found error in the explanations")
            << "x<br>founderr= 1 "
            << "x<br>freeflag=0" << false << "错误代码：DataError001\r\n资源信息：ID-736";
        QTest::newRow("connection reset")
            << "x"
            << "" << true << "错误代码：2\r\n错误信息：服务器中断了连接资源信息：736--";
        // What the parser keeps of the question before must not be shown as this one.
        QTest::newRow("a reply without the question")
            << "x<br>iscomment=0<br>commenttext="
            << "Pravolo" << false << "错误代码：DataError001\r\n资源信息：ID-736";
        // An empty reply is told like a question that does not exist, not like a failure of the
        // connection.
        QTest::newRow("an empty reply") << "x<br>iscomment=0<br>commenttext="
                                        << "" << false << "错误代码：DataError001\r\n资源信息：ID-736";
    }

    // Starts with question 734 on screen and asks for 736. All that belongs to 734 must remain:
    // its id, text, provider, information line, clip and countdown. This means the window may
    // touch nothing until both replies have proved good.
    void aQuestionThatCannotBeHadIsNotShown()
    {
        QFETCH(QString, comment);
        QFETCH(QString, question);
        QFETCH(bool, reset);
        QFETCH(QString, message);
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        const QString line = w->lbl_TInfo->text();
        AppState.CountdownTime = TimeValue(30); // the listening time of the question on screen
        harness.service.reply(QStringLiteral("getconfigcomment"), comment);
        if (reset)
            harness.service.on(QStringLiteral("GetTD"), {{}, 200, 0, FakeService::Behaviour::Reset});
        else
            harness.service.reply(QStringLiteral("GetTD"), question);
        harness.audio.calls.clear();

        QVERIFY(!w->Get_ExamInfo(QStringLiteral("736")));

        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, message);
        QCOMPARE(AppState.Tid, QStringLiteral("734"));
        QCOMPARE(w->lbl_TInfo->text(), line);
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
        QCOMPARE(w->lbltigong->text(), QStringLiteral("提供商:法语组"));
        QVERIFY(harness.audio.calls.isEmpty());
        QCOMPARE(AppState.CountdownTime, TimeValue(30));
        // The founderr of one display does not carry over to the next.
        serve(harness, Question{});
        // Works with 737 right after the failure, so neither founderr nor a broken request leaves
        // anything behind that would block the next display.
        QVERIFY(w->Get_ExamInfo(QStringLiteral("737")));
    }

    // A malformed reply is told once the question has been taken from it: a reply read while its
    // box is up cannot change what goes on screen.
    void aMalformedQuestionReplyIsToldAfterTheQuestionIsTaken()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        Question q;
        q.subs[0].text = QStringLiteral("Que lit-on ?");
        serve(harness, q);
        // A piece without an equals sign makes the reply malformed, told as error 5. The pieces
        // before it are still good, so the question is shown.
        harness.service.reply(QStringLiteral("GetTD"), getTDReply(q) + QStringLiteral("<br>garbage"));
        // Replaces the harness's own handler, so the request has to be added to boxes by hand.
        // ParseReply writes into AppState, which is what another reply arriving behind the box
        // would do.
        ui::SetMessageBoxHandler([&](const ui::MessageBoxRequest &request) {
            harness.boxes << request;
            // Another question's reply, read while the box waits.
            (void)ParseReply(getTDReply(Question{}));
            return ui::Answer::Ok;
        });

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        QCOMPARE(harness.boxes.size(), 1);
        QVERIFY(harness.boxes.first().text.startsWith(QStringLiteral("错误代码：5\r\n")));
        // The text is the one of the question asked for and not the default one parsed while the
        // box was up, so the window had copied it out of AppState before it opened the box.
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Que lit-on ?"));
        QCOMPARE(w->TabStripQ->count(), 3);
    }

    // --- The tree's click ---

    void clickingAQuestionNodeShowsItAgain()
    {
        // A click on a node fetches its question again but costs nothing: the tree keeps its three
        // nodes and the count stays at 7. The node turns red, the old verdict goes, and the line
        // starts anew without the type that a draw would have put there.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        serve(harness, Question{});
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_15"));
        QTest::mouseClick(w->OptA, Qt::LeftButton); // a verdict on screen
        AppState.InfoLine = QStringLiteral("Type:Read");

        // The click goes to the viewport because the nodes are drawn there, and visualItemRect
        // gives its place in the viewport's coordinates.
        const QRect place = w->TreeView->visualItemRect(node);
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {}, place.center());

        QCOMPARE(inReadingOrder(harness.service.paths()),
                 (QStringList{"/testfr/getconfigcomment/15/marie/pw/N", "/testfr/GetTD/15/marie/pw/N"}));
        QCOMPARE(node->foreground(0).color(), QColor(255, 0, 0));
        QCOMPARE(w->TreeView->node(QStringLiteral("key_12"))->foreground(0).color(),
                 w->TreeView->palette().color(QPalette::Text));
        QVERIFY(w->lblfinalcheck->isHidden());
        QCOMPARE(w->lbl_TInfo->text(), QStringLiteral("  Photo:N   Audio:N   Free:N "));
        QCOMPARE(AppState.Tid, QStringLiteral("15"));
        QCOMPARE(w->TreeView->nodeCount(), 3);
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩7题"));

        // Red for good: showing another question does not take it back.
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(w->TreeView->node(QStringLiteral("key_12"))).center());
        QCOMPARE(node->foreground(0).color(), QColor(255, 0, 0));
    }

    void nodesThatAreNoQuestion_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("the root") << "boot"
                                  << "";
        // The part after "key_" has to be a number above zero as a whole. "key_12a" is not read as
        // 12, and 0 and -4 are passed over; none of them brings a box.
        QTest::newRow("a number followed by letters") << "key_12a"
                                                      << "";
        QTest::newRow("zero") << "key_0"
                              << "";
        QTest::newRow("below zero") << "key_-4"
                                    << "";
        QTest::newRow("no key") << ""
                                << "非法操作!";
    }

    // A click on such a node clears the information line and goes no further: no request, no red
    // colour and, except for a node without a key, no message.
    void nodesThatAreNoQuestion()
    {
        QFETCH(QString, key);
        QFETCH(QString, message);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QTreeWidgetItem *node = w->TreeView->node(key);
        // The root is in the tree already; the other rows have to be added. For the row without a
        // key, a plain item is hung under the root, past addNode, so the tree has no key for it.
        // For the others addNode makes a keyed node, which is the one clicked.
        if (!node) {
            node = new QTreeWidgetItem(QStringList{QStringLiteral("odd")});
            w->TreeView->node(QStringLiteral("boot"))->addChild(node);
            if (!key.isEmpty())
                QVERIFY(w->TreeView->addNode(QStringLiteral("boot"), key, QStringLiteral("odd")));
            node = key.isEmpty() ? node : w->TreeView->node(key);
        }
        AppState.InfoLine = QStringLiteral("Type:Read");

        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(node).center());

        QVERIFY(AppState.InfoLine.isEmpty());
        QVERIFY(harness.service.paths().isEmpty());
        QCOMPARE(harness.boxes.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(harness.boxes.first().text, message);
        QCOMPARE(node->foreground(0).color(), w->TreeView->palette().color(QPalette::Text));
    }

    // --- Drawing ---

    // A service of today answers a draw with the question's id, which the window fetches; one
    // that answers it whole brings the question in the draw's reply, a round trip sooner.
    void aDrawShowsAddsAndRefreshes_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::newRow("the id alone") << false;
        QTest::newRow("the question whole") << true;
    }

    // Both kinds of service must leave the same screen, so all the checks are shared but for the
    // requests. The whole reply saves the two fetches between the draw and the confirm.
    void aDrawShowsAddsAndRefreshes()
    {
        QFETCH(bool, whole);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // The rules reach the service in the order level, type, postgraduate flag and bank, so
        // these give GetRandTD/2/2/1/0. The type is used again in the confirm, getopuserconfig/2.
        w->setDrawRules({.level = 2, .type = 2, .postgraduate = 1, .bank = 0});
        Question q;
        q.comment = QStringLiteral("Une explication.");
        serveDraw(harness, q);
        if (whole) {
            harness.service.reply(QStringLiteral("GetRandTD"), wholeDrawReply(q));
            // With a whole reply the separate fetches are not needed. Making them fail with a 500
            // means that a window which sent them all the same would show it in a box or on
            // screen.
            harness.service.on(QStringLiteral("GetTD"), {{}, 500});
            harness.service.on(QStringLiteral("getconfigcomment"), {{}, 500});
        }

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        const QStringList fetched = {"/testfr/getconfigcomment/734/marie/pw/N",
                                     "/testfr/GetTD/734/marie/pw/N"};
        const QStringList expected =
            QStringList{"/testfr/GetRandTD/2/2/1/0/marie/pw/N"} + (whole ? QStringList() : fetched)
            + QStringList{"/testfr/getopuserconfig/2/marie/pw/N", "/testfr/getuserconfig/marie/pw/N"};
        QCOMPARE(inReadingOrder(harness.service.paths()), expected);
        QCOMPARE(w->Lbl_T_Value->text(), q.subs.first().text);
        QCOMPARE(w->Txtcomment->toPlainText(), q.comment);
        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(w->lbl_TInfo->text(), QStringLiteral("Type: Grammar   Photo:N   Audio:N   Free:N "));
        // The values are those of getuserconfig, which is read last: 12 points and 5 grammar
        // questions, not the 11 and 6 of the confirm.
        QCOMPARE(w->lblscore->text(), QStringLiteral("12分"));
        QCOMPARE(w->lbltype1->text(), QStringLiteral("剩4题"));
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩5题"));
        QCOMPARE(w->lbltype3->text(), QStringLiteral("剩1题"));
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_734"));
        QVERIFY(node);
        // The number is the node's place among the questions: 12 and 15 were there before, so this
        // one is the third. It keeps the normal colour, as red is for nodes that were clicked.
        QCOMPARE(node->text(0), QStringLiteral("ID:3"));
        QCOMPARE(node->foreground(0).color(), w->TreeView->palette().color(QPalette::Text));
        QVERIFY(w->lblfinalcheck->isHidden());
        QVERIFY(!w->FrameOpAudio->isEnabled());
    }

    // The counts a whole draw brings show with its question: a confirm that fails after it leaves
    // them (and says so), where after a draw of the id alone the count of its type is unknown.
    void aConfirmThatFailsAfterADraw_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("grammarLeft");
        QTest::newRow("the id alone") << false << QStringLiteral("剩?题");
        QTest::newRow("the question whole") << true << QStringLiteral("剩5题");
    }

    // The question is shown in both rows, since the draw itself went well, and the failed confirm
    // brings one box. The rows differ in the count: 5 was told by the whole reply, while after the
    // id alone the window knows only that the old count no longer holds.
    void aConfirmThatFailsAfterADraw()
    {
        QFETCH(bool, whole);
        QFETCH(QString, grammarLeft);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        w->setDrawRules({.level = 2, .type = 2, .postgraduate = 0, .bank = 0});
        serveDraw(harness);
        if (whole)
            harness.service.reply(QStringLiteral("GetRandTD"), wholeDrawReply());
        harness.service.on(QStringLiteral("getopuserconfig"), {{}, 503});

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(AppState.Tid, QStringLiteral("734"));
        QCOMPARE(w->lbltype2->text(), grammarLeft);
    }

    // The counts' replies empty AppState's sub-questions and clip; the question on screen keeps
    // its own, so its other tabs and its clip still work after a draw.
    void aDrawnQuestionKeepsItsSubQuestionsAndClip()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        Question q;
        q.mp3 = QStringLiteral("media/q.mp3");
        serveDraw(harness, q);
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        // Shows that the situation is really there: the replies after the question have emptied
        // AppState. The second tab can therefore work only from what the window keeps itself.
        QVERIFY(AppState.subQuestion(2).TValueValue.isEmpty());
        QTRY_VERIFY(harness.audio.calls.contains(QStringLiteral("play")));
        harness.audio.calls.clear();
        harness.service.clearLog();

        QTabBar *bar = w->TabStripQ->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Combien paie-t-il ?"));
        QTest::mouseClick(w->OptC, Qt::LeftButton);
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:3"));
        QTest::mouseClick(w->CmdReplay, Qt::LeftButton);
        // Playing again closes, closes and opens as at first, with the address the window kept.
        QCOMPARE(harness.audio.calls.mid(0, 3),
                 (QStringList{"close", "close", "open " + harness.service.base() + "/media/q.mp3"}));
        QVERIFY(harness.service.paths().isEmpty()); // the clip is played again from what came
    }

    void aListeningDrawEnablesTheAudioPanel()
    {
        // The panel follows the type of the draw as well as the clip. A listening draw enables it
        // even though this question has none, where the grammar draw tested above leaves it
        // disabled.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        w->setDrawRules({.type = 1});
        AppState.Part1AllowNum = QStringLiteral("3");
        serveDraw(harness); // a question without audio
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QCOMPARE(w->lbl_TInfo->text(), QStringLiteral("Type:Audio   Photo:N   Audio:N   Free:N "));
        QVERIFY(w->FrameOpAudio->isEnabled());
        // Icons are compared by their pixels at 16 x 16, since two QIcon objects made from the
        // same picture cannot be compared with each other.
        QCOMPARE(w->TreeView->node(QStringLiteral("key_734"))->icon(0).pixmap(16).toImage(),
                 QIcon(QStringLiteral(":/pictures/tree-listening.png")).pixmap(16).toImage());
    }

    void aRefusedDrawSendsNothing_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("count");
        // A draw needs a count that reads as a number above zero. An empty count and a word are
        // treated like none left.
        QTest::newRow("none left") << 2 << "0";
        QTest::newRow("count unset") << 2 << "";
        QTest::newRow("count not a number") << 2 << "many";
        // The grammar count of 9 would allow a draw, so what is refused here is the type itself.
        QTest::newRow("no such type") << 4 << "9";
    }

    // The check comes before the request, so nothing is sent and nothing can be charged. The old
    // information line is cleared even so.
    void aRefusedDrawSendsNothing()
    {
        QFETCH(int, type);
        QFETCH(QString, count);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        w->setDrawRules({.type = type});
        AppState.Part2AllowNum = count;
        AppState.InfoLine = QStringLiteral("old");

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QVERIFY(harness.service.paths().isEmpty());
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text, QStringLiteral("没有权限提取试题,请检查!"));
        QCOMPARE(harness.boxes.first().icon, ui::Icon::Critical);
        QVERIFY(AppState.InfoLine.isEmpty());
    }

    // What the rules dialog gives is what the next draw asks for: level, type, postgraduate flag,
    // bank, in that order; 取消 keeps the rules the window had.
    void theChosenRulesGoWithTheDraw_data()
    {
        QTest::addColumn<QList<int>>("options"); // the option of level, type and bank; the box
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("draw");
        // Shows how the options map. Level and type are sent as the index plus one; the bank is 3
        // for the first option, 0 for the second and 1 for the third. So 0, 1, 0 without the box
        // gives 1/2/0/3, the rules the window starts with.
        QTest::newRow("unchanged") << QList<int>{0, 1, 0, 0} << true
                                   << "/testfr/GetRandTD/1/2/0/3/marie/pw/N";
        QTest::newRow("everything else")
            << QList<int>{2, 2, 2, 1} << true << "/testfr/GetRandTD/3/3/1/1/marie/pw/N";
        QTest::newRow("the practice bank is 0")
            << QList<int>{1, 0, 1, 0} << true << "/testfr/GetRandTD/2/1/0/0/marie/pw/N";
        QTest::newRow("postgraduate only, all banks")
            << QList<int>{0, 1, 0, 1} << true << "/testfr/GetRandTD/1/2/1/3/marie/pw/N";
        QTest::newRow("取消") << QList<int>{2, 2, 2, 1} << false << "/testfr/GetRandTD/1/2/0/3/marie/pw/N";
    }

    // The dialog is filled in and closed by the harness's callback while the window waits for it.
    // The path of the next draw then tells which rules the window has kept.
    void theChosenRulesGoWithTheDraw()
    {
        QFETCH(QList<int>, options);
        QFETCH(bool, confirm);
        QFETCH(QString, draw);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        // Rows of type 1 and 3 need questions left of their own type, or the window would refuse
        // the draw before sending it. Type 2 has its 7 from open.
        AppState.Part1AllowNum = QStringLiteral("5");
        AppState.Part3AllowNum = QStringLiteral("5");
        harness.onModal = [&](QWidget *dialog) {
            auto *rules = qobject_cast<frmset *>(dialog);
            QVERIFY(rules);
            QTest::mouseClick(rules->Oplevel[options[0]], Qt::LeftButton);
            QTest::mouseClick(rules->OpType[options[1]], Qt::LeftButton);
            QTest::mouseClick(rules->OpFreeFlag[options[2]], Qt::LeftButton);
            rules->Checkkaoyan->setChecked(options[3] == 1);
            QTest::mouseClick(confirm ? rules->CmdTrue : rules->CmdCancel, Qt::LeftButton);
        };
        QTest::mouseClick(w->CmdSet, Qt::LeftButton);
        QCOMPARE(harness.modals, 1);
        serveDraw(harness);

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QVERIFY2(harness.boxes.isEmpty(), qPrintable(harness.boxes.value(0).text));
        QCOMPARE(harness.service.paths().value(0), draw);
    }

    void aDrawWithoutAQuestion_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("id 0") << "x<br>tid=0";
        QTest::newRow("empty id") << "x<br>tid=";
        QTest::newRow("no id at all") << "x<br>userscore=3";
        QTest::newRow("not a number") << "x<br>tid=abc";
    }

    // Each of these replies means that no question was drawn. The window says so once and stops
    // after the single request, and the question before stays on screen and current, without a new
    // node in the tree.
    void aDrawWithoutAQuestion()
    {
        QFETCH(QString, reply);
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        harness.service.clearLog();
        harness.service.reply(QStringLiteral("GetRandTD"), reply);
        const int nodes = w->TreeView->nodeCount();

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("GetRandTD")});
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text,
                 QStringLiteral("提示: 系统返回错误，没有相关试题显示！请更改左边的设置后重试!"));
        QCOMPARE(w->TreeView->nodeCount(), nodes);
        QCOMPARE(AppState.Tid, QStringLiteral("734"));
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
    }

    void aFailedRequestEndsTheDraw_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("confirmReply");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("inTree");
        QTest::addColumn<QString>("score");
        QTest::addColumn<bool>("boxed");
        const QString tells = QStringLiteral(
            "Pravolo<br>userscore=11<br>part1allownum=4<br>part2allownum=6<br>part3allownum=1");
        // The columns give the state after the failure: is the question shown, does it have a
        // node, which score stands, and was there a box. A draw that failed itself leaves nothing
        // behind and the score at its starting 0.
        QTest::newRow("the draw") << "GetRandTD" << tells << false << false << "0分" << true;
        // Charged, and not shown: its node lets the student show it again.
        QTest::newRow("the question") << "GetTD" << tells << false << true << "0分" << true;
        // The confirm had already told the points and counts: what is on screen is right.
        QTest::newRow("the counts, after a confirm that told them")
            << "getuserconfig" << tells << true << true << "11分" << false;
        QTest::newRow("the counts, after a confirm that told nothing")
            << "getuserconfig"
            << "Pravolo" << true << true << "0分" << true;
    }

    // Breaks off one request of the draw by a reset and checks how far the draw got. Afterwards a
    // second draw with good replies has to work, so a failure may not leave the window locked.
    void aFailedRequestEndsTheDraw()
    {
        QFETCH(QString, failing);
        QFETCH(QString, confirmReply);
        QFETCH(bool, shown);
        QFETCH(bool, inTree);
        QFETCH(QString, score);
        QFETCH(bool, boxed);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        serveDraw(harness);
        harness.service.reply(QStringLiteral("getopuserconfig"), confirmReply);
        harness.service.on(failing, {{}, 200, 0, FakeService::Behaviour::Reset});
        // The failure has to appear as a warning instead: ignoreMessage makes the test fail when
        // the announced message does not come.
        if (!boxed) // told on standard error instead
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("getuserconfig")));

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), boxed ? 1 : 0);
        if (boxed)
            QVERIFY(harness.boxes.first().text.startsWith(
                QStringLiteral("错误代码：2\r\n错误信息：服务器中断了连接")));
        QCOMPARE(w->TreeView->node(QStringLiteral("key_734")) != nullptr, inTree);
        QCOMPARE(w->lbl_TInfo->text() != QStringLiteral("Info:N/A"), shown);
        QCOMPARE(w->lblscore->text(), score);
        if (!boxed)
            QCOMPARE(w->lbltype2->text(), QStringLiteral("剩6题"));
        QVERIFY(w->CmdGetshiti->isEnabled());
        // The window goes on: the next draw works.
        serveDraw(harness);
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QCOMPARE(w->lblscore->text(), QStringLiteral("12分"));
        // Applies to the row in which GetTD failed. Question 735 is drawn in between so that 734
        // is not the current one when its node is clicked, and the click has to fetch it.
        if (inTree && !shown) {
            // The question whose display failed is shown from its node.
            harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("Pravolo<br>tid=735"));
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
            harness.service.clearLog();
            QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_734"));
            QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                              w->TreeView->visualItemRect(node).center());
            QCOMPARE(AppState.Tid, QStringLiteral("734"));
            QVERIFY(harness.service.paths().contains(QStringLiteral("/testfr/GetTD/734/marie/pw/N")));
        }
    }

    // The network may send a draw twice: Qt sends a GET again on its own when its connection
    // drops before the reply begins. Both carry the id of the press, which only the practice
    // service gets, and each press has an id of its own.
    void aDrawCarriesTheIdOfItsPress()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        serveDraw(harness);
        int draws = 0;
        // Sets the reply as the request arrives: the first draw has its connection closed, the
        // second gets a question. The counter also shows that one press put two requests on the
        // wire.
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("/GetRandTD/")))
                return;
            harness.service.on(QStringLiteral("GetRandTD"),
                               ++draws == 1
                                   ? FakeService::Reply{{}, 200, 0, FakeService::Behaviour::CloseAtOnce}
                                   : FakeService::Reply{"Pravolo<br>tid=734"});
        });

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(draws, 2);
        QCOMPARE(harness.service.names().mid(0, 2), (QStringList{"GetRandTD", "GetRandTD"}));
        const QList<QByteArray> ids = harness.service.requestIds();
        QCOMPARE(ids.size(), harness.service.paths().size());
        QCOMPARE(ids.at(0).size(), 32);
        // The sending repeated by the network has the id of the first, by which the service can
        // tell that it is the same draw and charge it once.
        QCOMPARE(ids.at(1), ids.at(0));
        // The first two entries are the draws. Every request after them, question, confirm and
        // counts, goes without an id.
        for (qsizetype i = 2; i < ids.size(); ++i)
            QVERIFY2(ids.at(i).isEmpty(), qPrintable(harness.service.paths().at(i)));
        QVERIFY(w->TreeView->node(QStringLiteral("key_734")));

        harness.service.clearLog();
        harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("Pravolo<br>tid=735"));
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QCOMPARE(harness.service.names().value(0), QStringLiteral("GetRandTD"));
        QCOMPARE(harness.service.requestIds().value(0).size(), 32);
        QVERIFY(harness.service.requestIds().value(0) != ids.at(0));
    }

    // A draw the service answered is over, whatever it answered: the next press is a new draw,
    // and nothing more is asked of the service. Only a reply that was not read leaves a draw
    // that may have been charged unseen.
    void aDrawTheServiceAnsweredIsOver_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("a question") << "Pravolo<br>tid=734";
        QTest::newRow("none left, or no question") << "Pravolo<br>tid=0";
        QTest::newRow("an empty reply") << "";
    }
    // Presses twice and compares the ids. A lost draw would make the window fetch the history list
    // with the next answer, so the absence of that request shows that no draw is held to be open.
    void aDrawTheServiceAnsweredIsOver()
    {
        QFETCH(QString, reply);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        serveDraw(harness);
        harness.service.reply(QStringLiteral("GetRandTD"), reply);
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        const QByteArray first = harness.service.requestIds().value(0);
        QCOMPARE(first.size(), 32);

        harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("Pravolo<br>tid=735"));
        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QCOMPARE(harness.service.names().value(0), QStringLiteral("GetRandTD"));
        QVERIFY(harness.service.requestIds().value(0) != first);
        QVERIFY(!harness.service.names().contains(QStringLiteral("Gethistorytidlist")));
        QVERIFY(w->TreeView->node(QStringLiteral("key_735")));
    }

    // A draw whose reply was lost may have been charged: once the service answers a press again,
    // even with no question (the rules changed meanwhile), the tree and the counts come from it.
    // When they cannot be had then, nothing is told, and the press after asks again.
    void aLostDrawReachesTheTreeOnceTheServiceAnswers()
    {
        // Four presses: the first is lost with a 502, the second is answered but the history
        // fails, the third brings the history and the counts, and the fourth is an ordinary draw
        // again. The question mark stands from the loss until the counts are known.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        serveDraw(harness);
        harness.service.on(QStringLiteral("GetRandTD"), {{}, 502});
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩?题"));

        // Other rules than those of the lost draw, and a reply without a question. The answer
        // still shows that the service is reachable, which is enough for the window to look for
        // the lost draw.
        w->setDrawRules({2, 2, 0, 3});
        harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("Pravolo<br>tid=0"));
        harness.service.on(QStringLiteral("Gethistorytidlist"), {{}, 200, 0, FakeService::Behaviour::Reset});
        harness.boxes.clear();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        // One box, about the missing question. The history that could not be had is passed over in
        // silence and stays due.
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text,
                 QStringLiteral("提示: 系统返回错误，没有相关试题显示！请更改左边的设置后重试!"));

        // Question 901 is the one charged unseen. Its node can only come from this list, since the
        // draw itself still answers tid=0.
        harness.service.reply(QStringLiteral("Gethistorytidlist"),
                              QStringLiteral("x<br>nottidlist=12,15,901<br>nottidtypelist=1,3,2"));
        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        QVERIFY(harness.service.names().contains(QStringLiteral("Gethistorytidlist")));
        QVERIFY(w->TreeView->node(QStringLiteral("key_901")));
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩5题"));
        QCOMPARE(w->lblscore->text(), QStringLiteral("12分"));

        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        // A single request: once the history has been read the matter is closed and is not asked
        // about again.
        QCOMPARE(harness.service.names(), QStringList{QStringLiteral("GetRandTD")});
    }

    // A service that no longer takes the student's sign-in (a teacher set a new password) ends
    // the practice, whichever reply says so, and the student signs in again from the start screen.
    void aRefusedSignInEndsThePractice_data()
    {
        QTest::addColumn<QString>("refusing");
        QTest::addColumn<bool>("byTheTree");
        QTest::newRow("the draw") << "GetRandTD" << false;
        QTest::newRow("the explanations") << "getconfigcomment" << false;
        QTest::newRow("the question") << "GetTD" << false;
        QTest::newRow("the confirm") << "getopuserconfig" << false;
        QTest::newRow("the counts") << "getuserconfig" << false;
        QTest::newRow("a question of the tree") << "GetTD" << true;
    }

    // Puts allowuserlogin=0 into one reply of the display or draw at a time. Whichever it is, one
    // box is shown, the practice window goes and the start screen is back with its sign-in button
    // enabled.
    void aRefusedSignInEndsThePractice()
    {
        QFETCH(QString, refusing);
        QFETCH(bool, byTheTree);
        GuiHarness harness;
        // The window is deleted in the course of the test, so it is held by a QPointer, which
        // becomes null then. A plain pointer could not be asked afterwards.
        QPointer<FrmTestMain> w = openWithQuestion(harness);
        QTest::mouseClick(w->OptB, Qt::LeftButton);
        serveDraw(harness);
        harness.service.reply(refusing, QStringLiteral("Pravolo<br>allowuserlogin=0"));
        harness.boxes.clear();
        bool questionKept = true;
        // The question has to be looked at from inside the box, because the window is gone by the
        // time the click returns.
        ui::SetMessageBoxHandler([&](const ui::MessageBoxRequest &request) {
            harness.boxes << request;
            // Nothing of the refused reply reached the screen.
            questionKept = w && w->Lbl_T_Value->text() == QStringLiteral("Où se passe la scène ?")
                           && w->OptB->text() == QStringLiteral("B. Au marché");
            return ui::Answer::Ok;
        });

        if (byTheTree) {
            QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_15"));
            QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                              w->TreeView->visualItemRect(node).center());
        } else {
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        }

        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes.first().text,
                 QStringLiteral("您的登录已被拒绝（密码可能已被更改），请重新登录!"));
        QCOMPARE(harness.boxes.first().icon, ui::Icon::Critical);
        QVERIFY(questionKept);
        QTRY_VERIFY(w.isNull() || !w->isVisible());
        QPointer<frmstart> start = Forms::openStartScreen();
        QTRY_VERIFY(start && start->isVisible());
        QVERIFY(start->isEnabled());
        QVERIFY(start->Cmdlogin->isEnabled());
        // Leaving the practice this way must not be taken for the end of the program, though the
        // student's window closes.
        QCOMPARE(harness.programEnds, 0);
    }

    // Pause, P and Stop act on a clip still on its way as on one that plays.
    void clipControlsBeforeTheClipArrives_data()
    {
        QTest::addColumn<QString>("controls"); // P: the key; p: the pause button; s: stop
        QTest::addColumn<bool>("plays");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("countsDown");
        QTest::newRow("P") << "P" << false << true << true;
        QTest::newRow("the pause button") << "p" << false << true << true;
        QTest::newRow("P, then P again") << "PP" << true << false << true;
        QTest::newRow("stop") << "s" << false << false << false;
        QTest::newRow("nothing") << "" << true << false << true;
    }

    // The clip is held, the controls are used, and only then does it arrive. The window has to
    // remember the last wish: a paused clip is loaded but not started and the countdown is set,
    // while a stopped one leaves the countdown at 0.
    void clipControlsBeforeTheClipArrives()
    {
        QFETCH(QString, controls);
        QFETCH(bool, plays);
        QFETCH(bool, paused);
        QFETCH(bool, countsDown);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        harness.audio.length = 2500;
        Question q;
        q.mp3 = QStringLiteral("media/slow.mp3");
        serve(harness, q);
        harness.service.on(QStringLiteral("/media/slow.mp3"),
                           {testData("short.mp3"), 200, 0, FakeService::Behaviour::Hold});
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        QTRY_COMPARE(harness.service.held(), 1);
        for (const QChar control : controls) {
            if (control == u'P')
                QTest::keyClick(w, Qt::Key_P);
            else
                QTest::mouseClick(control == u'p' ? w->CmdPause : w->CmdStop, Qt::LeftButton);
        }
        harness.audio.calls.clear();

        harness.service.release();

        // The length is asked for in every row, played or not, so it marks the moment when the
        // arrival has been dealt with. Checking for "play" any earlier would prove nothing.
        QTRY_VERIFY(harness.audio.calls.contains(QStringLiteral("length")));
        QCOMPARE(harness.audio.calls.contains(QStringLiteral("play")), plays);
        QCOMPARE(harness.audio.calls.contains(QStringLiteral("pause")), paused);
        QCOMPARE(AppState.CountdownTime, countsDown ? SecondsToTime(8) : TimeValue(0));
        if (paused) {
            // The next P goes on with the clip.
            harness.audio.calls.clear();
            // After a pause before the arrival, the key sends "resume", as it would for a clip
            // paused in the middle.
            QTest::keyClick(w, Qt::Key_P);
            QCOMPARE(harness.audio.calls, QStringList{QStringLiteral("resume")});
        }
    }

    // --- One question at a time, and closing during a wait ---

    void oneQuestionActionAtATime()
    {
        // While the first draw is held, a second press and a click in the tree have to be ignored,
        // but the clock and the answers go on. The log then shows one draw with its four further
        // requests and nothing of 12.
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        harness.service.clearLog();
        serveDraw(harness);
        harness.service.on(QStringLiteral("GetRandTD"),
                           {"x<br>tid=734", 200, 0, FakeService::Behaviour::Hold});
        bool otherControlsWork = false;
        bool highlightStayed = false;
        QTreeWidgetItem *highlighted = w->TreeView->node(QStringLiteral("key_15"));
        w->TreeView->setCurrentItem(highlighted);
        // The window's click does not return until the draw is over, so the steps in between have
        // to be run from its own wait. The signal tells that the request is there, and the zero
        // timer puts the steps into the event loop that the wait is serving. The locals taken by
        // reference outlive them for the same reason.
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("GetRandTD")))
                return;
            QTimer::singleShot(0, this, [&] {
                QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
                QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_12"));
                QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                                  w->TreeView->visualItemRect(node).center());
                // The ignored click does not point the tree at a question that is not shown.
                highlightStayed = w->TreeView->currentItem() == highlighted && !node->isSelected();
                w->TimerDate_Timer();
                QTest::mouseClick(w->OptB, Qt::LeftButton);
                otherControlsWork = w->OptB->isChecked() && w->lblfinalcheck->isVisible();
                harness.service.release();
            });
        });

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QVERIFY(otherControlsWork);
        QVERIFY(highlightStayed);
        QCOMPARE(inReadingOrder(withoutReports(harness.service.names())),
                 (QStringList{"GetRandTD", "getconfigcomment", "GetTD", "getopuserconfig", "getuserconfig"}));
        QCOMPARE(w->TreeView->node(QStringLiteral("key_12"))->foreground(0).color(),
                 w->TreeView->palette().color(QPalette::Text));
        // Once the draw is over, the tree's click works again.
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(w->TreeView->node(QStringLiteral("key_12"))).center());
        // Five requests of the draw and two for the question of the clicked node. The reports are
        // left out because they arrive at a time of their own.
        QCOMPARE(withoutReports(harness.service.names()).size(), 7);
    }

    // The rows hold the draw at different depths: before a question is known, while it is fetched,
    // while its picture loads, and after it is shown. The text is matched within the path, so a
    // name and an address both work.
    void closingTheWindowDuringAWait_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("the draw") << "GetRandTD";
        QTest::newRow("the question") << "GetTD";
        QTest::newRow("the picture") << "/media/p.gif";
        QTest::newRow("the counts") << "getopuserconfig";
    }

    // Closing during a wait has to end the draw quietly: no box, no further request and no clip
    // left playing, even though the held reply arrives afterwards.
    void closingTheWindowDuringAWait()
    {
        QFETCH(QString, held);
        GuiHarness harness;
        QPointer<FrmTestMain> w = open(harness);
        Question q;
        q.pic = QStringLiteral("media/p.gif");
        q.mp3 = QStringLiteral("media/q.mp3");
        serveDraw(harness, q);
        harness.service.on(held, {"x", 200, 0, FakeService::Behaviour::Hold});
        QStringList sentUntilClosed;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(held))
                return;
            QTimer::singleShot(0, this, [&] {
                w->close(); // brings the start screen back, with its banner request
                // Taken right after the close and before the release. The later comparison with
                // the full log shows that the released reply started nothing new.
                sentUntilClosed = harness.service.paths();
                harness.service.release();
            });
        });

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QTRY_VERIFY(w.isNull());
        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(sentUntilClosed.last(), QStringLiteral("/testfr/getmainadconfig/N"));
        QCOMPARE(harness.service.paths(), sentUntilClosed);
        QVERIFY(harness.audio.calls.isEmpty() || harness.audio.calls.last() == u"close");
    }

    void closingTheWindowDuringATreeClick_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("the close box") << true;
        QTest::newRow("exit answered Yes") << false;
    }

    // The tree's own mouse handling is still running when the window is closed during the fetch
    // of the clicked question: the window must outlive it.
    void closingTheWindowDuringATreeClick()
    {
        // Closes the window from within its own mouse handling, once directly and once by the exit
        // button with its question answered Yes. The reply is released last, so the wait ends in a
        // window that is already closed.
        QFETCH(bool, closeBox);
        GuiHarness harness;
        QPointer<FrmTestMain> w = open(harness);
        serve(harness, Question{});
        harness.service.on(QStringLiteral("GetTD"),
                           {getTDReply({}).toUtf8(), 200, 0, FakeService::Behaviour::Hold});
        // The answer to the exit button's question. The row with the close box does not ask, which
        // is why it expects no box.
        harness.answers << ui::Answer::Yes;
        QPointer<FrmProgress> progress;
        bool closedWhileWaiting = false;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("/GetTD/")))
                return;
            // Two zero timers in a row: the first closes the window, the second lets the reply go
            // in a later turn of the loop.
            QTimer::singleShot(0, this, [&] {
                if (closeBox)
                    w->close();
                else
                    QTest::mouseClick(w->CmdExit, Qt::LeftButton);
                // Neither the window nor its progress window stays on screen.
                closedWhileWaiting = (w.isNull() || !w->isVisible()) && (!progress || !progress->isVisible());
                // Queued after the window's deferred deletion, which the wait goes on to serve.
                QTimer::singleShot(0, this, [&] { harness.service.release(); });
            });
        });

        QTest::mouseClick(w->CmdProgress, Qt::LeftButton);
        progress = w->findChild<FrmProgress *>();
        QVERIFY(progress && progress->isVisible());
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(w->TreeView->node(QStringLiteral("key_15"))).center());

        QVERIFY(closedWhileWaiting);
        QTRY_VERIFY(w.isNull());
        // The progress window is a child of the practice window, so it is deleted along with it
        // and its QPointer is null too.
        QVERIFY(progress.isNull());
        QCOMPARE(harness.boxes.size(), closeBox ? 0 : 1);
        QVERIFY(!Forms::practiceWindow());
        QPointer<frmstart> start = Forms::openStartScreen();
        QVERIFY(start && start->isVisible());
    }

    // --- The question's two requests go together ---

    void theQuestionsRequestsGoTogether_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("the explanations come last") << "getconfigcomment";
        QTest::newRow("the question comes last") << "GetTD";
    }

    // Whichever reply comes first, they are read in one order: a key that both carry ends as the
    // question's reply gives it.
    void theQuestionsRequestsGoTogether()
    {
        // Each row holds one of the two replies and waits for the other request to arrive. If the
        // window asked for one after the other, the row holding the first would wait in vain and
        // bothInFlight would stay false.
        QFETCH(QString, held);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        Question q;
        q.provider = QStringLiteral("Groupe B");
        q.comment = QStringLiteral("Explication");
        serve(harness, q);
        // The explanations' reply names another provider: the question's reply must win.
        const QString comment =
            QStringLiteral("x<br>provider=Groupe A<br>iscomment=0<br>commenttext=Explication");
        harness.service.reply(QStringLiteral("getconfigcomment"), comment);
        harness.service.on(held, {(held == u"GetTD" ? getTDReply(q) : comment).toUtf8(), 200, 0,
                                  FakeService::Behaviour::Hold});
        const QString other = held == u"GetTD" ? QStringLiteral("getconfigcomment") : QStringLiteral("GetTD");
        bool bothInFlight = false;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(u'/' + held + u'/'))
                return;
            QTimer::singleShot(0, this, [&] {
                // The other request goes out while this one is held.
                bothInFlight = QTest::qWaitFor([&] { return harness.service.names().contains(other); }, 5000);
                harness.service.release();
            });
        });

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        QVERIFY(bothInFlight);
        // Both replies name a provider. The question's is read second whatever the order of
        // arrival, so "Groupe B" stands in the label and in AppState in both rows.
        QCOMPARE(w->lbltigong->text(), QStringLiteral("提供商:Groupe B"));
        QCOMPARE(w->Txtcomment->toPlainText(), QStringLiteral("Explication"));
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
        QCOMPARE(AppState.Provider, QStringLiteral("Groupe B"));
    }

    // --- The clip does not hold up its question ---

    void aListeningQuestionShowsBeforeItsClip()
    {
        // The display returns while the clip is held, and everything but the sound is there. The
        // countdown drops from the old 99 to 0, since the length is not known yet, and a tick at
        // this point leaves it at zero.
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        harness.audio.length = 2500;
        Question q;
        q.mp3 = QStringLiteral("media/slow.mp3");
        serve(harness, q);
        harness.service.on(QStringLiteral("/media/slow.mp3"),
                           {testData("short.mp3"), 200, 0, FakeService::Behaviour::Hold});
        AppState.CountdownTime = TimeValue(99);

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        // The whole question is on screen while its clip is still on its way.
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
        QCOMPARE(w->TabStripQ->count(), 3);
        QVERIFY(w->FrameOpAudio->isEnabled());
        QCOMPARE(w->lbl_TInfo->text(), QStringLiteral("  Photo:N   Audio:Y   Free:N "));
        QCOMPARE(AppState.CountdownTime, TimeValue(0));
        w->TimerPerTest_Timer();
        QCOMPARE(w->lbl_TestPerTime->text(), QStringLiteral("00:00:00"));
        QTRY_COMPARE(harness.service.held(), 1);
        QVERIFY(!harness.audio.calls.contains(QStringLiteral("play")));

        harness.service.release();
        // The length of 2500 ms gives 8 seconds on arrival, and the one tick below takes them to
        // 7.
        QTRY_COMPARE(AppState.CountdownTime, SecondsToTime(8));
        QVERIFY(harness.audio.calls.contains(QStringLiteral("play")));
        w->TimerPerTest_Timer();
        QCOMPARE(w->lbl_TestPerTime->text(), QStringLiteral("00:00:07"));
    }

    void aClipThatCannotBeHadCountsFromTheLastLength_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("behaviour");
        QTest::newRow("missing") << 404 << int(FakeService::Behaviour::Answer);
        QTest::newRow("reset") << 200 << int(FakeService::Behaviour::Reset);
        QTest::newRow("cut short") << 200 << int(FakeService::Behaviour::ResetMidBody);
        QTest::newRow("no audio in it") << 200 << -1;
    }

    // When the clip fails, the countdown still starts, from the last length that was known. The 17
    // seconds set here are that length, and the failure neither changes them nor brings a box.
    void aClipThatCannotBeHadCountsFromTheLastLength()
    {
        QFETCH(int, status);
        QFETCH(int, behaviour);
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        Question q;
        q.mp3 = QStringLiteral("media/bad.mp3");
        serve(harness, q);
        harness.service.on(QStringLiteral("/media/bad.mp3"),
                           behaviour < 0 ? FakeService::Reply{testData("small.gif")}
                                         : FakeService::Reply{testData("short.mp3"), status, 0,
                                                              FakeService::Behaviour(behaviour)});
        // For the row whose bytes are no audio the player has no length to give, so the clip
        // arrives but still cannot set the countdown. The other rows offer a length of 2500 ms,
        // and would show 8 seconds if it were used.
        harness.audio.length = behaviour < 0 ? std::nullopt : std::optional<qint64>(2500);
        AppState.AudioSeconds = 17;

        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));

        QTRY_COMPARE(AppState.CountdownTime, SecondsToTime(17));
        QCOMPARE(AppState.AudioSeconds, 17);
        QVERIFY(harness.boxes.isEmpty());
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
    }

    // A listening question gives way to a reading question while its clip is on the way. The late
    // clip must not start, set a countdown or enable the panel for a question that has no audio.
    void aClipThatComesAfterTheStudentMovedOnChangesNothing()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        harness.audio.length = 2500;
        Question listening;
        listening.mp3 = QStringLiteral("media/slow.mp3");
        serve(harness, listening);
        harness.service.on(QStringLiteral("/media/slow.mp3"),
                           {testData("short.mp3"), 200, 0, FakeService::Behaviour::Hold});
        QVERIFY(w->Get_ExamInfo(QStringLiteral("734")));
        QTRY_COMPARE(harness.service.held(), 1);

        Question reading;
        reading.subs[0].text = QStringLiteral("Que lit-on ?");
        serve(harness, reading);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("735")));
        harness.audio.calls.clear();
        harness.service.release();

        // The late clip is still measured, and this call is the sign that it has arrived. The
        // checks below would pass too early without waiting for it.
        QTRY_VERIFY(harness.audio.calls.contains(QStringLiteral("length")));
        QVERIFY(!harness.audio.calls.contains(QStringLiteral("play")));
        QCOMPARE(AppState.CountdownTime, TimeValue(0));
        QVERIFY(!w->FrameOpAudio->isEnabled());
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Que lit-on ?"));
    }

    // --- What a question action keeps while it waits ---

    void aHeldKeyDoesNotRepeatItsAction()
    {
        GuiHarness harness;
        Question q;
        q.mp3 = QStringLiteral("media/q.mp3");
        FrmTestMain *w = openWithQuestion(harness, q);
        serveDraw(harness, q);
        harness.service.clearLog();
        w->CmdSet->setFocus();

        // A press without a release, so the key counts as held from here on. It draws once;
        // everything sendRepeats adds must have no effect.
        QTest::keyPress(w->CmdSet, Qt::Key_N);
        QCOMPARE(harness.service.names().count(QStringLiteral("GetRandTD")), 1);
        harness.audio.calls.clear();
        // The keyboard's repeats of a held key come one after another, each after the last
        // action is over: none may draw (each draw is charged) or touch the clip.
        for (Qt::Key key : {Qt::Key_N, Qt::Key_F5, Qt::Key_R, Qt::Key_P})
            sendRepeats(w->CmdSet, key, 3);

        QCOMPARE(harness.service.names().count(QStringLiteral("GetRandTD")), 1);
        QVERIFY(harness.audio.calls.isEmpty());
        QVERIFY(harness.boxes.isEmpty());
    }

    void anExplanationGoesWithTheQuestionOnScreen_data()
    {
        QTest::addColumn<bool>("displayFails");
        QTest::newRow("written while a draw waits") << false;
        QTest::newRow("after a draw whose question could not be shown") << true;
    }

    // The draw brings question 900, but the student is looking at 734, and the explanation has to
    // be saved for 734. One row writes it while 900 is being fetched, the other after fetching 900
    // has failed.
    void anExplanationGoesWithTheQuestionOnScreen()
    {
        QFETCH(bool, displayFails);
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness); // question 734
        serveDraw(harness);
        harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("x<br>tid=900"));
        harness.service.reply(QStringLiteral("writecomment"), QStringLiteral("x<br>writecomment=1"));
        // Called while the explanation dialog is open: fills it in and saves, which is what closes
        // the wait of the click on the button.
        harness.onModal = [&](QWidget *dialog) {
            auto *comment = qobject_cast<FrmComment *>(dialog);
            QVERIFY(comment);
            comment->TextComment->setPlainText(QStringLiteral("C'est le passé composé."));
            QTest::mouseClick(comment->Cmdsave, Qt::LeftButton);
        };
        if (displayFails) {
            harness.service.on(QStringLiteral("GetTD"), {{}, 200, 0, FakeService::Behaviour::Reset});
        } else {
            harness.service.on(QStringLiteral("GetTD"),
                               {getTDReply({}).toUtf8(), 200, 0, FakeService::Behaviour::Hold});
            // In this row the dialog is opened from within the draw's wait, and the question is
            // let go once the explanation has been saved.
            connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
                if (!path.contains(QLatin1String("/GetTD/")))
                    return;
                QTimer::singleShot(0, this, [&] {
                    QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
                    harness.service.release();
                });
            });
        }
        harness.service.clearLog();

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        const QString countAfterTheDraw = w->lbltype2->text();
        if (displayFails)
            QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);

        QCOMPARE(harness.modals, 1);
        const QStringList saves = harness.service.paths().filter(QStringLiteral("/writecomment/"));
        QCOMPARE(saves.size(), 1);
        QVERIFY2(saves.first().startsWith(QStringLiteral("/testfr/writecomment/734/")),
                 qPrintable(saves.first()));
        if (displayFails) {
            QCOMPARE(AppState.Tid, QStringLiteral("734"));
            // The draw was charged, so the count shown before is no longer true; the save's
            // refresh of the points brings the service's.
            QCOMPARE(countAfterTheDraw, QStringLiteral("剩?题"));
            QCOMPARE(w->lbltype2->text(), QStringLiteral("剩5题"));
        }
    }

    void withNoQuestionOnScreenThereIsNothingToExplain()
    {
        // An id left in AppState is not a question on screen. The button depends on what this
        // window has shown itself, so it stays disabled until a question is displayed.
        GuiHarness harness;
        AppState.Tid = QStringLiteral("12"); // left by a window of an earlier sign-in
        FrmTestMain *w = open(harness);
        QVERIFY(!w->CmdAddComment->isEnabled());
        QTest::mouseClick(w->CmdAddComment, Qt::LeftButton);
        QCOMPARE(harness.modals, 0);
        QVERIFY(harness.showQuestion(w));
        QVERIFY(w->CmdAddComment->isEnabled());
    }

    void aNewQuestionNeverShowsTheOldVerdict()
    {
        // The confirm tells nothing and the counts fail, so no reply after the question refreshes
        // the screen. The old verdict and choice still have to be gone, which means that the
        // display of the question clears them and not a later step.
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        QTest::mouseClick(w->OptB, Qt::LeftButton);
        QVERIFY(w->lblfinalcheck->isVisible());
        w->setDrawRules({.type = 1});
        AppState.Part1AllowNum = QStringLiteral("3");
        serveDraw(harness); // a question without audio
        harness.service.reply(QStringLiteral("getopuserconfig"), QStringLiteral("Pravolo"));
        harness.service.on(QStringLiteral("getuserconfig"), {{}, 200, 0, FakeService::Behaviour::Reset});

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QCOMPARE(harness.boxes.size(), 1);
        QVERIFY(harness.boxes.first().text.startsWith(QStringLiteral("错误代码：2")));
        QVERIFY(w->lblfinalcheck->isHidden());
        QVERIFY(!w->OptB->isChecked());
        QVERIFY(w->FrameOpAudio->isEnabled());
        // The listening count is unknown now: the draw was charged against it and no reply told
        // the new value.
        QCOMPARE(w->lbltype1->text(), QStringLiteral("剩?题"));
    }

    void theCountsShowOnceAReplyTellsThem_data()
    {
        QTest::addColumn<QString>("confirmReply");
        QTest::addColumn<QString>("scoreWhileCountsWait");
        QTest::addColumn<QString>("countWhileCountsWait");
        QTest::newRow("the confirm tells them")
            << "Pravolo<br>userscore=11<br>part1allownum=4<br>part2allownum=6<br>part3allownum=1"
            << "11分"
            << "剩6题";
        QTest::newRow("the confirm tells nothing") << "Pravolo"
                                                   << "0分"
                                                   << "剩7题";
        // Points alone are not enough. The confirm is shown only when it also tells the counts, so
        // both labels keep their old values until the counts' own reply.
        QTest::newRow("the confirm tells the points only") << "Pravolo<br>userscore=11"
                                                           << "0分"
                                                           << "剩7题";
    }

    // Reads the two labels while getuserconfig is held, when the confirm has been dealt with and
    // the final counts have not come. After the release every row ends at the same 12 points and 5
    // questions.
    void theCountsShowOnceAReplyTellsThem()
    {
        QFETCH(QString, confirmReply);
        QFETCH(QString, scoreWhileCountsWait);
        QFETCH(QString, countWhileCountsWait);
        GuiHarness harness;
        FrmTestMain *w = open(harness); // grammar, 7 left
        serveDraw(harness);
        harness.service.reply(QStringLiteral("getopuserconfig"), confirmReply);
        harness.service.on(
            QStringLiteral("getuserconfig"),
            {"Pravolo<br>userscore=12<br>part1allownum=4<br>part2allownum=5<br>part3allownum=1", 200, 0,
             FakeService::Behaviour::Hold});
        QString scoreSeen, countSeen;
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("/getuserconfig/")))
                return;
            QTimer::singleShot(0, this, [&] {
                scoreSeen = w->lblscore->text();
                countSeen = w->lbltype2->text();
                harness.service.release();
            });
        });

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QCOMPARE(scoreSeen, scoreWhileCountsWait);
        QCOMPARE(countSeen, countWhileCountsWait);
        // The counts' own reply has the last word.
        QCOMPARE(w->lblscore->text(), QStringLiteral("12分"));
        QCOMPARE(w->lbltype2->text(), QStringLiteral("剩5题"));
        QCOMPARE(AppState.UserScore, QStringLiteral("12"));
    }

    // The rules are changed to reading while a grammar draw is waiting for its question. The
    // confirm, the information line and the node's icon still have to be those of grammar, so the
    // draw must keep the type it started with.
    void theConfirmGoesWithTheTypeOfTheDraw()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness); // grammar, 7 left
        AppState.Part3AllowNum = QStringLiteral("2");
        serveDraw(harness);
        harness.service.on(QStringLiteral("GetTD"),
                           {getTDReply({}).toUtf8(), 200, 0, FakeService::Behaviour::Hold});
        harness.onModal = [&](QWidget *dialog) {
            auto *rules = qobject_cast<frmset *>(dialog);
            QVERIFY(rules);
            QTest::mouseClick(rules->OpType[2], Qt::LeftButton); // reading
            QTest::mouseClick(rules->CmdTrue, Qt::LeftButton);
        };
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("/GetTD/")))
                return;
            QTimer::singleShot(0, this, [&] {
                QTest::mouseClick(w->CmdSet, Qt::LeftButton);
                harness.service.release();
            });
        });

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        // The new rule is taken at once, although it takes effect with the next draw.
        QCOMPARE(w->drawRules().type, 3);
        QVERIFY(harness.service.paths().contains(QStringLiteral("/testfr/getopuserconfig/2/marie/pw/N")));
        QCOMPARE(w->lbl_TInfo->text().left(14), QStringLiteral("Type: Grammar "));
        QCOMPARE(w->TreeView->node(QStringLiteral("key_734"))->icon(0).pixmap(16).toImage(),
                 QIcon(QStringLiteral(":/pictures/tree-grammar.png")).pixmap(16).toImage());
        // The next draw is of the new type.
        harness.service.clearLog();
        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        // Level 1 and type 3. The dialog changed the type alone, and the one reading question left
        // in the counts' reply allows the draw.
        QVERIFY(harness.service.paths().value(0).startsWith(QStringLiteral("/testfr/GetRandTD/1/3/")));
    }

    void theKeyboardShowsANode_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    // Moving the highlight by setCurrentItem fetches nothing; the key does, with the same two
    // requests and the same red colour as a click.
    void theKeyboardShowsANode()
    {
        QFETCH(int, key);
        GuiHarness harness;
        FrmTestMain *w = open(harness); // nodes of questions 12 and 15
        serve(harness, {});
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_15"));
        w->TreeView->setFocus();
        w->TreeView->setCurrentItem(node);

        QTest::keyClick(w->TreeView, Qt::Key(key));

        QCOMPARE(inReadingOrder(harness.service.paths()),
                 (QStringList{"/testfr/getconfigcomment/15/marie/pw/N", "/testfr/GetTD/15/marie/pw/N"}));
        QCOMPARE(node->foreground(0).color(), QColor(255, 0, 0));
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où se passe la scène ?"));
    }

    // The explanation box has the focus but takes no typing, so the window's letter keys must pass
    // through it: B answers and N draws. The arrows belong to the box and do not change the tab.
    void keysWorkWithTheFocusOnTheExplanation()
    {
        GuiHarness harness;
        Question q;
        q.comment =
            QStringLiteral("Une ligne{n}Une autre ligne assez longue pour défiler à droite, vraiment longue");
        FrmTestMain *w = openWithQuestion(harness, q);
        serveDraw(harness);
        harness.service.clearLog();
        w->Txtcomment->setFocus();
        QCOMPARE(QApplication::focusWidget(), w->Txtcomment);

        QTest::keyClick(w->Txtcomment, Qt::Key_B);
        QVERIFY(w->OptB->isChecked());
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:2"));
        // The arrows scroll the explanation, as in any box that shows text.
        QTest::keyClick(w->Txtcomment, Qt::Key_Right);
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("1"));
        QTest::keyClick(w->Txtcomment, Qt::Key_N);
        QCOMPARE(withoutReports(harness.service.names()).value(0), QStringLiteral("GetRandTD"));
    }

    // --- The keyboard ---

    void answeringFromTheKeyboard()
    {
        // Goes through the keys in one sitting: letters and digits for the answers, arrows and
        // Ctrl+Tab for the tabs, P and R for the clip, N and F5 for a draw. The order matters,
        // since each step starts from the tab or clip the one before left.
        GuiHarness harness;
        Question q;
        q.mp3 = QStringLiteral("media/q.mp3");
        FrmTestMain *w = openWithQuestion(harness, q);
        w->CmdSet->setFocus();

        QTest::keyClick(w, Qt::Key_B);
        QVERIFY(w->OptB->isChecked());
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:2"));
        QTest::keyClick(w, Qt::Key_3);
        QVERIFY(w->OptC->isChecked());
        QCOMPARE(w->lblfinalcheck->palette().color(QPalette::WindowText), QColor(255, 0, 0));

        // The sub-question tabs.
        QTest::keyClick(w->OptC, Qt::Key_Right);
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("2"));
        QTest::keyClick(w, Qt::Key_Right);
        // The plain arrows stop at the last tab, whereas Ctrl+Tab goes from the third to the
        // first, and with Shift from the first back to the third.
        QTest::keyClick(w, Qt::Key_Right); // no tab after the last
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("3"));
        QTest::keyClick(w, Qt::Key_Tab, Qt::ControlModifier); // wraps
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("1"));
        QTest::keyClick(w, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("3"));
        QTest::keyClick(w, Qt::Key_Left);
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("2"));
        // The tree keeps its arrows.
        w->TreeView->setFocus();
        QTest::keyClick(w->TreeView, Qt::Key_Left);
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("2"));

        // The clip.
        harness.audio.calls.clear();
        // The first P pauses the playing clip and the second goes on with it. R then closes it and
        // starts afresh, which shows as the two closes.
        QTest::keyClick(w, Qt::Key_P);
        QTest::keyClick(w, Qt::Key_P);
        QTest::keyClick(w, Qt::Key_R);
        QCOMPARE(harness.audio.calls.mid(0, 4), (QStringList{"pause", "resume", "close", "close"}));

        // Drawing.
        serveDraw(harness);
        harness.service.clearLog();
        QTest::keyClick(w, Qt::Key_N);
        QCOMPARE(withoutReports(harness.service.names()).value(0), QStringLiteral("GetRandTD"));
        harness.service.clearLog();
        QTest::keyClick(w, Qt::Key_F5);
        QCOMPARE(harness.service.names().value(0), QStringLiteral("GetRandTD"));
        QVERIFY(harness.boxes.isEmpty() || harness.boxes.last().text.startsWith(QStringLiteral("提示")));
    }

    void keysDoNothingWhereTheyCannot_data()
    {
        QTest::addColumn<int>("situation");
        QTest::newRow("a dialog is open") << 0;
        QTest::newRow("the controls are disabled") << 2;
    }

    // Presses one key of every kind and expects none to act, first with a modal dialog open and
    // then with the controls disabled or hidden. A key may do no more than its button could.
    void keysDoNothingWhereTheyCannot()
    {
        QFETCH(int, situation);
        GuiHarness harness;
        FrmTestMain *w = openWithQuestion(harness);
        serveDraw(harness);
        harness.service.clearLog();
        harness.audio.calls.clear();
        // The key goes to whatever has the focus at that moment, as a real one would, and to the
        // window when nothing has it. With the dialog open this reaches the dialog's controls.
        const auto pressAll = [w] {
            for (Qt::Key key :
                 {Qt::Key_A, Qt::Key_2, Qt::Key_Right, Qt::Key_N, Qt::Key_F5, Qt::Key_R, Qt::Key_P})
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, key);
        };
        if (situation == 0) {
            harness.onModal = [&](QWidget *) { pressAll(); };
            QTest::mouseClick(w->CmdSet, Qt::LeftButton);
            QCOMPARE(harness.modals, 1);
        } else {
            w->CmdGetshiti->setEnabled(false);
            w->FrameOpAudio->setEnabled(false);
            for (QRadioButton *option : {w->OptA, w->OptB})
                option->setEnabled(false);
            w->FrmMainArea->hide();
            // Gives the keys an enabled control of the window to start from, so they do reach the
            // window and have to be turned down there.
            w->CmdSet->setFocus();
            pressAll();
        }
        QVERIFY(!w->OptA->isChecked() && !w->OptB->isChecked());
        QCOMPARE(w->lbl_T_Title->text(), QStringLiteral("1"));
        QVERIFY(harness.service.paths().isEmpty());
        QVERIFY(harness.audio.calls.isEmpty());
    }

    // The tooltips are where a student can learn the keys, so they have to be kept in step with
    // the keys tested above.
    void buttonsNameTheirKeys()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(w->CmdGetshiti->toolTip().contains(QStringLiteral("F5")));
        QVERIFY(w->CmdReplay->toolTip().contains(u'R'));
        QVERIFY(w->CmdPause->toolTip().contains(u'P'));
        QVERIFY(w->OptC->toolTip().contains(QStringLiteral("C 或 3")));
    }
};

// Supplies the main function, which makes the QApplication and runs the slots of the class. The
// include after it brings in the code that moc makes for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(tst_Practice)
#include "tst_practice.moc"
