/*
 * Makes the accounts of class files in short turns on a single worker thread, so that several
 * teachers' files advance side by side. start puts a job at the end of its teacher's queue and
 * sends a turn to the worker if none is queued or running. Each turn takes the first job of the
 * next teacher, does its next lines and queues the following turn while jobs remain. The mutex
 * guards the queues, the stopping flags and the outcomes; it is free while keys are derived,
 * accounts are written and the finished callback runs.
 */
#include "ClassImports.h"

#include "Stores.h"
#include "Texts.h"

ClassImports::ClassImports(Stores &stores, SessionOpen sessionOpen)
    : m_stores(stores), m_sessionOpen(std::move(sessionOpen)),
      m_worker(1, &Stores::closeLocal, WorkerPool::Low)
{}

// A turn queues the next one before it returns, so the worker is not idle until the last job has
// left the list.
ClassImports::~ClassImports() { m_worker.waitForDone(); }

std::optional<qint64> ClassImports::start(qint64 teacher, qint64 classId, const QByteArray &session,
                                          QList<Accounts::ClassLine> lines, Finished finished)
{
    std::lock_guard lock(m_mutex);
    if (jobOf(classId))
        return std::nullopt;
    auto job = std::make_shared<Job>();
    job->id = ++m_lastJob;
    job->classId = classId;
    job->session = session;
    job->lines = std::move(lines);
    job->finished = std::move(finished);
    m_waiting[teacher].push_back(job);
    // A turn already queued or running sees the new job when it ends and queues the next turn
    // itself, so there is one turn at a time.
    if (!m_turning) {
        m_turning = true;
        m_worker.start([this] { turn(); });
    }
    return job->id;
}

bool ClassImports::stop(qint64 teacher, qint64 classId)
{
    std::lock_guard lock(m_mutex);
    const auto hers = m_waiting.find(teacher);
    if (hers == m_waiting.end())
        return false;
    for (const std::shared_ptr<Job> &job : hers->second) {
        if (job->classId == classId && !job->stopping) {
            // Only marks the job: turn reads the mark as it begins, so a job already in its last
            // turn still ends whole. A second call passes over the marked job and gives false.
            job->stopping = true;
            return true;
        }
    }
    return false;
}

std::shared_ptr<ClassImports::Job> ClassImports::jobOf(qint64 classId) const
{
    for (const auto &[teacher, jobs] : m_waiting) {
        for (const std::shared_ptr<Job> &job : jobs) {
            if (job->classId == classId)
                return job;
        }
    }
    return nullptr;
}

std::optional<ClassImports::Progress> ClassImports::progress(qint64 classId) const
{
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<Job> job = jobOf(classId);
    if (!job)
        return std::nullopt;
    // The outcomes grow only at the end of a turn, so a file of 25 lines shows 10, 20 and then 25
    // done.
    return Progress{job->id, job->outcomes.size(), job->lines.size()};
}

void ClassImports::turn()
{
    qint64 teacher = 0;
    std::shared_ptr<Job> job;
    bool stopping = false;
    {
        std::lock_guard lock(m_mutex);
        // The next teacher after the last one's turn, round the list.
        auto next = m_waiting.upper_bound(m_lastTeacher);
        // With jobs of teachers 3, 7 and 9 and the last turn 7's, upper_bound finds 9; after 9 it
        // finds none and the round begins again at 3.
        if (next == m_waiting.end())
            next = m_waiting.begin();
        teacher = next->first;
        // Neither the map nor this queue can be empty: a turn is queued only while a job waits,
        // only turn takes jobs out, and an emptied queue is erased.
        job = next->second.front();
        m_lastTeacher = teacher;
        stopping = job->stopping;
    }
    Outcome outcome;
    outcome.job = job->id;
    QList<AccountStore::NewUser> outcomes;
    try {
        outcome.stopped = stopping || !m_sessionOpen(job->session);
        if (!outcome.stopped) {
            // The outcomes held so far tell where to go on: with 20 of 25 lines done, the count is
            // min(10, 5) = 5. They are read without the mutex because only this thread changes
            // them. importUsers must therefore give one outcome for each account, or the next turn
            // would start at the wrong line.
            const qsizetype from = job->outcomes.size();
            const qsizetype count = std::min(LinesPerTurn, job->lines.size() - from);
            QList<AccountStore::NewAccount> accounts;
            for (qsizetype i = from; i < from + count; ++i) {
                const Accounts::ClassLine &line = job->lines.at(i);
                accounts.append({line.name, Texts::nameKey(line.name), Texts::lookalikeKey(line.name),
                                 Passwords::hash(line.password), line.allowance});
            }
            outcomes = m_stores.local().accounts.importUsers(accounts, job->classId);
        }
    } catch (const StoreError &error) {
        outcome.fault = error;
    }
    bool done = false;
    {
        std::lock_guard lock(m_mutex);
        job->outcomes << outcomes;
        done = outcome.stopped || outcome.fault || job->outcomes.size() == job->lines.size();
        outcome.outcomes = job->outcomes;
    }
    // Told before the job leaves the list: its class is under way until its outcome is known.
    if (done)
        job->finished(outcome);
    // Locked again only after the callback, which can thus call progress or stop without waiting
    // for a mutex its own thread holds.
    std::lock_guard lock(m_mutex);
    if (done) {
        std::deque<std::shared_ptr<Job>> &hers = m_waiting[teacher];
        // Still this turn's job: start adds at the end, and nothing else takes from the front.
        hers.pop_front();
        if (hers.empty())
            m_waiting.erase(teacher);
    }
    // Decided under the mutex: a start at the same moment is either seen here or finds m_turning
    // false and queues the turn itself.
    m_turning = !m_waiting.empty();
    if (m_turning)
        m_worker.start([this] { turn(); });
}
