#pragma once

#include "Answer.h"
#include "state/Credentials.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <QPointer>

#include <functional>
#include <optional>

namespace PublicFunc {
class PendingFetch;
}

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

    // The journal for a window that opens: the one of this account still sending from an earlier
    // sign-in in this run, or a new one (in memory alone when journal/shared is set).
    static Journal *open(const QString &service, const QString &account, const QString &formerAccount,
                         QObject *parent);
    // The window is done with it: it goes on sending what waits and ends once all is sent, or
    // when the program ends (a journal in memory alone then sends for a few seconds more).
    static void keepSending(Journal *journal);
    // Ends what keepSending kept; for the end of the program, and for tests.
    static void endKept(int flushMs);
    // Whether journal/shared says that students share this computer.
    static bool sharedComputer();
    // A run of its own: the services that did not know the list of answers are asked again.
    static void newRun();

    // She signed in: her answers go to the service as her, the oldest first, one at a time, and
    // her answers from other computers come back now and every few minutes.
    void signedIn(const PublicFunc::Credentials &credentials);
    // The pause after a report that failed is over: the timer calls it.
    void TimerOutbox_Timer();
    bool outboxPaused() const { return m_outboxTimer.isActive(); }
    int outboxPauseMs() const { return m_outboxTimer.interval(); }
    // A service of an earlier version: nothing more is sent until the next sign-in.
    bool reportsStopped() const { return m_reportsStopped; }
    // Brings her answers from the service; the timer calls it every few minutes.
    void TimerBringBack_Timer();
    bool bringingBack() const { return m_bringing; }
    // Waits, at most `ms`, while answers wait to be sent and the service takes them.
    void flush(int ms);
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
    // No answer waits to be sent (as far as the service could be reached).
    void allSent();
    // Her answers from the service are in: `added` of them were new here.
    void broughtBack(int added);

private:
    // Runs work on the journal's thread, with the store.
    void post(std::function<void(JournalStore &)> work);
    void watchFile();
    void File_Changed();
    void Worker_Failed(const QString &reason);
    void Worker_Written();
    void sendNext();
    void send(const std::optional<Progress::Answer> &answer);
    void Report_Finished(PublicFunc::PendingFetch *fetch, const QByteArray &aid);
    void askPage(qint64 cursor);
    void Page_Finished(PublicFunc::PendingFetch *fetch, qint64 cursor);

    QString m_path;
    QFileSystemWatcher m_watcher;
    // Writes come in bursts (the log, then the file): one look once they settle.
    QTimer m_settle;
    QTimer m_retry;
    QString m_failure;
    bool m_inMemory = false;
    // The outbox: one report on its way at a time, a pause that grows after each failure.
    PublicFunc::Credentials m_credentials;
    QPointer<PublicFunc::PendingFetch> m_report;
    bool m_askingNext = false;
    // Answers handed to the journal's thread and not yet kept.
    int m_recording = 0;
    bool m_idle = true;
    bool m_reportsStopped = false;
    QTimer m_outboxTimer;
    int m_nextPauseMs;
    // Bringing her answers back: one page on its way at a time.
    QPointer<PublicFunc::PendingFetch> m_page;
    bool m_bringing = false;
    int m_round = 0;
    int m_broughtAdded = 0;
    QTimer m_bringBackTimer;
    QThread m_thread;
    class Worker;
    Worker *m_worker; // lives on m_thread; owns the store
};

} // namespace Progress
