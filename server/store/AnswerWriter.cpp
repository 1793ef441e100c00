#include "AnswerWriter.h"

#include "Stores.h"

#include <algorithm>
#include <iterator>
#include <utility>

// Normal priority: the thread holds SQLite's write turn while it writes, and a draw waiting for
// that turn should not wait behind the serving threads' work too.
AnswerWriter::AnswerWriter(Stores &stores)
    : m_stores(stores), m_thread(1, &Stores::closeLocal, WorkerPool::Normal)
{}

AnswerWriter::~AnswerWriter() { m_thread.waitForDone(); }

void AnswerWriter::write(const AnswerStore::Report &report, Done done)
{
    std::lock_guard lock(m_mutex);
    m_queued.push_back({report, std::move(done)});
    if (!m_scheduled) {
        m_scheduled = true;
        m_thread.start([this] { writeQueued(); });
    }
}

void AnswerWriter::writeQueued()
{
    std::vector<Queued> batch;
    {
        std::lock_guard lock(m_mutex);
        const auto end = m_queued.begin() + std::min<std::ptrdiff_t>(m_queued.size(), MaxBatch);
        batch.assign(std::make_move_iterator(m_queued.begin()), std::make_move_iterator(end));
        m_queued.erase(m_queued.begin(), end);
        // What is left, or comes while this batch is written, goes in the next.
        m_scheduled = !m_queued.empty();
        if (m_scheduled)
            m_thread.start([this] { writeQueued(); });
    }
    QList<AnswerStore::Report> reports;
    reports.reserve(qsizetype(batch.size()));
    for (const Queued &queued : batch)
        reports.append(queued.report);
    std::optional<StoreError> fault;
    QList<AnswerStore::Kept> kept;
    try {
        kept = m_stores.local().answers.recordAll(reports);
    } catch (const StoreError &error) {
        fault = error;
    }
    for (qsizetype i = 0; i < qsizetype(batch.size()); ++i)
        batch[size_t(i)].done(fault, fault ? AnswerStore::Kept::Refused : kept.value(i));
}
