#pragma once

#include "Accounts.h"
#include "AccountStore.h"
#include "StoreError.h"
#include "WorkerPool.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class Stores;

// Creates the accounts of the classes' files that teachers send, a few lines at a time on a
// thread of its own, taking the teachers in turn: one teacher's long file never keeps another's
// short one waiting behind it, and each class's progress can be read while it runs.
//
// A job goes on when the page that started it is closed: the file was checked and taken, and a
// class half made is worse than one made whole (2,000 lines at most, and nobody waits behind it).
// It stops when she asks it to, or when the session that sent it has ended (signed out, timed
// out, her password changed): then the browser that asked is gone for good.
class ClassImports {
public:
    // Whether the session that sent a job is still open; asked before each turn of it.
    using SessionOpen = std::function<bool(const QByteArray &session)>;
    ClassImports(Stores &stores, SessionOpen sessionOpen);
    ~ClassImports(); // finishes what is queued

    struct Outcome {
        qint64 job = 0;
        QList<AccountStore::NewUser> outcomes; // what became of each line done, in order
        std::optional<StoreError> fault;       // what stopped the job (the lines before it were created)
        bool stopped = false;                  // stopped before its end: by her, or her session ended
    };
    // Called once, on the import's thread.
    using Finished = std::function<void(const Outcome &)>;
    // The job's number, or nothing when the class has a job under way already (one at a time: a
    // file sent again while the first is being made waits for nothing and doubles nothing).
    std::optional<qint64> start(qint64 teacher, qint64 classId, const QByteArray &session,
                                QList<Accounts::ClassLine> lines, Finished finished);
    // Stops the class's job after the lines of its turn under way (until then it is under way);
    // whether there was one.
    bool stop(qint64 teacher, qint64 classId);

    struct Progress {
        qint64 job = 0;
        qsizetype done = 0;  // accounts created so far
        qsizetype total = 0; // and to create
    };
    // The class's job under way; nothing when none is.
    std::optional<Progress> progress(qint64 classId) const;

    // Lines a turn takes: each derives a key (some 20 ms).
    static constexpr qsizetype LinesPerTurn = 10;

private:
    struct Job {
        qint64 id = 0;
        qint64 classId = 0;
        QByteArray session;
        QList<Accounts::ClassLine> lines;
        QList<AccountStore::NewUser> outcomes;
        bool stopping = false;
        Finished finished;
    };
    void turn();
    std::shared_ptr<Job> jobOf(qint64 classId) const; // under m_mutex

    Stores &m_stores;
    const SessionOpen m_sessionOpen;
    mutable std::mutex m_mutex;
    std::map<qint64, std::deque<std::shared_ptr<Job>>> m_waiting; // by teacher
    qint64 m_lastTeacher = 0; // the teacher whose turn was last: the next one after her goes
    qint64 m_lastJob = 0;
    bool m_turning = false; // a turn is queued or running
    WorkerPool m_worker;
};
