#pragma once

#include "Answer.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

namespace Progress {

class JournalStore;

// The student's journal of answers, kept on a thread of its own: asking for something returns
// at once, and the answer comes back as a signal, in the order asked. Practice never waits for
// the disk, a lock or a damaged file. It follows its file: what another client of the same
// student writes there comes as a new summary.
class Journal : public QObject {
    Q_OBJECT
public:
    // The journal of this account (JournalStore::accountOf) on this service; one kept under the
    // former name of the account is carried over first.
    Journal(const QString &service, const QString &account, const QString &formerAccount = QString(),
            QObject *parent = nullptr);
    // Kept in memory alone, never on disk (a computer that students share).
    Journal(const QString &service, const QString &account, const QString &formerAccount, bool inMemory,
            QObject *parent = nullptr);
    // Lets the journal finish what it was asked to write.
    ~Journal() override;

    // Whether journal/shared says that students share this computer.
    static bool sharedComputer();

    bool inMemory() const { return m_inMemory; }

    // Keeps one verdict; recorded() follows once it is written. One that cannot be written yet
    // waits in memory, with those after it, until the journal can be written: they are written
    // in order at the next try (the next verdict, the retry timer, the journal's end).
    void record(const Verdict &verdict);
    // The line that tells the student that answers cannot be kept now; empty while they can.
    const QString &failure() const { return m_failure; }
    // Tries again to write the verdicts that wait; the retry timer calls it while some wait.
    void TimerRetry_Timer();
    // Computes the summary as of today; summaryReady() follows.
    void requestSummary();
    const QString &path() const { return m_path; }
    // Computes the reviews as of today within the daily cap; reviewsReady() follows.
    void requestReviews(int dailyCap);
    void exportCsv(const QString &file);
    // Deletes every answer; cleared() follows, with the summary of the empty journal.
    void clear();
    // The question is gone from the service: its reviews end (its answers stay), and the
    // reviews as of today within the daily cap follow (reviewsReady).
    void forgetReviews(qint64 question, int dailyCap);

    // For the outbox, each answered on `context`'s thread unless it has gone meanwhile: the
    // oldest answer not yet sent (none when none waits); its delivery; the cursor of her answers
    // from the service, and taking a page of them in (how many were new, -1 when they could not
    // be kept; with the summary after the `last` page).
    void nextToSend(QObject *context, std::function<void(const std::optional<Progress::Answer> &)> done);
    void deliver(const QByteArray &aid, Progress::Delivery delivery);
    void cursor(QObject *context, std::function<void(qint64)> done);
    void merge(const QList<Progress::Verdict> &answers, qint64 nextCursor, bool last, QObject *context,
               std::function<void(int, const std::optional<Progress::Summary> &)> done);
    // Verdicts handed over by record() and not yet kept.
    int recording() const { return m_recording; }

signals:
    void recorded(const Progress::Answer &answer);
    // Verdicts cannot be written (`line` says why, for the student); they wait meanwhile.
    void writeFailed(const QString &line);
    // Every verdict that waited is written.
    void writtenAgain();
    // Asked for, or the file changed under another connection.
    void summaryReady(const Progress::Summary &summary);
    void reviewsReady(const Progress::ReviewPlan &plan);
    void exported(const QString &file, bool ok);
    void cleared(bool ok, const Progress::Summary &summary);

private:
    // Runs work on the journal's thread, with the store.
    void post(std::function<void(JournalStore &)> work);
    void watchFile();
    void File_Changed();
    void Worker_Failed(const QString &reason);
    void Worker_Written();

    QString m_path;
    QFileSystemWatcher m_watcher;
    // Writes come in bursts (the log, then the file): one look once they settle.
    QTimer m_settle;
    QTimer m_retry;
    QString m_failure;
    bool m_inMemory = false;
    // Answers handed to the journal's thread and not yet kept.
    int m_recording = 0;
    QThread m_thread;
    class Worker;
    Worker *m_worker; // lives on m_thread; owns the store
};

} // namespace Progress
