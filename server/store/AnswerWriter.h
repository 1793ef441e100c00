#pragma once

#include "AnswerStore.h"
#include "StoreError.h"
#include "WorkerPool.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class Stores;

// Writes the answers that students' clients report, on a thread of its own, so that a thread
// serving requests never waits for the database's write turn. The reports that arrive while one
// transaction is being written go together into the next: a class answering at once costs a
// few commits rather than one each.
class AnswerWriter {
public:
    // Nothing and how it was kept once the report is written, else the store's fault that kept
    // it from being written.
    using Done = std::function<void(std::optional<StoreError> fault, AnswerStore::Kept kept)>;

    explicit AnswerWriter(Stores &stores);
    ~AnswerWriter(); // writes what is queued, then ends its thread

    // Queues the report; done is called on the writer's thread once it is written.
    void write(const AnswerStore::Report &report, Done done);

    // The most reports in one transaction: a class's burst in a few, none holding the write turn
    // long enough to keep a draw waiting.
    static constexpr std::ptrdiff_t MaxBatch = 256;

private:
    void writeQueued();

    Stores &m_stores;
    std::mutex m_mutex;
    struct Queued {
        AnswerStore::Report report;
        Done done;
    };
    std::vector<Queued> m_queued;
    bool m_scheduled = false; // a writeQueued is queued on the thread and has not yet taken its batch
    WorkerPool m_thread;      // last: ended first, while the queue is still there
};
