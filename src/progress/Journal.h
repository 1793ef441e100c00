#pragma once

#include "Answer.h"

#include <QObject>
#include <QThread>

#include <functional>

namespace Progress {

class JournalStore;

// The student's journal of answers, kept on a thread of its own: asking for something returns
// at once, and the answer comes back as a signal, in the order asked. Practice never waits for
// the disk, a lock or a damaged file.
class Journal : public QObject {
    Q_OBJECT
public:
    Journal(const QString &service, const QString &user, QObject *parent = nullptr);
    // Lets the journal finish what it was asked to write.
    ~Journal() override;

    // Keeps one verdict; recorded() follows once it is written.
    void record(const Verdict &verdict);
    // Computes the summary as of today; summaryReady() follows.
    void requestSummary();
    // Computes the reviews as of today within the daily cap; reviewsReady() follows.
    void requestReviews(int dailyCap);
    void exportCsv(const QString &file);
    // Deletes every answer; cleared() follows, with the summary of the empty journal.
    void clear();

signals:
    void recorded(const Progress::Answer &answer);
    void summaryReady(const Progress::Summary &summary);
    void reviewsReady(const Progress::ReviewPlan &plan);
    void exported(const QString &file, bool ok);
    void cleared(bool ok, const Progress::Summary &summary);

private:
    // Runs work on the journal's thread, with the store.
    void post(std::function<void(JournalStore &)> work);

    QThread m_thread;
    class Worker;
    Worker *m_worker; // lives on m_thread; owns the store
};

} // namespace Progress
