#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Copies a SQLite file's write-ahead log back into the file on a thread of its own, so that no
// write waits for it: SQLite's own checkpoints run inside the commit that passes their size, with
// the write lock held and a flush of the file. One per file while connections to it are open;
// each commit is told to it (see Engine::committed()).
class Checkpointer {
public:
    // Commits after which the log is copied back (a draw writes a few pages of it: a few MB).
    static constexpr int CommitsBetween = 250;
    // A log written to is copied back at least this often, and truncated once no commit came for
    // as long.
    static constexpr std::chrono::milliseconds Quiet{1000};
    // Pages of log (4 KB each) past which it is started over from its beginning.
    static constexpr int RestartPages = 1000;
    // A log this large is copied back even when no commit was told.
    static constexpr qint64 WalSizeLimit = 16 << 20;

    // The file's checkpointer, started if none runs; it stops once no one holds it.
    static std::shared_ptr<Checkpointer> of(const QString &path);

    void committed();
    // How many checkpoints it ran, for tests.
    int passes() const { return m_passes.load(); }

    explicit Checkpointer(QString path);
    ~Checkpointer();
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

private:
    using Clock = std::chrono::steady_clock;
    void run();

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_commits = 0;      // since the last checkpoint
    bool m_pending = false; // commits not yet truncated away
    Clock::time_point m_lastCommit;
    bool m_stopping = false;
    std::atomic<int> m_passes{0};
    std::thread m_thread;
};
