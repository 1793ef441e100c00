// The journal of answers and the progress window, over a journal of 50,000 answers:
// - a verdict's row written (on the journal's thread), each of the 50,000 as the journal grows;
// - the verdict itself with the journal, next to the same verdict with no journal at all;
// - opening "学习记录" until its figures are drawn, next to opening it over an empty journal.

#include "app/Startup.h"
#include "FakeService.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "practice/FrmTestMain.h"
#include "progress/FrmProgress.h"
#include "state/AppState.h"
#include "ui/OptionButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iostream>
#include <vector>

using namespace Progress;

namespace {

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(share * values.size()))];
}

// 50,000 answers over 200 days: 2,000 questions of every type and level, three sub-questions,
// retries, six answers in ten right. Gives how long each row took to write.
std::vector<double> fill(const QString &path, int count)
{
    JournalStore store(path);
    QRandomGenerator random(20);
    const QDateTime start = QDateTime::currentDateTime().addDays(-200);
    std::vector<double> writes;
    writes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qint64 question = 1 + random.bounded(2000);
        const Verdict verdict{start.addSecs(qint64(i) * 200 * 86400 / count),
                              question,
                              int(question % 3) + 1,
                              int(question / 3 % 3) + 1,
                              1 + random.bounded(3),
                              QLatin1Char('A' + random.bounded(4)),
                              random.bounded(10) < 6,
                              2};
        QElapsedTimer timer;
        timer.start();
        if (!store.record(verdict))
            return {};
        writes.push_back(timer.nsecsElapsed() / 1e6);
    }
    return writes;
}

// Opens the progress window from the practice window's button, until its figures are on screen
// and drawn; nine times, the median.
double openMs(FrmTestMain *practice)
{
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        practice->CmdProgress->click();
        auto *window = practice->findChild<FrmProgress *>();
        while (!window->loaded())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        window->grab(); // every control and both charts drawn once
        runs.push_back(timer.nsecsElapsed() / 1e6);
        delete window;
    }
    return percentile(runs, 0.5);
}

struct Verdicts {
    double click;    // the choice of an option until the verdict is on screen, median
    double recorded; // until the journal has written its row, median (0 without a journal)
};

Verdicts verdictMs(FrmTestMain *practice, Journal *journal)
{
    std::vector<double> clicks, rows;
    QElapsedTimer sinceClick;
    bool written = false;
    QMetaObject::Connection connection;
    if (journal) {
        connection = QObject::connect(journal, &Journal::recorded, [&] {
            rows.push_back(sinceClick.nsecsElapsed() / 1e6);
            written = true;
        });
    }
    for (int i = 0; i < 300; ++i) {
        written = false;
        ui::OptionButton *option = i % 2 ? practice->OptB : practice->OptA;
        sinceClick.start();
        QTest::mouseClick(option, Qt::LeftButton);
        clicks.push_back(sinceClick.nsecsElapsed() / 1e6);
        while (journal && !written)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    QObject::disconnect(connection);
    return {percentile(clicks, 0.5), percentile(rows, 0.5)};
}

FrmTestMain *practiceWindow(const QString &user)
{
    PublicFunc::AppState.UserName = user;
    FrmTestMain *window = FrmTestMain::open();
    if (!window->Get_ExamInfo(QStringLiteral("734"), 2, 1))
        std::cerr << "the question was not shown\n";
    return window;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    FakeService service;
    PublicFunc::AppState.DomainUrl = service.base();
    PublicFunc::AppState.Password = QStringLiteral("pw");
    service.reply(QStringLiteral("getmainadconfig"), QStringLiteral("ok"));
    service.reply(QStringLiteral("Gethistorytidlist"),
                  QStringLiteral("ok<br>nottidlist=<br>nottidtypelist="));
    service.reply(QStringLiteral("getconfigcomment"), QStringLiteral("ok<br>iscomment=0<br>commenttext="));
    service.reply(
        QStringLiteral("GetTD"),
        QStringLiteral("ok<br>freeflag=0<br>tcountnum=1<br>t_no1=1<br>t_value_value1=Qui ?"
                       "<br>opta_value1=A. Paul<br>optb_value1=B. Marie<br>finalanswer1=A<br>score1=2"));

    const int count = 50000;
    const std::vector<double> writes =
        fill(JournalStore::pathFor(service.base(), QStringLiteral("full")), count);
    if (writes.empty()) {
        std::cerr << "the journal could not be filled\n";
        return 1;
    }
    std::cout << "a verdict's row written, over a journal growing to " << count << " answers: median "
              << percentile(writes, 0.5) << " ms, 99th percentile " << percentile(writes, 0.99)
              << " ms, last 1,000: median " << percentile({writes.end() - 1000, writes.end()}, 0.5)
              << " ms\n";

    {
        JournalStore store(JournalStore::pathFor(service.base(), QStringLiteral("full")));
        std::vector<double> runs;
        for (int i = 0; i < 9; ++i) {
            QElapsedTimer timer;
            timer.start();
            const Summary summary = store.summary(QDate::currentDate());
            runs.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::cout << "the summary of " << count << " answers read on the journal's thread: " << percentile(runs, 0.5)
                  << " ms\n";
    }

    FrmTestMain *empty = practiceWindow(QStringLiteral("new"));
    const double openEmpty = openMs(empty);
    delete empty;
    FrmTestMain *full = practiceWindow(QStringLiteral("full"));
    const double openFull = openMs(full);
    std::cout << "opening 学习记录 until drawn: empty journal " << openEmpty << " ms, " << count
              << " answers " << openFull << " ms\n";

    auto *journal = full->findChild<Journal *>();
    const Verdicts withJournal = verdictMs(full, journal);
    delete full;
    FrmTestMain *none = practiceWindow(QString()); // no one signed in: no journal
    const Verdicts without = verdictMs(none, nullptr);
    delete none;
    std::cout << "a verdict on screen: " << withJournal.click << " ms with the journal, " << without.click
              << " ms without, ratio " << withJournal.click / without.click << "; its row written "
              << withJournal.recorded << " ms after the click (median), on the journal's thread\n";
    return 0;
}
