#include "GuiHarness.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "journal/Review.h"
#include "practice/FrmTestMain.h"
#include "progress/FrmProgress.h"
#include "state/AppState.h"
#include "ui/BarChart.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/TabStrip.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace PublicFunc;
using namespace Progress;

namespace {

// Question 15 (reading) of two sub-questions: answers B and C, as getconfigcomment and GetTD give it.
void serveQuestion(GuiHarness &harness)
{
    harness.service.reply(QStringLiteral("getconfigcomment"),
                          QStringLiteral("x<br>iscomment=0<br>commenttext="));
    harness.service.reply(
        QStringLiteral("GetTD"),
        QStringLiteral("x<br>freeflag=0<br>tcountnum=2"
                       "<br>t_no1=1<br>t_value_value1=Où ?<br>opta_value1=A. Ici<br>optb_value1=B. Là"
                       "<br>finalanswer1=B<br>score1=2"
                       "<br>t_no2=2<br>t_value_value2=Quand ?<br>opta_value2=A. Hier"
                       "<br>optb_value2=B. Demain<br>optc_value2=C. Jamais<br>finalanswer2=C<br>score2=3"));
}

Verdict verdict(int daysAgo, qint64 question, int sub, bool right)
{
    return {QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(9, 0)),
            question,
            3,
            2,
            sub,
            QLatin1Char(right ? 'C' : 'A'),
            right,
            2};
}

int requestsNamed(const GuiHarness &harness, const QString &name)
{
    int count = 0;
    for (const QString &path : harness.service.paths())
        count += path.contains(u'/' + name + u'/') ? 1 : 0;
    return count;
}

QList<qint64> questionsOf(const ReviewPlan &plan)
{
    QList<qint64> ids;
    for (const DueReview &due : plan.due)
        ids << due.question;
    return ids;
}

} // namespace

class tst_Reviews : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;

    // The practice window with questions 12 (listening) and 15 (reading) in its tree, after the
    // journal was given these verdicts.
    FrmTestMain *open(GuiHarness &harness, const QList<Verdict> &verdicts)
    {
        const QString path = JournalStore::pathFor(harness.service.base(), QStringLiteral("marie"));
        QFile::remove(path);
        {
            JournalStore store(path);
            for (const Verdict &v : verdicts)
                if (!store.record(v))
                    return nullptr;
        }
        AppState.Part3AllowNum = QStringLiteral("5");
        FrmTestMain *window =
            harness.openPracticeWindow(QStringLiteral("x<br>nottidlist=12,15<br>nottidtypelist=1,3"));
        harness.service.clearLog();
        return window;
    }

private slots:
    void initTestCase()
    {
        prepareGuiTests();
        QVERIFY(m_settings.isValid());
        // The student's settings (the daily cap) go to a folder of this test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }
    void init() { Review::setDailyCap(Review::DefaultDailyCap); }

    void aDueReviewComesBackWithoutADraw()
    {
        GuiHarness harness;
        // Sub-question 2 of question 15 answered wrong yesterday: due today.
        FrmTestMain *w = open(harness, {verdict(1, 15, 1, true), verdict(1, 15, 2, false)});
        QVERIFY(w);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 1 题"));
        QVERIFY(w->CmdReview->isEnabled());
        const QString countsBefore = w->lbltype3->text();

        serveQuestion(harness);
        QTest::keyClick(w, Qt::Key_V);
        QTRY_VERIFY(w->FrmMainArea->isVisible());
        QCOMPARE(requestsNamed(harness, QStringLiteral("GetTD")), 1);
        QVERIFY(harness.service.paths().last().contains(QStringLiteral("/15")));
        QCOMPARE(requestsNamed(harness, QStringLiteral("GetRandTD")), 0);
        QCOMPARE(requestsNamed(harness, QStringLiteral("getopuserconfig")), 0);
        // On the tab of the sub-question that is due, with the tree pointing at the question.
        QCOMPARE(w->TabStripQ->tabBar()->currentIndex(), 1);
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Quand ?"));
        QCOMPARE(ui::KeyedTree::keyOf(w->TreeView->currentItem()), QStringLiteral("key_15"));

        // Answered right: the review moves out and today's count follows at once.
        QTest::keyClick(w, Qt::Key_C);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 0 题"));
        QVERIFY(!w->CmdReview->isEnabled());
        QCOMPARE(w->lbltype3->text(), countsBefore);
        JournalStore store(JournalStore::pathFor(harness.service.base(), QStringLiteral("marie")));
        const ReviewPlan plan = store.reviews(QDate::currentDate(), 20);
        QCOMPARE(plan.doneToday, 1);
        QCOMPARE(plan.ahead.at(2), 1); // two days on
        QVERIFY(harness.boxes.isEmpty());
    }

    void theOldestFirstWithinTheDailyCap()
    {
        GuiHarness harness;
        Review::setDailyCap(1);
        // 12 missed three days ago (overdue), 15 yesterday (due today): the cap leaves one, the oldest.
        FrmTestMain *w = open(harness, {verdict(3, 12, 1, false), verdict(1, 15, 2, false)});
        QVERIFY(w);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 1 题"));
        serveQuestion(harness);
        QTest::mouseClick(w->CmdReview, Qt::LeftButton);
        QTRY_VERIFY(w->FrmMainArea->isVisible());
        QCOMPARE(ui::KeyedTree::keyOf(w->TreeView->currentItem()), QStringLiteral("key_12"));
        QCOMPARE(w->TabStripQ->tabBar()->currentIndex(), 0);
        // Reviewed once today: the cap is reached, whatever is still due.
        QTest::keyClick(w, Qt::Key_B);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 0 题"));
    }

    // A review answered wrong comes back once more today, after the day's other reviews, and is
    // counted until it is answered right when it comes back; its date stays tomorrow.
    void aMissedReviewComesBackAfterTheOthers()
    {
        GuiHarness harness;
        // 12 missed two days ago (overdue), 15's second sub-question yesterday (due today).
        FrmTestMain *w = open(harness, {verdict(2, 12, 1, false), verdict(1, 15, 2, false)});
        QVERIFY(w);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 2 题"));
        serveQuestion(harness);
        auto *journal = w->findChild<Journal *>();
        QVERIFY(journal);
        int plans = 0;
        int recorded = 0;
        connect(journal, &Journal::reviewsReady, this, [&] { ++plans; });
        connect(journal, &Journal::recorded, this, [&] { ++recorded; });
        // The journal answers in order: once the answers given so far are written, a plan asked
        // for comes after them, to the window too (and so does any that comes later).
        const auto settled = [&](int answers) {
            if (!QTest::qWaitFor([&] { return recorded == answers; }))
                return false;
            const int before = plans;
            journal->requestReviews(Review::dailyCap());
            return QTest::qWaitFor([&] { return plans > before; });
        };
        // "复习" shows this question, on this tab, fetched anew.
        const auto next = [&](const QString &key, int tab) {
            const int fetched = requestsNamed(harness, QStringLiteral("GetTD"));
            QTest::keyClick(w, Qt::Key_V);
            return QTest::qWaitFor([&] {
                return requestsNamed(harness, QStringLiteral("GetTD")) == fetched + 1
                       && w->FrmMainArea->isVisible() && !w->lblfinalcheck->isVisible()
                       && ui::KeyedTree::keyOf(w->TreeView->currentItem()) == key
                       && w->TabStripQ->tabBar()->currentIndex() == tab;
            });
        };

        QVERIFY(next(QStringLiteral("key_12"), 0));
        QTest::keyClick(w, Qt::Key_A); // wrong
        // Tried again at once, right: not its return, which is still to come.
        QTest::keyClick(w, Qt::Key_B);
        QVERIFY(settled(2));
        QCOMPARE(w->lblReview->text(), QStringLiteral("今日复习 2 题"));
        QVERIFY(next(QStringLiteral("key_15"), 1));
        QTest::keyClick(w, Qt::Key_C); // right
        QVERIFY(settled(3));
        QCOMPARE(w->lblReview->text(), QStringLiteral("今日复习 1 题"));

        // Back after the others; wrong again, it comes once more.
        QVERIFY(next(QStringLiteral("key_12"), 0));
        QTest::keyClick(w, Qt::Key_A);
        QVERIFY(settled(4));
        QCOMPARE(w->lblReview->text(), QStringLiteral("今日复习 1 题"));
        QVERIFY(next(QStringLiteral("key_12"), 0));
        QTest::keyClick(w, Qt::Key_B);
        QVERIFY(settled(5));
        QCOMPARE(w->lblReview->text(), QStringLiteral("今日复习 0 题"));
        QVERIFY(!w->CmdReview->isEnabled());
        QCOMPARE(requestsNamed(harness, QStringLiteral("GetRandTD")), 0);

        // Tomorrow, as FSRS-6 scheduled the lapse.
        JournalStore store(JournalStore::pathFor(harness.service.base(), QStringLiteral("marie")));
        QCOMPARE(questionsOf(store.reviews(QDate::currentDate().addDays(1), 20)), QList<qint64>{12});
        QCOMPARE(store.reviews(QDate::currentDate(), 20).doneToday, 2);
        QVERIFY(harness.boxes.isEmpty());
    }

    // A question whose bank its teacher deleted, opened again from a review: the service's word
    // for it is shown in the question's place, with no box, and its reviews end while its answers
    // stay; a question the service merely cannot give is a box as before, and stays due.
    void aDeletedQuestionSaysSoInItsPlace_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("toldDeleted");
        QTest::newRow("deleted") << "x<br>founderr=1<br>deleted=1" << true;
        QTest::newRow("deleted, no founderr") << "x<br>deleted=1" << true;
        QTest::newRow("not found") << "x<br>founderr=1" << false;
        QTest::newRow("deleted=0") << "x<br>founderr=1<br>deleted=0" << false;
    }
    void aDeletedQuestionSaysSoInItsPlace()
    {
        QFETCH(QString, reply);
        QFETCH(bool, toldDeleted);
        GuiHarness harness;
        // 12 missed three days ago, 15 yesterday: both due, 12 first.
        FrmTestMain *w = open(harness, {verdict(3, 12, 1, false), verdict(1, 15, 2, false)});
        QVERIFY(w);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 2 题"));
        harness.service.reply(QStringLiteral("getconfigcomment"), reply);
        harness.service.reply(QStringLiteral("GetTD"), reply);
        QTest::keyClick(w, Qt::Key_V);
        QTRY_COMPARE(requestsNamed(harness, QStringLiteral("GetTD")), 1);
        QVERIFY(harness.service.paths().last().contains(QStringLiteral("/12")));

        const auto reviewed = [&harness] {
            JournalStore store(JournalStore::pathFor(harness.service.base(), QStringLiteral("marie")));
            return questionsOf(store.reviews(QDate::currentDate(), 20));
        };
        if (toldDeleted) {
            QTRY_VERIFY(w->lblDeleted->isVisible());
            QCOMPARE(w->lblDeleted->text(), QStringLiteral("该题已被删除"));
            QVERIFY(harness.boxes.isEmpty());
            QVERIFY(!w->FrmMainArea->isVisible());
            QVERIFY(!w->CmdAddComment->isEnabled());
            QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 1 题"));
            QCOMPARE(reviewed(), QList<qint64>{15});
        } else {
            QTRY_COMPARE(harness.boxes.size(), 1);
            QVERIFY(harness.boxes.first().text.contains(QStringLiteral("DataError001")));
            QVERIFY(!w->lblDeleted->isVisible());
            QCOMPARE(w->lblReview->text(), QStringLiteral("今日复习 2 题"));
            QCOMPARE(reviewed(), (QList<qint64>{12, 15}));
        }
        // Its answers stay in the journal either way.
        JournalStore store(JournalStore::pathFor(harness.service.base(), QStringLiteral("marie")));
        QCOMPARE(store.answers().value_or(QList<Answer>{}).size(), 2);

        // The window goes on: the next question comes in its place from the tree.
        serveQuestion(harness);
        QTreeWidgetItem *other = w->TreeView->node(QStringLiteral("key_15"));
        QVERIFY(other);
        QTest::mouseClick(w->TreeView->viewport(), Qt::LeftButton, {},
                          w->TreeView->visualItemRect(other).center());
        QTRY_VERIFY(w->FrmMainArea->isVisible());
        QVERIFY(!w->lblDeleted->isVisible());
        QCOMPARE(w->Lbl_T_Value->text(), QStringLiteral("Où ?"));
    }

    void noneDueSaysSo()
    {
        GuiHarness harness;
        // Missed today: due tomorrow, not today; answered right at once: never.
        FrmTestMain *w = open(harness, {verdict(0, 15, 1, false), verdict(2, 12, 1, true)});
        QVERIFY(w);
        QTRY_COMPARE(w->CmdReview->toolTip(), QStringLiteral("今天没有要复习的题（有题到期时，快捷键：V）"));
        QCOMPARE(w->lblReview->text(), QStringLiteral("今日复习 0 题"));
        QVERIFY(!w->CmdReview->isEnabled());
        QTest::keyClick(w, Qt::Key_V);
        QVERIFY(harness.service.paths().isEmpty());
    }

    void theProgressWindowListsTheReviews()
    {
        GuiHarness harness;
        // 12 overdue, 15 (its second sub-question) due today, 20 due tomorrow, 21 reviewed today and
        // due in two days.
        FrmTestMain *w =
            open(harness, {verdict(3, 12, 1, false), verdict(1, 15, 2, false), verdict(0, 20, 1, false),
                           verdict(1, 21, 1, false), verdict(0, 21, 1, true)});
        QVERIFY(w);
        QTest::keyClick(w, Qt::Key_J);
        auto *p = w->findChild<FrmProgress *>();
        QVERIFY(p);
        QTRY_COMPARE(p->LstDue->topLevelItemCount(), 2);
        QCOMPARE(p->LstDue->topLevelItem(0)->text(0), QStringLiteral("12"));
        QCOMPARE(p->LstDue->topLevelItem(1)->text(0), QStringLiteral("15"));
        QCOMPARE(p->LstDue->topLevelItem(1)->text(2), QStringLiteral("第2题"));
        // Today (with the overdue one), then each day ahead.
        QCOMPARE(p->ChartReviews->categories().size(), ReviewPlan::Ahead);
        QCOMPARE(p->ChartReviews->categories().first(), QStringLiteral("今天"));
        QCOMPARE(p->ChartReviews->value(0, 0), 2.0);
        QCOMPARE(p->ChartReviews->value(0, 1), 1.0);
        QCOMPARE(p->ChartReviews->value(0, 2), 1.0);

        // Enter on a review shows it in the practice window, on its sub-question's tab.
        p->TabLists->setCurrentWidget(p->TabLists->widget(1));
        p->LstDue->setFocus();
        p->LstDue->setCurrentItem(p->LstDue->topLevelItem(1));
        serveQuestion(harness);
        QTest::keyClick(p->LstDue, Qt::Key_Return);
        QTRY_VERIFY(w->FrmMainArea->isVisible());
        QCOMPARE(ui::KeyedTree::keyOf(w->TreeView->currentItem()), QStringLiteral("key_15"));
        QCOMPARE(w->TabStripQ->tabBar()->currentIndex(), 1);
        QCOMPARE(requestsNamed(harness, QStringLiteral("GetRandTD")), 0);

        // A lower daily cap is kept, and both windows follow it: one reviewed today, one more.
        p->SpnDailyCap->setValue(2);
        QTRY_COMPARE(p->LstDue->topLevelItemCount(), 1);
        QTRY_COMPARE(w->lblReview->text(), QStringLiteral("今日复习 1 题"));
        QCOMPARE(Review::dailyCap(), 2);
    }

    void keysAndNamesForEveryone()
    {
        GuiHarness harness;
        FrmTestMain *w = open(harness, {verdict(1, 15, 1, false)});
        QVERIFY(w);
        QTRY_VERIFY(w->CmdReview->isEnabled());
        QCOMPARE(w->CmdReview->text(), QStringLiteral("复习"));
        QVERIFY(w->CmdReview->toolTip().contains(QStringLiteral("快捷键：V")));
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(w->CmdReview);
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("复习"));
        QVERIFY(!button->text(QAccessible::Description).isEmpty());
        QAccessibleInterface *count = QAccessible::queryAccessibleInterface(w->lblReview);
        QVERIFY(count);
        QVERIFY(!count->text(QAccessible::Description).isEmpty());
        // A held V shows the review once.
        serveQuestion(harness);
        QTest::keyClick(w, Qt::Key_V);
        QTRY_VERIFY(w->FrmMainArea->isVisible());
        QKeyEvent held(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"), true);
        QApplication::sendEvent(w, &held);
        QCOMPARE(requestsNamed(harness, QStringLiteral("GetTD")), 1);
    }
};

QTEST_MAIN(tst_Reviews)
#include "tst_reviews.moc"
