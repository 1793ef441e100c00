#include "Journal.h"

#include "JournalStore.h"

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
      m_worker(new Worker(m_path,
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
    // Counted down before anyone else hears of it: whoever sends the answers asks how many are
    // still on their way.
    connect(this, &Journal::recorded, this, [this] { m_recording = qMax(0, m_recording - 1); });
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

void Journal::forgetReviews(qint64 question, int dailyCap)
{
    post([this, question, dailyCap, today = QDate::currentDate()](JournalStore &store) {
        store.forgetReviews(question);
        QMetaObject::invokeMethod(this,
                                  [this, plan = store.reviews(today, dailyCap)] { emit reviewsReady(plan); });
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

void Journal::nextToSend(QObject *context, std::function<void(const std::optional<Answer> &)> done)
{
    post([context, done = std::move(done)](JournalStore &store) {
        QMetaObject::invokeMethod(context, [done, next = store.nextToSend()] { done(next); });
    });
}

void Journal::deliver(const QByteArray &aid, Delivery delivery)
{
    post([aid, delivery](JournalStore &store) { store.deliver(aid, delivery); });
}

void Journal::cursor(QObject *context, std::function<void(qint64)> done)
{
    post([context, done = std::move(done)](JournalStore &store) {
        QMetaObject::invokeMethod(context, [done, cursor = store.cursor()] { done(cursor); });
    });
}

void Journal::merge(const QList<Verdict> &answers, qint64 nextCursor, bool last, QObject *context,
                    std::function<void(int, const std::optional<Summary> &)> done)
{
    post([answers, nextCursor, last, context, done = std::move(done),
          today = QDate::currentDate()](JournalStore &store) {
        const int added = store.merge(answers, nextCursor);
        std::optional<Summary> summary;
        if (added >= 0 && last)
            summary = store.summary(today);
        QMetaObject::invokeMethod(context, [done, added, summary] { done(added, summary); });
    });
}

} // namespace Progress
