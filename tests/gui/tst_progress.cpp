#include "GuiHarness.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "practice/FrmTestMain.h"
#include "progress/FrmProgress.h"
#include "ReadOnlyFile.h"
#include "service/AnswerOutbox.h"
#include "state/AppState.h"
#include "ui/BarChart.h"
#include "ui/Image.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/OptionButton.h"
#include "ui/TabStrip.h"
#include "Wine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

using namespace PublicFunc;
using namespace Progress;

namespace {

// A question of two sub-questions (answers B, worth 2, and C, worth 3), as getconfigcomment and
// GetTD give it.
void serveQuestion(GuiHarness &harness, bool freePractice = false)
{
    // The same two replies serve whatever question is asked for: the id travels in the request
    // path, not in this text. A test can therefore serve once and then show 15, 88 or 734. The
    // free-practice flag is the one part that varies.
    harness.service.reply(QStringLiteral("getconfigcomment"),
                          QStringLiteral("x<br>iscomment=0<br>commenttext="));
    harness.service.reply(
        QStringLiteral("GetTD"),
        QStringLiteral("x<br>freeflag=%1<br>tcountnum=2"
                       "<br>t_no1=1<br>t_value_value1=Où ?<br>opta_value1=A. Ici<br>optb_value1=B. Là"
                       "<br>finalanswer1=B<br>score1=2"
                       "<br>t_no2=2<br>t_value_value2=Quand ?<br>opta_value2=A. Hier<br>optb_value2=B. Demain"
                       "<br>optc_value2=C. Jamais<br>finalanswer2=C<br>score2=3")
            .arg(freePractice ? 1 : 0));
}

// Sets up what a whole draw asks for: GetRandTD names the question, GetTD then gives its text, and
// the two configuration replies complete it. A test that wants one of these to behave differently
// has to override it after this call.
void serveDraw(GuiHarness &harness, const QString &id)
{
    serveQuestion(harness);
    harness.service.reply(QStringLiteral("GetRandTD"), QStringLiteral("x<br>tid=") + id);
    harness.service.reply(QStringLiteral("getopuserconfig"), QStringLiteral("x"));
    harness.service.reply(
        QStringLiteral("getuserconfig"),
        QStringLiteral("x<br>userscore=1<br>part1allownum=5<br>part2allownum=5<br>part3allownum=5"));
}

// The name must be the one the harness signs in with, as seen in request paths such as
// /testfr/GetTD/15/marie/pw/N. With another name the tests would prepare and read a file that the
// window does not use.
QString journalPath(GuiHarness &harness)
{
    return JournalStore::pathFor(harness.service.base(), QStringLiteral("marie"));
}

// The time is 9:00 on the given day plus as many seconds as the question's number, so verdicts of
// one day have a fixed order: 103 falls at 09:01:43 and 104 one second later. The newest-first
// checks and the "09:01" in the wrong list rest on this. The points are fixed at 2.
Verdict verdict(int daysAgo, qint64 question, int type, int level, int sub, char letter, bool right)
{
    return {QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(9, 0)).addSecs(question),
            question,
            type,
            level,
            sub,
            QLatin1Char(letter),
            right,
            2};
}

// What the journal holds now, read beside the window's own connection.
QList<Answer> kept(GuiHarness &harness)
{
    // A fresh store is opened at each call, so a polling caller sees rows written since its last
    // look. When the store gives no value the list is empty, the same as for an empty journal.
    JournalStore store(journalPath(harness));
    return store.answers().value_or(QList<Answer>());
}

// The row of the accuracy table for this type and level.
QStringList accuracyRow(const FrmProgress *window, const QString &type, const QString &level)
{
    // Rows are found by their shown captions, not by position, so the order of the table is free.
    // The total is found the same way, as "合计" with "—" for its level. A missing row gives an
    // empty list, which then fails the caller's comparison and shows what was expected.
    for (int row = 0; row < window->TblAccuracy->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = window->TblAccuracy->topLevelItem(row);
        if (item->text(0) == type && item->text(1) == level) {
            QStringList texts;
            for (int column = 0; column < window->TblAccuracy->columnCount(); ++column)
                texts << item->text(column);
            return texts;
        }
    }
    return {};
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What of a flat list is not whole: a row out of sight, a column narrower than its heading or
// its widest text, a scroll bar.
QString listNotWhole(const QTreeView *list, bool everyRow)
{
    // Returns the first defect found as a readable message, or an empty string when there is none,
    // so that a failed comparison prints the cause. With everyRow false the list may scroll
    // vertically; the columns must fit either way.
    const QHeaderView *header = list->header();
    for (int c = 0; c < header->count(); ++c) {
        // QTreeView keeps its own sizeHintForColumn protected; the item view's is public.
        const int needs = std::max(header->sectionSizeHint(c),
                                   static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(c));
        // Three ways to fail: narrower than its content, starting left of the viewport, or ending
        // beyond its right edge. A column at 300 that is 120 wide needs a viewport of at least
        // 420.
        if (header->sectionSize(c) < needs || header->sectionViewportPosition(c) < 0
            || header->sectionViewportPosition(c) + header->sectionSize(c) > list->viewport()->width())
            return list->objectName()
                   + QStringLiteral(": column %1 is %2 of %3, at %4 of %5")
                         .arg(c)
                         .arg(header->sectionSize(c))
                         .arg(needs)
                         .arg(header->sectionViewportPosition(c))
                         .arg(list->viewport()->width());
    }
    if (list->horizontalScrollBar()->isVisible())
        return list->objectName() + QStringLiteral(": a horizontal scroll bar");
    if (everyRow) {
        const QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // The whole row rectangle must lie inside the viewport, so a row cut in half at the
            // bottom counts as out of sight too.
            if (!list->viewport()->rect().contains(list->visualRect(model->index(row, 0))))
                return list->objectName() + QStringLiteral(": row %1 out of sight").arg(row);
        }
        if (list->verticalScrollBar()->isVisible())
            return list->objectName() + QStringLiteral(": a vertical scroll bar");
    }
    return {};
}

// What of the progress window is not whole: a control smaller than it needs or outside the
// window, a table that scrolls, a column cut short.
QString everythingWhole(FrmProgress *p)
{
    // Like listNotWhole, gives the first defect as text and an empty string when nothing is wrong.
    // Callers poll it, because a resize reaches the nested layouts and the charts over several
    // events.
    for (QWidget *child : p->findChildren<QWidget *>()) {
        // Widgets whose names start with qt_ are Qt's own, such as the viewport and scroll bar
        // containers inside a scroll area. Their sizes are managed by their owner and say nothing
        // about this window's layout.
        if (!child->isVisible() || child->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // expandedTo takes the larger value per dimension. A widget without a hint reports -1 x
        // -1, so its own minimum size decides, and with none set the need is 0 x 0, which is met
        // at any size.
        const QSize needs = child->minimumSizeHint().expandedTo(child->minimumSize());
        if (!child->inherits("QScrollBar") && !child->inherits("QHeaderView")
            && (child->width() < needs.width() || child->height() < needs.height()))
            return QStringLiteral("%1 (%2) is %3 x %4 of %5 x %6")
                .arg(child->objectName(), QLatin1String(child->metaObject()->className()))
                .arg(child->width())
                .arg(child->height())
                .arg(needs.width())
                .arg(needs.height());
        const QRect inWindow(child->mapTo(p, QPoint(0, 0)), child->size());
        // Just direct children are held to the window's rectangle; content nested in a scrolling
        // list may well lie beyond it.
        if (child->parentWidget() == p && !p->rect().contains(inWindow))
            return child->objectName() + QStringLiteral(" outside the window: ") + describe(inWindow);
    }
    // A QLabel clips text that is too long without any sign of it, and its minimum size can be set
    // below the text, so the width of the caption is measured here apart from the size hints.
    for (QLabel *label : p->findChildren<QLabel *>()) {
        if (label->isVisible() && label->width() < label->fontMetrics().horizontalAdvance(label->text()))
            return label->objectName() + QStringLiteral(" cut: ") + label->text();
    }
    for (QGroupBox *box : p->findChildren<QGroupBox *>()) {
        // The 16 pixels leave room for the frame on both sides of the title, which the width of
        // the text alone does not include.
        if (box->width() < QFontMetrics(box->font()).horizontalAdvance(box->title()) + 16)
            return QStringLiteral("the title cut: ") + box->title();
    }
    for (QPushButton *button : p->findChildren<QPushButton *>()) {
        if (button->width() < button->sizeHint().width())
            return button->text() + QStringLiteral(" cut");
    }
    for (ui::BarChart *chart : {p->ChartAccuracy, p->ChartDays}) {
        const QFontMetrics metrics = chart->fontMetrics();
        // The chart paints its labels itself, so they are no child widgets and the checks above
        // cannot see them. The layout for the current size tells where each piece of text goes.
        const ui::BarChart::Layout l = chart->layout(chart->size());
        for (const ui::BarChart::Label &label : l.categoryLabels + l.tickLabels + l.legendLabels) {
            // An upright label runs along the height of its rectangle. One of 14 x 60 is
            // transposed to 60 x 14, so that its text is measured against 60 and not 14.
            const QSize room = label.upright ? label.rect.size().transposed() : label.rect.size();
            if (room.width() < metrics.horizontalAdvance(label.text) || !chart->rect().contains(label.rect))
                return chart->objectName() + QStringLiteral(": label cut: ") + label.text;
        }
    }
    // The accuracy table has to show its rows without scrolling. The list of wrong answers grows
    // with the journal, so for that one a vertical scroll bar is allowed.
    if (const QString cut = listNotWhole(p->TblAccuracy, true); !cut.isEmpty())
        return cut;
    return listNotWhole(p->LstWrong, false);
}

// The columns are type, level, time, sub-question and question number, so the callers that want
// just the question read index 4.
QStringList wrongRow(const FrmProgress *window, int row)
{
    QStringList texts;
    const QAbstractItemModel *model = window->LstWrong->model();
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->index(row, column).data().toString();
    return texts;
}

} // namespace

class tst_Progress : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;

    // The practice window with questions 12 (listening) and 15 (reading) in its tree.
    FrmTestMain *open(GuiHarness &harness)
    {
        // These allowances are global state, so they are set before the window is built and do not
        // depend on what an earlier test left there.
        AppState.Part2AllowNum = QStringLiteral("5");
        AppState.Part1AllowNum = QStringLiteral("5");
        FrmTestMain *window =
            harness.openPracticeWindow(QStringLiteral("x<br>nottidlist=12,15<br>nottidtypelist=1,3"));
        // Opening the window makes requests of its own. Dropping them here lets a test compare the
        // log with exactly what its own actions caused, or expect it to be empty.
        harness.service.clearLog();
        return window;
    }

    // The progress window, opened with J, once its figures are in.
    FrmProgress *openProgress(FrmTestMain *w)
    {
        // QVERIFY cannot be used in a function that returns a value, so failure is reported as a
        // null pointer and callers verify it before use. That covers both a window that did not
        // open and figures that did not arrive before the wait ran out.
        QTest::keyClick(w, Qt::Key_J);
        auto *progress = w->findChild<FrmProgress *>();
        if (!progress || !QTest::qWaitFor([progress] { return progress->loaded(); }))
            return nullptr;
        return progress;
    }

    // Call this before open(): the old file is removed first, which Windows refuses while a window
    // holds it open. The store closes when the function returns. A failed QVERIFY leaves just this
    // helper and marks the test as failed; the caller still runs on.
    void prepare(GuiHarness &harness, const QList<Verdict> &verdicts)
    {
        QFile::remove(journalPath(harness));
        JournalStore store(journalPath(harness));
        for (const Verdict &v : verdicts)
            QVERIFY(store.record(v));
    }

private slots:
    void initTestCase()
    {
        prepareGuiTests();
        // The settings a test writes (a computer that students share) go to a folder of its own.
        QVERIFY(m_settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_settings.filePath(QStringLiteral("user")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           m_settings.filePath(QStringLiteral("system")));
    }

    // --- The journal: each verdict the practice window gives is a row ---

    void eachVerdictIsARow_data()
    {
        // Level 0 stands for a level that is not known. The expected type and level come from the
        // draw rules in the first row, from the earlier journal row in the second, and in the
        // third the type comes from the tree while no source gives a level.
        QTest::addColumn<int>("how"); // 0 drawn, 1 from the tree
        QTest::addColumn<bool>("answeredBefore");
        QTest::addColumn<qint64>("question");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("level");
        QTest::newRow("drawn: the rules of the draw") << 0 << false << qint64(734) << 1 << 3;
        QTest::newRow("shown again: its level from its earlier answer") << 1 << true << qint64(15) << 3 << 2;
        QTest::newRow("shown again, never answered: its level not known")
            << 1 << false << qint64(15) << 3 << 0;
    }

    void eachVerdictIsARow()
    {
        QFETCH(int, how);
        QFETCH(bool, answeredBefore);
        QFETCH(qint64, question);
        QFETCH(int, type);
        QFETCH(int, level);
        GuiHarness harness;
        // An answer to its third sub-question, from before.
        prepare(harness, answeredBefore ? QList<Verdict>{verdict(3, question, type, level, 3, 'A', true)}
                                        : QList<Verdict>{});
        // The earlier row is for sub-question 3, which the served question does not have. It gives
        // the level without using up the first attempt at sub-questions 1 and 2, so the expected
        // rows are the same in all three cases.
        const int before = answeredBefore ? 1 : 0;
        FrmTestMain *w = open(harness);
        if (how == 0) {
            // The rules must be set before the draw. Question 734 is not in the tree, and these
            // values are the ones expected in its journal rows: type 1, level 3.
            w->setDrawRules({.level = 3, .type = 1});
            serveDraw(harness, QString::number(question));
            QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);
        } else {
            serveQuestion(harness);
            QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_15"));
            QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                              w->TreeView->visualItemRect(node).center());
        }
        QTRY_VERIFY(w->FrmMainArea->isVisible());

        QTest::mouseClick(w->OptA, Qt::LeftButton); // wrong
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("请努力，回答错误!  本题分值:2"));
        QTest::mouseClick(w->OptB, Qt::LeftButton); // right, a retry
        w->TabStripQ->choose(1);
        QTest::keyClick(w, Qt::Key_C); // right
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:3"));

        // The rows may be written after the click has returned, so the journal is polled until it
        // has grown by three. Only then is it read for the details.
        QTRY_COMPARE(kept(harness).size(), before + 3);
        const QList<Answer> answers = kept(harness).mid(before);
        // In order: sub-question, letter, right, first attempt, points. A is wrong and first; B is
        // right but a retry, so its first flag is false; C is the first attempt at the second
        // sub-question and worth 3.
        const QList<std::tuple<int, QChar, bool, bool, double>> expected = {
            {1, u'A', false, true, 2}, {1, u'B', true, false, 2}, {2, u'C', true, true, 3}};
        for (int i = 0; i < 3; ++i) {
            const Answer &a = answers[i];
            QCOMPARE(a.question, question);
            QCOMPARE(a.type, type);
            QCOMPARE(a.level, level);
            QCOMPARE(std::tuple(a.subQuestion, a.chosen, a.right, a.first, a.points), expected[i]);
            // The time cannot be known exactly, so a minute either way is accepted.
            QVERIFY(qAbs(a.time.secsTo(QDateTime::currentDateTime())) < 60);
        }
        QVERIFY(harness.boxes.isEmpty());
    }

    // Without the free flag these keys would leave rows. An empty journal proves something only if
    // it is read after any pending write, which is why the check goes through the progress window
    // and not through the file.
    void aFreePracticeQuestionKeepsNothing()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        serveQuestion(harness, true);
        QVERIFY(w->Get_ExamInfo(QStringLiteral("40"), 2, 1));
        QVERIFY(w->IMGFreeflag->isVisible());
        for (Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_1})
            QTest::keyClick(w, key);
        // The journal answers in order: its figures come after any row it was asked to write.
        FrmProgress *progress = openProgress(w);
        QVERIFY(progress);
        QCOMPARE(progress->summary().answers, 0);
        QCOMPARE(progress->lblTotals->text(), QStringLiteral("还没有答题记录"));
    }

    // --- The progress window ---

    void theWindowShowsTheJournal()
    {
        GuiHarness harness;
        // Seven answers, of which six are first attempts, since 102 is answered twice. Right among
        // the six are 101 and both parts of 104, hence 3 of 6, or 50%. Reading at intermediate
        // level has 104 twice and 105, so 2 of 3, shown as 67%.
        prepare(harness,
                {
                    verdict(3, 101, 2, 1, 1, 'A', true),  // grammar, elementary: right
                    verdict(1, 102, 2, 1, 1, 'B', false), // grammar, elementary: wrong
                    verdict(1, 102, 2, 1, 1, 'C', true),  // its retry: does not count
                    verdict(0, 103, 1, 3, 2, 'D', false), // listening, advanced: wrong
                    verdict(0, 104, 3, 2, 1, 'A', true),  // reading, intermediate: right
                    verdict(0, 104, 3, 2, 2, 'A', true), verdict(40, 105, 3, 2, 1, 'A', false), // long ago
                });
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        QCOMPARE(p->windowTitle(), QStringLiteral("学习记录"));
        QVERIFY(!p->isModal());
        QVERIFY(p->isVisible());

        QCOMPARE(accuracyRow(p, "语法", "初级"), (QStringList{"语法", "初级", "2", "1", "50%"}));
        QCOMPARE(accuracyRow(p, "听力", "高级"), (QStringList{"听力", "高级", "1", "0", "0%"}));
        QCOMPARE(accuracyRow(p, "阅读", "中级"), (QStringList{"阅读", "中级", "3", "2", "67%"}));
        // A level without answers still has its row, and shows a dash and not 0%, which would mean
        // that answers were given and all were wrong.
        QCOMPARE(accuracyRow(p, "阅读", "高级"), (QStringList{"阅读", "高级", "0", "0", "—"}));
        QCOMPARE(accuracyRow(p, "合计", "—"), (QStringList{"合计", "—", "6", "3", "50%"}));
        QCOMPARE(p->lblTotals->text(), QStringLiteral("共作答 7 次，其中首次作答 6 题，答对 3 题（50%）"));
        // Today and yesterday have answers and the day before has none, so the streak ends at two;
        // the answer of three days ago no longer counts towards it.
        QCOMPARE(p->lblStreak->text(), QStringLiteral("连续练习 2 天"));

        // The charts carry the table's figures: by level, the accuracy of each type.
        QCOMPARE(p->ChartAccuracy->series().value(0).name, QStringLiteral("初级"));
        QCOMPARE(p->ChartAccuracy->categories(), (QStringList{"听力", "语法", "阅读"}));
        // The first argument is the series, here the level, and the second the category, here the
        // type: (0, 1) is elementary grammar. The chart keeps the exact 66.67 where the table
        // rounds to 67%.
        QCOMPARE(p->ChartAccuracy->value(0, 1), 50.0);
        QCOMPARE(p->ChartAccuracy->value(1, 2), 200.0 / 3);
        QCOMPARE(p->ChartAccuracy->value(2, 0), 0.0);
        const ui::BarChart *days = p->ChartDays;
        // Thirty days ending today, so index 29 is today and index 26 is three days ago. Retries
        // count here: yesterday has 2 because both answers to 102 are bars' worth of practice. The
        // answer of 40 days ago falls outside the chart.
        QCOMPARE(days->categories().size(), 30);
        QCOMPARE(days->categories().last(), QDate::currentDate().toString(QStringLiteral("M/d")));
        QCOMPARE(days->value(0, 29), 3.0); // today
        QCOMPARE(days->value(0, 28), 2.0);
        QCOMPARE(days->value(0, 27), 0.0);
        QCOMPARE(days->value(0, 26), 1.0);

        // The wrong answers, the newest first; the one of long ago too.
        QCOMPARE(p->LstWrong->model()->rowCount(), 3);
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(wrongRow(p, 0), (QStringList{"听力", "高级", today + " 09:01", "第2小题", "103"}));
        QCOMPARE(wrongRow(p, 1).value(4), QStringLiteral("102"));
        QCOMPARE(wrongRow(p, 2).value(4), QStringLiteral("105"));

        // Not modal: practice goes on beside it.
        QVERIFY(harness.showQuestion(w));
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QVERIFY(w->lblfinalcheck->isVisible());
    }

    // The progress window is opened before the answer, so the figures have to change in a window
    // that is already showing.
    void aVerdictShowsAtOnce()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(harness.showQuestion(w, QStringLiteral("734")));
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        QCOMPARE(p->lblStreak->text(), QStringLiteral("连续练习 0 天"));

        QTest::mouseClick(w->OptB, Qt::LeftButton); // wrong: the answer is A
        // This is the one check that waits. Those after it read at once, so the list, the table,
        // the streak and the chart have to be updated together.
        QTRY_COMPARE(p->LstWrong->model()->rowCount(), 1);
        QCOMPARE(wrongRow(p, 0).value(4), QStringLiteral("734"));
        QCOMPARE(accuracyRow(p, "合计", "—"), (QStringList{"合计", "—", "1", "0", "0%"}));
        QCOMPARE(p->lblStreak->text(), QStringLiteral("连续练习 1 天"));
        QCOMPARE(p->ChartDays->value(0, 29), 1.0);

        QTest::mouseClick(w->OptA, Qt::LeftButton); // a retry: counted as practice, not for accuracy
        // The day's count is what a retry changes, so it is the value to wait for. Once it reads 2
        // the refresh has happened, and the unchanged accuracy and list are real results and not
        // stale ones.
        QTRY_COMPARE(p->ChartDays->value(0, 29), 2.0);
        QCOMPARE(accuracyRow(p, "合计", "—"), (QStringList{"合计", "—", "1", "0", "0%"}));
        QCOMPARE(p->LstWrong->model()->rowCount(), 1);
    }

    void aWrongQuestionShowsAgain_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<qint64>("question");
        QTest::newRow("Enter, a question of the tree") << true << qint64(15);
        QTest::newRow("a double-click, a question of the tree") << false << qint64(15);
        QTest::newRow("Enter, a question the tree does not have") << true << qint64(88);
    }

    void aWrongQuestionShowsAgain()
    {
        QFETCH(bool, byKeyboard);
        QFETCH(qint64, question);
        GuiHarness harness;
        // Its second sub-question answered wrong.
        prepare(harness, {verdict(2, question, 3, 2, 2, 'A', false), verdict(1, 16, 2, 1, 1, 'A', true)});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        serveQuestion(harness);
        const QString id = QString::number(question);

        const QModelIndex row = p->LstWrong->model()->index(0, 0);
        p->LstWrong->setCurrentIndex(row);
        if (byKeyboard) {
            QTest::keyClick(p->LstWrong, Qt::Key_Return);
        } else {
            // A double-click is a click, then the second press that the system reports as double.
            const QPoint place = p->LstWrong->visualRect(row).center();
            QTest::mouseClick(p->LstWrong->viewport(), Qt::LeftButton, {}, place);
            QVERIFY(harness.service.paths().isEmpty()); // a single click shows nothing
            QTest::mouseDClick(p->LstWrong->viewport(), Qt::LeftButton, {}, place);
        }

        // Through the tree's own way in: the node turns red and the question is on screen.
        QTRY_VERIFY(w->FrmMainArea->isVisible());
        // The two go together: the service may see either first.
        QStringList names = harness.service.names();
        names.sort();
        QCOMPARE(names, (QStringList{"GetTD", "getconfigcomment"}));
        QVERIFY(harness.service.paths().contains("/testfr/GetTD/" + id + "/marie/pw/N"));
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_") + id);
        QVERIFY(node);
        QCOMPARE(node->foreground(0).color(), QColor(255, 0, 0));
        QCOMPARE(w->TreeView->currentItem(), node);
        QCOMPARE(AppState.Tid, id);
        // On the tab of the sub-question answered wrong.
        QCOMPARE(w->TabStripQ->tabBar()->currentIndex(), 1);
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Quand ?"));
        QCOMPARE(AppState.CurrentAnswer, QStringLiteral("C"));

        // A held Enter does not fetch it again and again.
        harness.service.clearLog();
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(p->LstWrong, &repeat);
        }
        QVERIFY(harness.service.paths().isEmpty());
    }

    // A wrong answer chosen while a draw fetches its question is shown once the draw is over.
    void aWrongQuestionChosenDuringADrawShowsAfterIt()
    {
        GuiHarness harness;
        prepare(harness, {verdict(2, 15, 3, 2, 1, 'A', false)});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        serveDraw(harness, QStringLiteral("734"));
        // Comes after serveDraw, to replace its plain GetRandTD reply. The held one is not
        // delivered until release(), which keeps the draw under way for as long as the test needs.
        harness.service.on(QStringLiteral("GetRandTD"),
                           {"x<br>tid=734", 200, 0, FakeService::Behaviour::Hold});
        connect(&harness.service, &FakeService::requested, this, [&](const QString &path) {
            if (!path.contains(QLatin1String("/GetRandTD/")))
                return;
            // The signal is raised in the middle of handling the request. The zero timer lets that
            // finish first, so the Enter arrives from the event loop, as a user's would, while the
            // draw still waits. Releasing the reply straight after lets the draw go on.
            QTimer::singleShot(0, this, [&] {
                const QModelIndex row = p->LstWrong->model()->index(0, 0);
                p->LstWrong->setCurrentIndex(row);
                QTest::keyClick(p->LstWrong, Qt::Key_Return);
                harness.service.release();
            });
        });

        QTest::mouseClick(w->CmdGetshiti, Qt::LeftButton);

        QTRY_COMPARE(AppState.Tid, QStringLiteral("15"));
        // After the draw's last request.
        const QStringList paths = harness.service.paths();
        // The presence check is needed beside the order check: indexOf gives -1 for a missing
        // path, and -1 is less than any position found.
        QVERIFY(paths.contains(QStringLiteral("/testfr/getuserconfig/marie/pw/N")));
        QVERIFY(paths.indexOf(QStringLiteral("/testfr/getuserconfig/marie/pw/N"))
                < paths.indexOf(QStringLiteral("/testfr/GetTD/15/marie/pw/N")));
        QTreeWidgetItem *node = w->TreeView->node(QStringLiteral("key_15"));
        QCOMPARE(node->foreground(0).color(), QColor(255, 0, 0));
        QCOMPARE(w->TreeView->currentItem(), node);
        // The draw was not dropped in favour of the choice: its own question has reached the tree
        // as well.
        QVERIFY(w->TreeView->node(QStringLiteral("key_734")));
    }

    void theKeyJ()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QVERIFY(w->CmdProgress->toolTip().contains(u'J'));
        // With the focus on another button, the key arrives at a child widget and still has to
        // open the progress window.
        w->CmdSet->setFocus();
        QTest::keyClick(w->CmdSet, Qt::Key_J);
        QList<FrmProgress *> windows = w->findChildren<FrmProgress *>();
        QCOMPARE(windows.size(), 1);
        QTRY_VERIFY(windows[0]->isVisible());
        QTest::keyClick(w, Qt::Key_J);
        QCOMPARE(w->findChildren<FrmProgress *>().size(), 1); // the same window, brought forward

        // Closed, it is not brought back by a key held down.
        windows[0]->close();
        // Closing destroys the window, though not until the event loop runs, hence the wait. The
        // pointers in the list must not be used after this.
        QTRY_COMPARE(w->findChildren<FrmProgress *>().size(), 0);
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(w->CmdSet, &repeat);
        }
        QCOMPARE(w->findChildren<FrmProgress *>().size(), 0);
        // The button opens it too.
        QTest::mouseClick(w->CmdProgress, Qt::LeftButton);
        QCOMPARE(w->findChildren<FrmProgress *>().size(), 1);
    }

    // The button sits where it covers nothing, whatever the captions around it grow to.
    void theButtonDisturbsNoControl()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness);
        QCOMPARE(w->CmdProgress->text(), QStringLiteral("学习记录"));
        QCOMPARE(w->CmdProgress->parentWidget(), w->FrmMainFrame);
        QVERIFY(w->CmdProgress->isVisible());
        // The geometry of a direct child is in its parent's coordinates, so it can be compared
        // with the frame's contents and with its siblings without mapping.
        QVERIFY(w->FrmMainFrame->contentsRect().contains(w->CmdProgress->geometry()));
        // Gives the name of the first visible sibling that overlaps the button, so a failure says
        // which control is in the way. It is a lambda because the same check runs again after the
        // captions have grown.
        const auto coversNothing = [w] {
            for (QWidget *other : w->FrmMainFrame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (other != w->CmdProgress && other->isVisible()
                    && other->geometry().intersects(w->CmdProgress->geometry()))
                    return other->objectName();
            }
            return QString();
        };
        QCOMPARE(coversNothing(), QString());
        // The longest information line, and a provider of a long name, once a question is on screen.
        QVERIFY(harness.showQuestion(w));
        w->lbl_TInfo->setCaption(QStringLiteral("Type: Grammar   Photo:Y   Audio:Y   Free:N "));
        w->lbltigong->setCaption(QStringLiteral("提供商:") + QString(40, u'法'));
        QCOMPARE(coversNothing(), QString());
        // The caption must fit with 8 pixels to spare, since part of the button's width goes to
        // its border.
        QVERIFY(w->CmdProgress->fontMetrics().horizontalAdvance(w->CmdProgress->text())
                < w->CmdProgress->width() - 8);
    }

    // --- The window on small screens ---

    // Beside the practice window where the screen has room, else against the roomier edge; in
    // the available part of the screen, with every label, column and row whole, at the sizes of
    // small laptops (and at twice the scaling, which gives a screen of these sizes in Qt's pixels).
    void itFitsTheScreen_data()
    {
        // QRect::right() is x + width - 1. In the first row the practice window ends at 1191 and
        // the screen at 1365, leaving 174 on either side. In the fourth, 1500 are free on the left
        // and 42 on the right. In the last, 562 are free on the right, which counts as too few to
        // stand beside.
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("practice");
        QTest::addColumn<bool>("beside");
        QTest::newRow("1366 x 768, the practice window in the middle")
            << QRect(0, 0, 1366, 728) << QRect(174, 0, 1018, 736) << false;
        QTest::newRow("1280 x 720 under a panel, the practice window in the middle")
            << QRect(0, 32, 1280, 688) << QRect(131, 32, 1018, 736) << false;
        QTest::newRow("2560 x 1440, room on the right")
            << QRect(0, 0, 2560, 1400) << QRect(100, 60, 1018, 736) << true;
        QTest::newRow("2560 x 1440, room on the left")
            << QRect(0, 0, 2560, 1400) << QRect(1500, 60, 1018, 736) << true;
        QTest::newRow("a second screen on the left")
            << QRect(-1600, 0, 1600, 900) << QRect(-1580, 20, 1018, 736) << false;
    }

    void itFitsTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, practice);
        QFETCH(bool, beside);
        GuiHarness harness;
        // Every row the table can have: each level not known, and a type not known.
        prepare(harness, {verdict(0, 101, 1, 0, 1, 'A', false), verdict(0, 102, 2, 0, 1, 'A', true),
                          verdict(0, 103, 3, 0, 1, 'A', false), verdict(0, 104, 0, 0, 1, 'A', false),
                          verdict(0, 1234567, 3, 2, 3, 'A', false)});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        // Three types by three levels make 9 rows, the unknown level of each type adds 3, the
        // unknown type 1 and the total 1: 14 in all. This is the tallest the table gets, so a
        // window that fits now fits with less too.
        QCOMPARE(p->TblAccuracy->topLevelItemCount(), 14);

        // The two rectangles are passed in and not taken from the real screen, so the result does
        // not depend on the machine that runs the tests.
        p->fitBeside(practice, available);
        QVERIFY2(available.contains(p->frameGeometry()), qPrintable(describe(p->frameGeometry())));
        if (beside) {
            QVERIFY(!p->frameGeometry().intersects(practice));
        } else {
            // Against the screen's edge on the roomier side, covering no more than it must.
            const bool right = available.right() - practice.right() >= practice.left() - available.left();
            QCOMPARE(right ? p->frameGeometry().right() : p->frameGeometry().left(),
                     right ? available.right() : available.left());
            // The width is the free margin or the window's own minimum, whichever is larger. With
            // margins of 174 and a wider minimum, the minimum holds and the practice window is
            // partly covered.
            QCOMPARE(p->width(),
                     std::max(p->minimumSizeHint().width(), std::max(available.right() - practice.right(),
                                                                     practice.left() - available.left())));
        }
        QTRY_COMPARE(everythingWhole(p), QString());

        // It resizes, down to the least that keeps it all whole.
        p->resize(p->minimumSize());
        QTRY_COMPARE(everythingWhole(p), QString());
        p->resize(available.size());
        QTRY_COMPARE(everythingWhole(p), QString());
    }

    void escapeClosesIt()
    {
        GuiHarness harness;
        prepare(harness, {verdict(0, 101, 2, 1, 1, 'A', false)});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        // The list has the focus, so the Escape goes to it first and must get through to the
        // window from there.
        p->LstWrong->setFocus();
        QTest::keyClick(p->LstWrong, Qt::Key_Escape);
        QTRY_COMPARE(w->findChildren<FrmProgress *>().size(), 0);
    }

    // --- One journal per account, followed wherever it is written ---

    // "Demo", then "demo" and "DEMO": one account to the service (its number, 7), one journal,
    // with what was kept under each name as typed carried over.
    void theJournalIsTheAccounts()
    {
        GuiHarness harness;
        const QString base = harness.service.base();
        const QStringList names{QStringLiteral("Demo"), QStringLiteral("demo"), QStringLiteral("DEMO")};
        // Just the first two names get a journal of their own, with one wrong answer each. The
        // third has none, which is why the expected counts are 1, 2 and 2: the second opening adds
        // to what the first carried over, and the third finds nothing more.
        for (int i = 0; i < 2; ++i) {
            JournalStore store(JournalStore::pathFor(base, names[i]));
            QVERIFY(store.record(verdict(1, 101 + i, 2, 1, 1, 'A', false)));
        }
        const QList<int> answers{1, 2, 2};
        for (int i = 0; i < names.size(); ++i) {
            // The number and the name must be set before open(), as the journal is chosen by the
            // account that is signed in when the windows are made.
            AppState.UserUid = QStringLiteral("7");
            harness.user = names[i];
            QPointer<FrmTestMain> w = open(harness);
            FrmProgress *p = openProgress(w);
            QVERIFY(p);
            QCOMPARE(p->summary().answers, answers[i]);
            QVERIFY(!QFile::exists(JournalStore::pathFor(base, names[i])));
            // The progress window is a child of the practice window and goes with it, so the next
            // name starts without windows or an open journal. The QPointer turns null if the
            // window has already been destroyed, and deleting null does nothing.
            delete w.data();
        }
        // The carried-over answers are in a file named from the number alone, so the empty name
        // given here leads to the same path.
        QVERIFY(QFile::exists(JournalStore::pathFor(base, JournalStore::accountOf(QStringLiteral("7"), {}))));
    }

    // Another client of the same student writes to the journal: the open window follows it.
    void anotherClientsAnswersShow()
    {
        GuiHarness harness;
        prepare(harness, {});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        {
            // The inner scope closes this second connection before the wait begins. Nothing tells
            // the window directly; it has to notice the change in the journal by itself.
            JournalStore other(journalPath(harness));
            QVERIFY(other.record(verdict(0, 201, 2, 1, 1, 'A', false)));
        }
        QTRY_COMPARE(p->LstWrong->model()->rowCount(), 1);
        QCOMPARE(wrongRow(p, 0).value(4), QStringLiteral("201"));
        QCOMPARE(accuracyRow(p, "合计", "—"), (QStringList{"合计", "—", "1", "0", "0%"}));

        JournalStore other(journalPath(harness));
        // Removal must be noticed as well as addition: the list goes back to empty and the totals
        // to the text for no answers.
        QVERIFY(other.clear());
        QTRY_COMPARE(p->lblTotals->text(), QStringLiteral("还没有答题记录"));
        QCOMPARE(p->LstWrong->model()->rowCount(), 0);
    }

    // --- Export and clearing ---

    void exportWritesTheJournal()
    {
        GuiHarness harness;
        prepare(harness, {verdict(1, 101, 2, 1, 1, 'A', true), verdict(0, 102, 1, 2, 1, 'B', false)});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("记录.csv"));
        // Must be set before the click, because the file dialog is modal and the harness hands it
        // to this function while it is open.
        harness.onModal = [&](QWidget *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            QVERIFY(files);
            files->selectFile(file);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // through the base class it still runs the file dialog's own version, with its
            // handling of the chosen name.
            static_cast<QDialog *>(files)->accept(); // the dialog's own accept, as its button
        };
        QCOMPARE(p->CmdExport->text(), QStringLiteral("导出"));
        QTest::mouseClick(p->CmdExport, Qt::LeftButton);
        QTRY_COMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes[0].icon, ui::Icon::Information);
        QVERIFY(harness.boxes[0].text.contains(QDir::toNativeSeparators(file)));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        // The three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise
        // the encoding of the Chinese headings that follow.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF时间,"));
        // One heading line and two answers, each ended by a line break, the last one too.
        QCOMPARE(bytes.count('\n'), 3);
        QVERIFY(QString::fromUtf8(bytes).contains(QStringLiteral(",102,听力,中级,1,B,错误,2,是\r\n")));
        csv.close(); // Windows removes no file that is open

        // Given up in the dialog: nothing written, nothing said.
        harness.onModal = [](QWidget *dialog) { qobject_cast<QDialog *>(dialog)->reject(); };
        // The file of the first export is removed, so that one found afterwards could only come
        // from the export that was given up.
        QVERIFY(QFile::remove(file));
        QTest::mouseClick(p->CmdExport, Qt::LeftButton);
        QTest::qWait(0);
        // Shows that the dialog did open a second time. Without this, a button that did nothing
        // would pass the checks below just as well.
        QCOMPARE(harness.modals, 2);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(harness.boxes.size(), 1);
    }

    void clearingAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void clearingAsksFirst()
    {
        QFETCH(bool, yes);
        GuiHarness harness;
        prepare(harness, {verdict(0, 101, 2, 1, 1, 'A', false)});
        FrmTestMain *w = open(harness);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        harness.answers << (yes ? ui::Answer::Yes : ui::Answer::No);
        QCOMPARE(p->CmdClear->text(), QStringLiteral("清除记录"));
        QTest::mouseClick(p->CmdClear, Qt::LeftButton);
        QCOMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes[0].buttons, ui::Buttons::YesNo);
        // Enter keeps the journal.
        QCOMPARE(harness.boxes[0].byDefault, ui::Answer::No);
        if (yes) {
            QTRY_COMPARE(p->lblTotals->text(), QStringLiteral("还没有答题记录"));
            QCOMPARE(p->LstWrong->model()->rowCount(), 0);
            QCOMPARE(accuracyRow(p, "合计", "—"), (QStringList{"合计", "—", "0", "0", "—"}));
            QVERIFY(kept(harness).isEmpty());
        } else {
            QCOMPARE(kept(harness).size(), 1);
            QCOMPARE(p->LstWrong->model()->rowCount(), 1);
        }
        QCOMPARE(harness.boxes.size(), 1);
    }

    // --- A journal that cannot be written: practice goes on as it is ---

    void aFaultyJournalLeavesPracticeAsItIs_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("damaged") << true;
        QTest::newRow("read-only") << false;
    }

    void aFaultyJournalLeavesPracticeAsItIs()
    {
        QFETCH(bool, damaged);
        GuiHarness harness;
        const QString path = journalPath(harness);
        prepare(harness, {verdict(1, 101, 2, 1, 1, 'A', false)});
        if (damaged) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(8192, 'x'));
        } else {
            QVERIFY(setReadOnly(path, true));
        }
        const auto writable = qScopeGuard([&] { setReadOnly(path, false); });
        if (!damaged)
            SKIP_UNDER_WINE_IF_WRITABLE(path);

        FrmTestMain *w = open(harness);
        QVERIFY(harness.showQuestion(w));
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("恭喜您，回答正确!  本题分值:1"));
        QVERIFY(w->lblfinalcheck->isVisible());
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        // A damaged journal is started anew without a word; one that cannot be written is told.
        QCOMPARE(harness.boxes.size(), damaged ? 0 : 1);
        if (damaged) {
            // Moved aside; the new journal has the new answer.
            QCOMPARE(p->summary().answers, 1);
            QVERIFY(p->summary().wrong.isEmpty());
            const QFileInfo journal(path);
            QCOMPARE(journal.dir().entryList({journal.fileName() + QStringLiteral(".damaged-*")}).size(), 1);
        } else {
            QCOMPARE(p->summary().answers, 1); // the answer of before, and no other
            QCOMPARE(p->LstWrong->model()->rowCount(), 1);
        }
    }

    // Answers given while the journal cannot be written: one box a run, the line in the progress
    // window while it lasts, and every answer in the journal once it can be written again.
    void answersWhileTheJournalCannotBeWritten()
    {
        GuiHarness harness;
        const QString path = journalPath(harness);
        prepare(harness, {verdict(1, 101, 2, 1, 1, 'A', false)});
        QVERIFY(setReadOnly(path, true));
        const auto writable = qScopeGuard([&] { setReadOnly(path, false); });
        SKIP_UNDER_WINE_IF_WRITABLE(path);
        const QString line = QStringLiteral(
            "学习记录无法保存：文件是只读的。练习可以继续，但这期间的答题不会记入学习记录和错题复习。");

        FrmTestMain *w = open(harness);
        auto *journal = w->findChild<Journal *>();
        QVERIFY(journal);
        int summaries = 0;
        connect(journal, &Journal::summaryReady, this, [&] { ++summaries; });
        // The journal answers in order: a summary asked for after the answers comes once they
        // were tried (or sooner, when the file changed meanwhile: nothing below needs them tried).
        const auto tried = [&] {
            const int before = summaries;
            journal->requestSummary();
            return QTest::qWaitFor([&] { return summaries > before; });
        };
        QVERIFY(harness.showQuestion(w, QStringLiteral("734")));
        QTest::mouseClick(w->OptB, Qt::LeftButton); // wrong
        QTRY_COMPARE(harness.boxes.size(), 1);
        QCOMPARE(harness.boxes[0].text, line);
        QCOMPARE(harness.boxes[0].title, QStringLiteral("Pravolo"));
        QCOMPARE(harness.boxes[0].icon, ui::Icon::Critical);
        // Practice goes on as before.
        QCOMPARE(w->lblfinalcheck->text(), QStringLiteral("请努力，回答错误!  本题分值:1"));
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QVERIFY(harness.showQuestion(w, QStringLiteral("735")));
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QVERIFY(tried());

        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        QVERIFY(p->lblJournalFailure->isVisible());
        QCOMPARE(p->lblJournalFailure->text(), line);
        QCOMPARE(p->summary().answers, 1);
        QCOMPARE(harness.boxes.size(), 1);

        // Writable again: the answers kept meanwhile are written at the next try, in order.
        QVERIFY(setReadOnly(path, false));
        journal->TimerRetry_Timer();
        QTRY_VERIFY(!p->lblJournalFailure->isVisible());
        QTRY_COMPARE(p->summary().answers, 4);
        QList<std::tuple<qint64, QChar, bool>> answers;
        for (const Answer &a : kept(harness))
            answers << std::tuple(a.question, a.chosen, a.first);
        QCOMPARE(answers, (QList<std::tuple<qint64, QChar, bool>>{
                              {101, u'A', true}, {734, u'B', true}, {734, u'A', false}, {735, u'A', true}}));
        QCOMPARE(p->LstWrong->model()->rowCount(), 2);

        // Failing again later in the same run (signed in anew): the line again, no second box.
        delete w;
        QVERIFY(setReadOnly(path, true));
        w = open(harness);
        journal = w->findChild<Journal *>();
        QVERIFY(journal);
        QVERIFY(harness.showQuestion(w, QStringLiteral("736")));
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        QTRY_COMPARE(journal->failure(), line);
        p = openProgress(w);
        QVERIFY(p);
        QVERIFY(p->lblJournalFailure->isVisible());
        QCOMPARE(harness.boxes.size(), 1);
    }

    // --- Signing out: her answers go on to the service, and nothing of hers stays behind ---

    // Signed out with an answer still on its way: the journal goes on sending it after the
    // window has gone. On a computer that students share (journal/shared) nothing of hers is
    // ever on disk, the next student finds nothing of hers, and she finds her own again while
    // the program runs.
    void signingOutLeavesNothingUnsent_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("her own computer") << false;
        QTest::newRow("a shared computer") << true;
    }
    void signingOutLeavesNothingUnsent()
    {
        QFETCH(bool, shared);
        const auto settingsGo = qScopeGuard([] {
            for (const QSettings::Scope scope : {QSettings::SystemScope, QSettings::UserScope})
                QSettings(QSettings::NativeFormat, scope, QStringLiteral("Pravolo"),
                          QStringLiteral("Pravolo"))
                    .remove(QStringLiteral("journal/shared"));
        });
        {
            QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Pravolo"),
                              QStringLiteral("Pravolo"));
            machine.setValue(QStringLiteral("journal/shared"), shared);
            // A student's own settings do not take back what the school set for the machine.
            QSettings own(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pravolo"),
                          QStringLiteral("Pravolo"));
            own.setValue(QStringLiteral("journal/shared"), false);
        }
        QCOMPARE(Journal::sharedComputer(), shared);
        GuiHarness harness;
        QDir journals(QFileInfo(journalPath(harness)).absolutePath());
        for (const QString &file : journals.entryList(QDir::Files))
            QVERIFY(journals.remove(file));
        int reports = 0;
        connect(&harness.service, &FakeService::requested, this, [&reports](const QString &path) {
            reports += path.contains(QLatin1String("/writeanswer/"));
        });
        harness.service.on(QStringLiteral("writeanswer"),
                           FakeService::Reply("x<br>writeanswer=1", 200, 0, FakeService::Behaviour::Hold));
        QPointer<FrmTestMain> w = open(harness);
        QVERIFY(harness.showQuestion(w, QStringLiteral("734")));
        QTest::mouseClick(w->OptB, Qt::LeftButton);
        QTRY_COMPARE(harness.service.held(), 1);
        QTest::mouseClick(w->OptA, Qt::LeftButton);
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        QTRY_COMPARE(p->summary().answers, 2);
        QCOMPARE(QFile::exists(journalPath(harness)), !shared);
        QPointer<Journal> journal = w->findChild<Journal *>();
        delete w.data(); // she signs out

        // Her own again, in the same run: the answers of the journal in memory are there.
        harness.service.release();
        QTRY_COMPARE(harness.service.held(), 1); // the second, after the window has gone
        QVERIFY(journal);
        w = open(harness);
        p = openProgress(w);
        QVERIFY(p);
        QCOMPARE(p->summary().answers, 2);
        QCOMPARE(w->findChild<Journal *>() == journal, shared);
        delete w.data();
        harness.service.release();
        QTRY_VERIFY(!journal); // all sent: it goes
        // On disk, the journal of her second sign-in sends anew what its file still held.
        QCOMPARE(reports, 2 + (shared ? 0 : 1));

        // The next student on the same computer account.
        harness.user = QStringLiteral("lea");
        w = open(harness);
        p = openProgress(w);
        QVERIFY(p);
        QCOMPARE(p->summary().answers, 0);
        QCOMPARE(journals.entryList(QDir::Files).isEmpty(), shared);
        delete w.data();
    }

    // The program ends with answers of a journal in memory unsent: a few seconds' last chance,
    // and no longer, whatever the service does.
    void quittingGivesAJournalInMemoryALastChance_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("the service answers") << int(FakeService::Behaviour::Answer) << true;
        QTest::newRow("the service never answers") << int(FakeService::Behaviour::Stall) << false;
    }
    void quittingGivesAJournalInMemoryALastChance()
    {
        QFETCH(int, behaviour);
        QFETCH(bool, arrives);
        GuiHarness harness;
        AppState.DomainUrl = harness.service.base();
        harness.service.on(QStringLiteral("writeanswer"), FakeService::Reply(QByteArray(), 503));
        auto *journal = new Journal(harness.service.base(), QStringLiteral("zoe"), QString(), true);
        QPointer<Journal> guard(journal);
        auto *outbox = PublicFunc::AnswerOutbox::of(journal);
        outbox->signedIn({QStringLiteral("zoe"), QStringLiteral("pw")});
        journal->record(verdict(0, 734, 2, 1, 1, 'A', true));
        QTRY_VERIFY(outbox->outboxPaused());
        PublicFunc::AnswerOutbox::keepSending(journal);
        QVERIFY(guard);
        harness.service.on(
            QStringLiteral("writeanswer"),
            FakeService::Reply("x<br>writeanswer=1", 200, 0, FakeService::Behaviour(behaviour)));
        const qsizetype before = harness.service.names().count(QStringLiteral("writeanswer"));
        QElapsedTimer clock;
        clock.start();
        PublicFunc::AnswerOutbox::endKept(1500);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!guard);
        QCOMPARE(harness.service.names().count(QStringLiteral("writeanswer")), before + 1);
        if (arrives)
            QVERIFY(clock.elapsed() < 1500);
        else
            QVERIFY(clock.elapsed() >= 1400);
    }

    // --- Her journal comes back wherever she signs in ---

    // A fresh data folder: at sign-in her answers from another computer come back, and the
    // progress window, the wrong answers and today's reviews are those she made there.
    void herJournalComesBackAtSignIn()
    {
        GuiHarness harness;
        QFile::remove(journalPath(harness));
        const auto at = [](int daysAgo, int minute) {
            return QByteArray::number(
                QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(9, minute)).toMSecsSinceEpoch());
        };
        const QList<std::tuple<QByteArray, int, int, char, int, QByteArray>> answers = {
            {"e1", 501, 1, 'B', 0, at(3, 0)},
            {"e2", 501, 2, 'A', 1, at(3, 1)},
            {"e3", 502, 1, 'C', 0, at(2, 0)},
            {"e4", 503, 1, 'D', 1, at(1, 0)},
            {"e5", 503, 1, 'A', 0, at(1, 1)}};
        QByteArray page = "Pravolo<br>answercount=5<br>nextcursor=41<br>more=0";
        int i = 0;
        for (const auto &[aid, tid, no, letter, right, when] : answers) {
            const QByteArray n = QByteArray::number(++i);
            page += "<br>aid" + n + "=" + aid + "<br>tid" + n + "=" + QByteArray::number(tid) + "<br>no" + n
                    + "=" + QByteArray::number(no) + "<br>letter" + n + "=" + letter + "<br>right" + n + "="
                    + QByteArray::number(right) + "<br>at" + n + "=" + when + "<br>score" + n + "=2<br>type"
                    + n + "=2<br>level" + n + "=1<br>review" + n + "=0";
        }
        harness.service.on(QStringLiteral("/testfr/Getanswerlist/0/marie/pw/N"), {page});
        FrmTestMain *w = open(harness);
        // The two answered wrong first are due today; the third was right at once (its other
        // options tried after the verdict).
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 2 题"));
        FrmProgress *p = openProgress(w);
        QVERIFY(p);
        QTRY_COMPARE(p->summary().answers, 5);
        QCOMPARE(p->summary().total().answered, 4);
        QCOMPARE(p->summary().total().right, 2);
        QCOMPARE(p->LstWrong->model()->rowCount(), 2);
        QCOMPARE(p->summary().wrong.first().question, qint64(502));
        QCOMPARE(p->summary().perDay.at(Summary::Days - 2), 2);
        QVERIFY(harness.boxes.isEmpty());
    }
};

// Supplies main() with a QApplication and runs the slots. The class is declared in a source file
// and has Q_OBJECT, so its generated moc code has to be included after it.
QTEST_MAIN(tst_Progress)
#include "tst_progress.moc"
