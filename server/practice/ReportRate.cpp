/*
 * Keeps a ring of each account's latest admission times under one mutex; once ten are held, the
 * oldest must be a full span old before another report is admitted.
 */
#include "ReportRate.h"

#include <algorithm>

std::int64_t ReportRate::admit(std::int64_t user, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Accounts quiet for a span hold nothing: the table stays as small as those answering now.
    if (now - m_lastSweep > Span * 10) {
        m_lastSweep = now;
        m_recent.removeIf([&](const auto &entry) {
            const Recent &r = entry.value();
            return r.count == 0 || now - r.at[(r.next + r.count - 1) % Most] >= Span;
        });
    }
    // Taken after the sweep, since removing entries could leave this reference dangling.
    Recent &recent = m_recent[user];
    if (recent.count == Most) {
        const Clock::time_point oldest = recent.at[recent.next];
        if (now - oldest < Span) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(oldest + Span - now);
            // Rounded up and at least 1, as 0 means admitted: 250 ms gives 1.
            return std::max<std::int64_t>(1, (wait.count() + 999) / 1000);
        }
        recent.at[recent.next] = now;
        recent.next = (recent.next + 1) % Most;
        return 0;
    }
    recent.at[(recent.next + recent.count) % Most] = now;
    ++recent.count;
    return 0;
}
