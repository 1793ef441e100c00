#include "Journal.h"

#include "JournalStore.h"
#include "Review.h"
#include "service/AnswerReport.h"
#include "service/PendingFetch.h"
#include "service/Requests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSettings>

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <memory>

namespace Progress {

namespace {

// Verdicts that a journal could not write before it closed (the student signed out), for the
// next journal of the same file in this run.
QMutex parkedLock;
QHash<QString, QList<Verdict>> parked;

// The pause after a report that failed: 5 s, doubled each time, at most 5 min.
constexpr int FirstPauseMs = 5000;
constexpr int LongestPauseMs = 5 * 60 * 1000;
// Her answers from her other computers come back this often while she practises.
constexpr int BringBackMs = 3 * 60 * 1000;
// A report's reply is one line; a page of 500 answers is some 100 KB.
constexpr qint64 MaxReportReplyBytes = 4096;
constexpr qint64 MaxPageBytes = 4 * 1024 * 1024;
constexpr int MaxPageAnswers = 500;

// Journals of windows that closed, still sending, by file.
QHash<QString, QPointer<Journal>> kept;
// The service did not know the list of answers (one of an earlier version): not asked again in
// this run.
bool withoutList = false;

// One answer of a page of the list, or nothing when it is not one.
std::optional<Verdict> answerOfPage(const QHash<QString, QString> &fields, int i)
{
    const auto field = [&](const char *name) {
        return fields.value(QLatin1String(name) + QString::number(i));
    };
    bool ok = true;
    const auto number = [&](const char *name) {
        bool read = false;
        const qint64 value = field(name).toLongLong(&read);
        ok = ok && read;
        return value;
    };
    Verdict answer;
    answer.aid = field("aid").toLatin1();
    answer.question = number("tid");
    answer.subQuestion = int(number("no"));
    const QString letter = field("letter");
    answer.right = number("right") == 1;
    answer.time = QDateTime::fromMSecsSinceEpoch(number("at"));
    answer.points = field("score").toDouble();
    answer.type = int(qBound(qint64(0), number("type"), qint64(3)));
    answer.level = int(qBound(qint64(0), number("level"), qint64(3)));
    answer.review = number("review") == 1;
    answer.delivery = Delivery::Sent;
    if (!ok || answer.aid.isEmpty() || answer.aid.size() > 64 || answer.question <= 0
        || answer.subQuestion < 1 || answer.subQuestion > 3 || letter.size() != 1 || letter.at(0) < u'A'
        || letter.at(0) > u'D')
        return std::nullopt;
    answer.chosen = letter.at(0);
    return answer;
}

} // namespace

// Opens the store on the journal's thread, where every use of its database connection must be.
class Journal::Worker : public QObject {
public:
    Worker(const QString &path, const QString &former, bool inMemory)
        : m_path(path), m_former(former), m_inMemory(inMemory)
    {}

    JournalStore &store()
    {
        if (!m_store) {
            if (!m_former.isEmpty() && !m_inMemory)
                JournalStore::carryOver(m_former, m_path);
            m_store = std::make_unique<JournalStore>(m_inMemory ? QStringLiteral(":memory:") : m_path);
            // Where later changes by others are told from.
            m_store->changedElsewhere();
        }
        return *m_store;
    }
    void closeStore() { m_store.reset(); }

    // Writes the verdicts that wait, in order, up to the first that cannot be written; tells the
    // journal when writing fails, and when it works again.
    void writeWaiting(Journal *journal)
    {
        while (!m_waiting.isEmpty()) {
            const std::optional<Answer> answer = store().record(m_waiting.first());
            if (!answer) {
                const QString reason = store().failure();
                if (!m_failing || reason != m_reason)
                    QMetaObject::invokeMethod(journal, [journal, reason] { journal->Worker_Failed(reason); });
                m_failing = true;
                m_reason = reason;
                return;
            }
            m_waiting.removeFirst();
            QMetaObject::invokeMethod(journal,
                                      [journal, answer = *answer] { emit journal->recorded(answer); });
        }
        if (m_failing) {
            m_failing = false;
            m_reason.clear();
            QMetaObject::invokeMethod(journal, [journal] { journal->Worker_Written(); });
        }
    }
    void record(Journal *journal, const Verdict &verdict)
    {
        m_waiting.append(verdict);
        writeWaiting(journal);
    }
    // Opens the store, and takes up what an earlier journal of this file left unwritten.
    void takeParked(Journal *journal)
    {
        store();
        {
            const QMutexLocker locker(&parkedLock);
            m_waiting = parked.take(m_path) + m_waiting;
        }
        writeWaiting(journal);
    }
    // The last try; what still cannot be written waits for the next journal of this file.
    void leave(Journal *journal)
    {
        writeWaiting(journal);
        if (!m_waiting.isEmpty()) {
            const QMutexLocker locker(&parkedLock);
            parked[m_path] += m_waiting;
        }
        closeStore();
    }

private:
    QString m_path;
    QString m_former;
    bool m_inMemory;
    std::unique_ptr<JournalStore> m_store;
    // Verdicts not written yet, the oldest first.
    QList<Verdict> m_waiting;
    bool m_failing = false;
    QString m_reason;
};

Journal::Journal(const QString &service, const QString &account, const QString &formerAccount,
                 QObject *parent)
    : Journal(service, account, formerAccount, false, parent)
{}

Journal::Journal(const QString &service, const QString &account, const QString &formerAccount, bool inMemory,
                 QObject *parent)
    : QObject(parent), m_path(JournalStore::pathFor(service, account)), m_inMemory(inMemory),
      m_nextPauseMs(FirstPauseMs), m_worker(new Worker(m_path,
                                                       formerAccount.isEmpty() || formerAccount == account
                                                           ? QString()
                                                           : JournalStore::pathFor(service, formerAccount),
                                                       inMemory))
{
    m_thread.setObjectName(QStringLiteral("journal"));
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
    m_settle.setSingleShot(true);
    m_settle.setInterval(150);
    connect(&m_settle, &QTimer::timeout, this, &Journal::File_Changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
    // Space that comes back, a lock let go: the verdicts that wait are written within moments.
    m_retry.setInterval(10000);
    connect(&m_retry, &QTimer::timeout, this, &Journal::TimerRetry_Timer);
    m_outboxTimer.setSingleShot(true);
    connect(&m_outboxTimer, &QTimer::timeout, this, &Journal::TimerOutbox_Timer);
    m_bringBackTimer.setInterval(BringBackMs);
    connect(&m_bringBackTimer, &QTimer::timeout, this, &Journal::TimerBringBack_Timer);
    // Kept first, then sent.
    connect(this, &Journal::recorded, this, [this] {
        m_recording = qMax(0, m_recording - 1);
        sendNext();
    });
    // Opened now, so that the first verdict finds it ready; then its files are there to watch.
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker] {
            worker->takeParked(this);
            if (!m_inMemory)
                QMetaObject::invokeMethod(this, [this] { watchFile(); });
        },
        Qt::QueuedConnection);
}

void Journal::watchFile()
{
    // The folder tells of a file made again (a log that comes back); a file replaced must be
    // watched anew.
    QStringList paths{QFileInfo(m_path).absolutePath()};
    for (const QString &file : {m_path, m_path + QStringLiteral("-wal")}) {
        if (QFileInfo::exists(file))
            paths << file;
    }
    for (const QString &watched : m_watcher.files() + m_watcher.directories()) {
        if (!paths.contains(watched))
            m_watcher.removePath(watched);
    }
    for (const QString &path : paths) {
        if (!m_watcher.files().contains(path) && !m_watcher.directories().contains(path))
            m_watcher.addPath(path);
    }
}

void Journal::File_Changed()
{
    watchFile();
    // Its own writes are told as they are made; only another connection's call for new figures.
    post([this, today = QDate::currentDate()](JournalStore &store) {
        if (store.changedElsewhere())
            QMetaObject::invokeMethod(this,
                                      [this, summary = store.summary(today)] { emit summaryReady(summary); });
    });
}

Journal::~Journal()
{
    delete m_report.data(); // aborted: sent again by the next journal of this file
    delete m_page.data();
    // Last in the queue, behind every row asked for: those are written first (quitting from here
    // would leave what is still queued unrun).
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker] {
            // The last chance for verdicts that waited: the program may be ending.
            worker->leave(this);
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
    delete m_worker;
}

void Journal::post(std::function<void(JournalStore &)> work)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, work = std::move(work)] { work(worker->store()); },
        Qt::QueuedConnection);
}

void Journal::record(const Verdict &verdict)
{
    ++m_recording;
    QMetaObject::invokeMethod(
        m_worker, [this, worker = m_worker, verdict] { worker->record(this, verdict); },
        Qt::QueuedConnection);
}

void Journal::TimerRetry_Timer()
{
    QMetaObject::invokeMethod(
        m_worker, [this, worker = m_worker] { worker->writeWaiting(this); }, Qt::QueuedConnection);
}

void Journal::Worker_Failed(const QString &reason)
{
    m_failure = QStringLiteral("学习记录无法保存：") + reason
                + QStringLiteral("。练习可以继续，但这期间的答题不会记入学习记录和错题复习。");
    m_retry.start();
    emit writeFailed(m_failure);
}

void Journal::Worker_Written()
{
    m_retry.stop();
    m_failure.clear();
    emit writtenAgain();
}

void Journal::requestSummary()
{
    post([this, today = QDate::currentDate()](JournalStore &store) {
        QMetaObject::invokeMethod(this,
                                  [this, summary = store.summary(today)] { emit summaryReady(summary); });
    });
}

void Journal::requestReviews(int dailyCap)
{
    post([this, dailyCap, today = QDate::currentDate()](JournalStore &store) {
        QMetaObject::invokeMethod(this,
                                  [this, plan = store.reviews(today, dailyCap)] { emit reviewsReady(plan); });
    });
}

void Journal::exportCsv(const QString &file)
{
    post([this, file](JournalStore &store) {
        QMetaObject::invokeMethod(this,
                                  [this, file, ok = store.exportCsv(file)] { emit exported(file, ok); });
    });
}

void Journal::clear()
{
    post([this, today = QDate::currentDate()](JournalStore &store) {
        const bool ok = store.clear();
        QMetaObject::invokeMethod(this,
                                  [this, ok, summary = store.summary(today)] { emit cleared(ok, summary); });
    });
}

} // namespace Progress

namespace Progress {

Journal *Journal::open(const QString &service, const QString &account, const QString &formerAccount,
                       QObject *parent)
{
    const bool inMemory = sharedComputer();
    if (const QPointer<Journal> earlier = kept.take(JournalStore::pathFor(service, account))) {
        // One in memory alone is all she has on this computer: it goes on. One on disk is opened
        // anew (the file may have changed: another name of hers to carry over, a disk that
        // cannot be written now), and sends what waits there.
        if (earlier->m_inMemory && inMemory) {
            earlier->disconnect(earlier, &Journal::allSent, nullptr, nullptr);
            earlier->setParent(parent);
            return earlier;
        }
        delete earlier.data();
    }
    return new Journal(service, account, formerAccount, inMemory, parent);
}

void Journal::keepSending(Journal *journal)
{
    if (!journal)
        return;
    // What is left when the program ends goes while its event loop still runs.
    static const bool endsWithTheProgram =
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { endKept(3000); });
    Q_UNUSED(endsWithTheProgram);
    journal->setParent(nullptr);
    journal->m_bringBackTimer.stop();
    delete journal->m_page.data();
    journal->m_bringing = false;
    if ((journal->m_reportsStopped && !journal->m_inMemory) || journal->m_credentials.user.isEmpty()) {
        journal->deleteLater();
        return;
    }
    kept.insert(journal->path(), journal);
    connect(journal, &Journal::allSent, journal, [journal] {
        kept.remove(journal->path());
        journal->deleteLater();
    });
    // Asked behind the answers still on their way to the journal's thread: it ends once it finds
    // nothing more to send.
    journal->sendNext();
}

void Journal::endKept(int flushMs)
{
    const QList<QPointer<Journal>> journals = kept.values();
    kept.clear();
    // One last chance for them all together, however many students signed out.
    const QDeadlineTimer deadline(flushMs);
    for (const QPointer<Journal> &journal : journals) {
        // One kept on disk waits there for her next sign-in; one in memory alone has this last chance.
        if (journal && journal->m_inMemory)
            journal->flush(int(deadline.remainingTime()));
        delete journal.data();
    }
}

bool Journal::sharedComputer()
{
    // Where service/url is read: the machine's settings (on Windows HKEY_LOCAL_MACHINE, which a
    // school sets by Group Policy) and the user's own. Either may say so; a student's own settings
    // cannot take back what the school set for the machine.
    for (const QSettings::Scope scope : {QSettings::SystemScope, QSettings::UserScope}) {
        const QSettings settings(QSettings::NativeFormat, scope, QStringLiteral("Pravolo"),
                                 QStringLiteral("Pravolo"));
        if (settings.value(QStringLiteral("journal/shared"), false).toBool())
            return true;
    }
    return false;
}

void Journal::newRun() { withoutList = false; }

void Journal::signedIn(const PublicFunc::Credentials &credentials)
{
    m_credentials = credentials;
    m_reportsStopped = false;
    m_nextPauseMs = FirstPauseMs;
    m_outboxTimer.stop();
    sendNext();
    m_bringBackTimer.start();
    TimerBringBack_Timer();
}

void Journal::TimerOutbox_Timer()
{
    m_outboxTimer.stop();
    sendNext();
}

void Journal::sendNext()
{
    if (m_credentials.user.isEmpty() || m_reportsStopped || m_report || m_askingNext
        || m_outboxTimer.isActive())
        return;
    m_askingNext = true;
    post([this](JournalStore &store) {
        QMetaObject::invokeMethod(this, [this, next = store.nextToSend()] { send(next); });
    });
}

void Journal::send(const std::optional<Answer> &answer)
{
    m_askingNext = false;
    m_idle = !answer;
    if (!answer) {
        // An answer still on its way to the journal is not sent yet.
        if (m_recording == 0)
            emit allSent();
        return;
    }
    if (m_reportsStopped || m_credentials.user.isEmpty())
        return;
    // The same id on every try: the service keeps the answer once.
    auto *fetch = new PublicFunc::PendingFetch(
        PublicFunc::AnswerReportAddress(*answer, m_credentials), MaxReportReplyBytes, this, answer->aid,
        {{PublicFunc::AnswerHeaderName, PublicFunc::AnswerHeader(*answer)}});
    m_report = fetch;
    connect(fetch, &PublicFunc::PendingFetch::finished, this,
            [this, fetch, aid = answer->aid] { Report_Finished(fetch, aid); });
}

void Journal::Report_Finished(PublicFunc::PendingFetch *fetch, const QByteArray &aid)
{
    using PublicFunc::ReportOutcome;
    fetch->deleteLater();
    m_report = nullptr;
    const ReportOutcome outcome = PublicFunc::ReportOutcomeOf(*fetch);
    switch (outcome) {
    case ReportOutcome::Kept:
    case ReportOutcome::Refused: {
        m_nextPauseMs = FirstPauseMs;
        const Delivery delivery = outcome == ReportOutcome::Kept ? Delivery::Sent : Delivery::Refused;
        // Marked before the next is asked for: the journal's thread does both in this order.
        post([aid, delivery](JournalStore &store) { store.deliver(aid, delivery); });
        sendNext();
        return;
    }
    case ReportOutcome::TooMany:
        m_outboxTimer.start(PublicFunc::RetryAfterMs(*fetch, m_nextPauseMs, LongestPauseMs));
        return;
    case ReportOutcome::Later:
        m_outboxTimer.start(m_nextPauseMs);
        m_nextPauseMs = qMin(2 * m_nextPauseMs, LongestPauseMs);
        return;
    case ReportOutcome::UnknownRequest:
        m_reportsStopped = true;
        // Kept after its window closed, it has nothing more to do in this run: what waits stays
        // in its file for her next sign-in (one in memory alone waits for it in memory).
        if (!m_inMemory && kept.value(m_path) == this) {
            kept.remove(m_path);
            deleteLater();
        }
        return;
    }
}

void Journal::flush(int ms)
{
    if (m_credentials.user.isEmpty() || m_reportsStopped)
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &Journal::allSent, &loop, &QEventLoop::quit);
    // The last chance: no pause before it.
    m_outboxTimer.stop();
    sendNext();
    if (m_idle && !m_report && !m_askingNext)
        return;
    deadline.start(ms);
    loop.exec();
}

void Journal::TimerBringBack_Timer()
{
    if (m_credentials.user.isEmpty() || m_bringing || withoutList)
        return;
    m_bringing = true;
    m_broughtAdded = 0;
    post([this, round = ++m_round](JournalStore &store) {
        QMetaObject::invokeMethod(this, [this, round, cursor = store.cursor()] {
            // A round given up meanwhile (she signed out) goes no further.
            if (round == m_round && m_bringing)
                askPage(cursor);
        });
    });
}

void Journal::askPage(qint64 cursor)
{
    auto *fetch = new PublicFunc::PendingFetch(PublicFunc::Requests::Getanswerlist(cursor, m_credentials),
                                               MaxPageBytes, this);
    m_page = fetch;
    connect(fetch, &PublicFunc::PendingFetch::finished, this,
            [this, fetch, cursor] { Page_Finished(fetch, cursor); });
}

void Journal::Page_Finished(PublicFunc::PendingFetch *fetch, qint64 cursor)
{
    fetch->deleteLater();
    m_page = nullptr;
    if (PublicFunc::UnknownToTheService(*fetch)) {
        withoutList = true;
        m_bringing = false;
        return;
    }
    if (fetch->failed() || fetch->status() != 200) {
        m_bringing = false; // the next time round
        return;
    }
    const QHash<QString, QString> fields = PublicFunc::ReplyFields(fetch->body());
    bool ok = false;
    const int count = fields.value(QStringLiteral("answercount")).toInt(&ok);
    bool cursorOk = false;
    const qint64 next = fields.value(QStringLiteral("nextcursor")).toLongLong(&cursorOk);
    if (!ok || !cursorOk || count < 0 || count > MaxPageAnswers || next < cursor) {
        m_bringing = false;
        return;
    }
    QList<Verdict> answers;
    for (int i = 1; i <= count; ++i) {
        if (const std::optional<Verdict> answer = answerOfPage(fields, i))
            answers << *answer;
    }
    const bool more = fields.value(QStringLiteral("more")) == u"1" && next > cursor;
    post([this, round = m_round, answers, next, more, today = QDate::currentDate()](JournalStore &store) {
        const int added = store.merge(answers, next);
        std::optional<Summary> summary;
        if (added >= 0 && !more)
            summary = store.summary(today);
        QMetaObject::invokeMethod(this, [this, round, added, next, more, summary] {
            if (round != m_round || !m_bringing)
                return;
            if (added < 0) {
                m_bringing = false;
                return;
            }
            m_broughtAdded += added;
            if (more) {
                askPage(next);
                return;
            }
            m_bringing = false;
            // The window, the wrong answers and the reviews follow what came.
            if (m_broughtAdded > 0 && summary)
                emit summaryReady(*summary);
            emit broughtBack(m_broughtAdded);
        });
    });
}

} // namespace Progress
