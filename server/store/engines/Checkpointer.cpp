#include "Checkpointer.h"

#include "Engine.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>

std::shared_ptr<Checkpointer> Checkpointer::of(const QString &path)
{
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<Checkpointer>> running;
    std::lock_guard lock(mutex);
    std::shared_ptr<Checkpointer> found = running.value(path).lock();
    if (!found) {
        found = std::make_shared<Checkpointer>(path);
        running.insert(path, found);
    }
    return found;
}

Checkpointer::Checkpointer(QString path) : m_path(std::move(path))
{
    m_thread = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Checkpointer::committed()
{
    std::lock_guard lock(m_mutex);
    m_pending = true;
    m_lastCommit = Clock::now();
    // The first commit since the last pass sets its time; the one that fills the log calls it.
    if (++m_commits == 1 || m_commits == CommitsBetween)
        m_changed.notify_all();
}

void Checkpointer::run()
{
    const QString name = QStringLiteral("checkpointer-%1").arg(quintptr(this));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        // A truncation waits this long for readers on an older state of the file, then is tried later.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
        if (!db.open())
            std::fprintf(stderr, "pravolo-server: the log's copier cannot open the database\n");
        QSqlQuery query(db);
        std::mutex *const writeTurn = SqliteEngine().writeTurn();
        std::unique_lock lock(m_mutex);
        Clock::time_point lastPass = Clock::now();
        while (!m_stopping && db.isOpen()) {
            const Clock::time_point now = Clock::now();
            if (m_commits >= CommitsBetween || (m_commits > 0 && now - lastPass >= Quiet)) {
                // Copied back beside the writers: they go on adding to the log meanwhile, and the
                // next one starts it over from its beginning once all of it is in the file.
                m_commits = 0;
                lastPass = now;
                lock.unlock();
                // Its row: whether it could not finish, the log's pages, the pages copied back.
                const bool read =
                    query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && query.next();
                const int pages = read ? query.value(1).toInt() : 0;
                query.finish();
                ++m_passes;
                // A writer starts the log over only when all of it is in the file, which writers
                // that never pause would never let happen: past a size, the few pages written
                // meanwhile are copied back within the write turn, and the log starts over.
                if (pages >= RestartPages) {
                    std::lock_guard turn(*writeTurn);
                    query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                    query.finish();
                }
                lock.lock();
            } else if (m_pending && m_commits == 0 && now - m_lastCommit >= Quiet) {
                // Quiet: the log is cut back to nothing, within the process's write turn so that no
                // writer waits in SQLite's busy loop behind it, and only if none is writing.
                std::unique_lock turn(*writeTurn, std::try_to_lock);
                if (!turn.owns_lock()) {
                    m_changed.wait_for(lock, Quiet / 10);
                    continue;
                }
                lock.unlock();
                const bool done = query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))
                                  && query.next() && query.value(0).toInt() == 0;
                query.finish();
                ++m_passes;
                turn.unlock();
                lock.lock();
                if (done && m_commits == 0)
                    m_pending = false;
                else
                    m_changed.wait_for(lock, Quiet / 10);
            } else if (m_commits > 0) {
                m_changed.wait_until(lock, lastPass + Quiet);
            } else if (m_pending) {
                m_changed.wait_until(lock, m_lastCommit + Quiet);
            } else {
                m_changed.wait_for(lock, Quiet);
                // A write that was not told (a statement outside a transaction) shows in the log's size.
                if (m_commits == 0 && QFileInfo(m_path + QStringLiteral("-wal")).size() >= WalSizeLimit) {
                    m_commits = CommitsBetween;
                    m_pending = true;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
}
