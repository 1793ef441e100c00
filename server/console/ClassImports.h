#pragma once

#include "Accounts.h"
#include "AccountStore.h"
#include "StoreError.h"
#include "WorkerPool.h"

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
class ClassImports {
public:
    explicit ClassImports(Stores &stores);
    ~ClassImports(); // finishes what is queued

    // What became of each line, in order, or the fault that stopped the job (the lines before it
    // were created). Called once, on the import's thread.
    using Finished =
        std::function<void(const QList<AccountStore::NewUser> &outcomes, const std::optional<StoreError> &)>;
    void start(qint64 teacher, qint64 classId, QList<Accounts::ClassLine> lines, Finished finished);

    // The accounts created so far and to create of the class's files in progress; nothing when none is.
    std::optional<std::pair<qsizetype, qsizetype>> progress(qint64 classId) const;

    // Lines a turn takes: each derives a key (some 20 ms).
    static constexpr qsizetype LinesPerTurn = 10;

private:
    struct Job {
        qint64 classId = 0;
        QList<Accounts::ClassLine> lines;
        QList<AccountStore::NewUser> outcomes;
        Finished finished;
    };
    void turn();

    Stores &m_stores;
    mutable std::mutex m_mutex;
    std::map<qint64, std::deque<std::shared_ptr<Job>>> m_waiting; // by teacher
    qint64 m_lastTeacher = 0; // the teacher whose turn was last: the next one after her goes
    bool m_turning = false;   // a turn is queued or running
    WorkerPool m_worker;
};
