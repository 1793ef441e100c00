#pragma once

#include "Answer.h"

#include <QSqlDatabase>
#include <QString>

#include <optional>

class QSqlQuery;

namespace Progress {

// The journal of one student's answers on one service: an SQLite file of its own. Used from one
// thread (Journal runs it on a thread of its own, so that practice never waits for the disk).
// A journal that cannot be written leaves the student's practice as it is: a failure gives an
// empty result and one line on standard error until the journal works again; a file that is not
// a database any more is moved aside and a new journal is started in its place.
class JournalStore {
public:
    explicit JournalStore(const QString &path);
    ~JournalStore();
    JournalStore(const JournalStore &) = delete;
    JournalStore &operator=(const JournalStore &) = delete;

    // Where the journal of this account on this service lives, under the user's data folder. The
    // file is named by a digest of the two, so that no name or address can reach outside it.
    static QString pathFor(const QString &service, const QString &account);
    // The account as the journal names it: its number on the service where the service gives
    // one ("demo" and "Demo" are one account), else the name as typed.
    static QString accountOf(const QString &userUid, const QString &typedName);
    // Brings a journal kept under another name of the account (the name as typed, before the
    // service's number named it) to `to`: moved there, or its answers added to the journal there.
    // Nothing is left at `from` afterwards, so it happens once.
    static void carryOver(const QString &from, const QString &to);

    const QString &path() const { return m_path; }
    // Why the last operation failed, in the student's words ("磁盘已满"); empty once an answer
    // was written since.
    const QString &failure() const { return m_failure; }

    // The answer as it was kept, or nothing when it could not be.
    std::optional<Answer> record(const Verdict &verdict);
    Summary summary(const QDate &today);
    // The reviews as of `today`, with no more than `dailyCap` of them answered a day.
    ReviewPlan reviews(const QDate &today, int dailyCap);
    // Every answer, the oldest first; nothing when the journal cannot be read.
    std::optional<QList<Answer>> answers();
    // The journal as CSV, UTF-8 with a byte-order mark so that a spreadsheet reads the Chinese
    // texts right.
    bool exportCsv(const QString &file);

    // The oldest answer not yet sent to the service; nothing when none waits.
    std::optional<Answer> nextToSend();
    int waitingCount();
    // Marks an answer sent, or refused for good.
    bool deliver(const QByteArray &aid, Delivery delivery);
    // The service's sequence number of the last of her answers this journal has from it.
    qint64 cursor();
    // Takes in her answers from the service (given on this computer or another), each once by
    // its id, and moves the cursor on; the first answers and the review schedule then follow
    // every answer, in the order given. Gives how many were new, -1 when they could not be kept.
    int merge(const QList<Verdict> &answers, qint64 nextCursor);
    bool clear();
    // Ends the reviews of a question that the service no longer has; its answers stay.
    bool forgetReviews(qint64 question);
    // Whether another connection (another client of the same student) changed the journal since
    // the last time this was asked; the first time, whether it could be read.
    bool changedElsewhere();

private:
    bool open();
    std::optional<Answer> write(const Verdict &verdict);
    // Gives a journal kept before reviews the schedule its answers lead to, once.
    bool scheduleFromHistory();
    // Lets a review answered wrong wait to come back the same day, once.
    bool addReturns();
    // Gives every answer an id and a state of delivery, once.
    bool addOutbox();
    // The first answers and the schedule anew from all the answers, in the order given.
    bool rebuild();
    // Moves the review of the verdict's sub-question on, in the transaction that keeps the answer.
    bool schedule(const Answer &answer, bool retry);
    void close();
    // Moves a damaged file aside and opens a new journal in its place.
    void startAnew();
    // Runs an operation on the open journal, again on a new one when the file proved damaged.
    template <typename Result, typename Operation> Result attempt(Operation operation);
    // Runs a prepared or plain statement; on failure reports it, and moves a corrupt file aside.
    bool run(QSqlQuery &query, const char *what);
    bool run(const QString &statement, const char *what);
    void failed(const QString &what, const QString &message, const QString &reason);

    QString m_path;
    QString m_connection;
    bool m_open = false;
    bool m_corrupt = false;
    // A failure is told once, until the journal works again.
    bool m_told = false;
    QString m_failure;
    qint64 m_dataVersion = -1;
};

} // namespace Progress
