#pragma once

#include "Answer.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>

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
    // Lets the journal finish what it was asked to write.
    ~Journal() override;

    // Keeps one verdict; recorded() follows once it is written.
    void record(const Verdict &verdict);
    // Computes the summary as of today; summaryReady() follows.
    void requestSummary();
    const QString &path() const { return m_path; }
    // Computes the reviews as of today within the daily cap; reviewsReady() follows.
    void requestReviews(int dailyCap);
    void exportCsv(const QString &file);
    // Deletes every answer; cleared() follows, with the summary of the empty journal.
    void clear();

signals:
    void recorded(const Progress::Answer &answer);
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

    QString m_path;
    QFileSystemWatcher m_watcher;
    // Writes come in bursts (the log, then the file): one look once they settle.
    QTimer m_settle;
    QThread m_thread;
    class Worker;
    Worker *m_worker; // lives on m_thread; owns the store
};

} // namespace Progress
