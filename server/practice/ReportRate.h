#pragma once

#include <QHash>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

// How many answer reports each account may send: no more than a person can answer, `Most` in any
// second. A report past that is turned away (the client sends it again later) and does not count.
// Kept by each instance for its own reports.
class ReportRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int Most = 10;
    static constexpr std::chrono::milliseconds Span{1000};

    // Zero when the report may go ahead (and counts), else the whole seconds until one may.
    std::int64_t admit(std::int64_t user, Clock::time_point now = Clock::now());

private:
    struct Recent {
        std::array<Clock::time_point, Most> at{}; // the last admitted, oldest at `next`
        int count = 0;
        int next = 0;
    };
    std::mutex m_mutex;
    QHash<std::int64_t, Recent> m_recent;
    Clock::time_point m_lastSweep{};
};
