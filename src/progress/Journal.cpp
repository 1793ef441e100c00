#include "Journal.h"

#include "JournalStore.h"

#include <memory>

namespace Progress {

// Opens the store on the journal's thread, where every use of its database connection must be.
class Journal::Worker : public QObject {
public:
    explicit Worker(const QString &path) : m_path(path) {}

    JournalStore &store()
    {
        if (!m_store)
            m_store = std::make_unique<JournalStore>(m_path);
        return *m_store;
    }
    void closeStore() { m_store.reset(); }

private:
    QString m_path;
    std::unique_ptr<JournalStore> m_store;
};

Journal::Journal(const QString &service, const QString &user, QObject *parent)
    : QObject(parent), m_worker(new Worker(JournalStore::pathFor(service, user)))
{
    m_thread.setObjectName(QStringLiteral("journal"));
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
    // Opened now, so that the first verdict finds it ready.
    post([](JournalStore &) {});
}

Journal::~Journal()
{
    // Last in the queue, behind every row asked for: those are written first (quitting from here
    // would leave what is still queued unrun).
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker] {
            worker->closeStore();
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
    post([this, verdict](JournalStore &store) {
        if (const std::optional<Answer> answer = store.record(verdict))
            QMetaObject::invokeMethod(this, [this, answer = *answer] { emit recorded(answer); });
    });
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
