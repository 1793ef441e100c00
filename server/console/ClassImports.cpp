#include "ClassImports.h"

#include "Stores.h"
#include "Texts.h"

ClassImports::ClassImports(Stores &stores)
    : m_stores(stores), m_worker(1, &Stores::closeLocal, WorkerPool::Low)
{}

ClassImports::~ClassImports() { m_worker.waitForDone(); }

void ClassImports::start(qint64 teacher, qint64 classId, QList<Accounts::ClassLine> lines, Finished finished)
{
    auto job = std::make_shared<Job>();
    job->classId = classId;
    job->lines = std::move(lines);
    job->finished = std::move(finished);
    std::lock_guard lock(m_mutex);
    m_waiting[teacher].push_back(std::move(job));
    if (!m_turning) {
        m_turning = true;
        m_worker.start([this] { turn(); });
    }
}

std::optional<std::pair<qsizetype, qsizetype>> ClassImports::progress(qint64 classId) const
{
    std::lock_guard lock(m_mutex);
    std::optional<std::pair<qsizetype, qsizetype>> found;
    for (const auto &[teacher, jobs] : m_waiting) {
        for (const std::shared_ptr<Job> &job : jobs) {
            if (job->classId != classId)
                continue;
            if (!found)
                found.emplace(0, 0);
            found->first += job->outcomes.size();
            found->second += job->lines.size();
        }
    }
    return found;
}

void ClassImports::turn()
{
    qint64 teacher = 0;
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        // The next teacher after the last one's turn, round the list.
        auto next = m_waiting.upper_bound(m_lastTeacher);
        if (next == m_waiting.end())
            next = m_waiting.begin();
        teacher = next->first;
        job = next->second.front();
        m_lastTeacher = teacher;
    }
    const qsizetype from = job->outcomes.size();
    const qsizetype count = std::min(LinesPerTurn, job->lines.size() - from);
    QList<AccountStore::NewAccount> accounts;
    for (qsizetype i = from; i < from + count; ++i) {
        const Accounts::ClassLine &line = job->lines.at(i);
        accounts.append({line.name, Texts::nameKey(line.name), Texts::lookalikeKey(line.name),
                         Passwords::hash(line.password), line.allowance});
    }
    std::optional<StoreError> fault;
    QList<AccountStore::NewUser> outcomes;
    try {
        outcomes = m_stores.local().accounts.importUsers(accounts, job->classId);
    } catch (const StoreError &error) {
        fault = error;
    }
    bool done = false;
    {
        std::lock_guard lock(m_mutex);
        job->outcomes << outcomes;
        done = fault || job->outcomes.size() == job->lines.size();
        if (done) {
            std::deque<std::shared_ptr<Job>> &hers = m_waiting[teacher];
            hers.pop_front();
            if (hers.empty())
                m_waiting.erase(teacher);
        }
        m_turning = !m_waiting.empty();
        if (m_turning)
            m_worker.start([this] { turn(); });
    }
    if (done)
        job->finished(job->outcomes, fault);
}
