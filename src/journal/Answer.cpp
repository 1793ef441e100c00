/*
 * Turns type and level numbers into words and keeps a Summary's figures current. add() changes the
 * counts as each answer comes in; streak() and total() derive their results from those counts on
 * request, so nothing they return is stored.
 */
#include "Answer.h"

#include <algorithm>

namespace Progress {

QString typeName(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("听力");
    case 2:
        return QStringLiteral("语法");
    case 3:
        return QStringLiteral("阅读");
    default:
        return QStringLiteral("未知");
    }
}

QString levelName(int level)
{
    switch (level) {
    case 1:
        return QStringLiteral("初级");
    case 2:
        return QStringLiteral("中级");
    case 3:
        return QStringLiteral("高级");
    default:
        return QStringLiteral("未知");
    }
}

int Summary::streak() const
{
    if (!lastDay.isValid() || !today.isValid())
        return 0;
    const qint64 since = lastDay.daysTo(today);
    return since == 0 || since == 1 ? run : 0;
}

Accuracy Summary::total() const
{
    Accuracy sum;
    for (const auto &byLevel : accuracy) {
        for (const Accuracy &cell : byLevel) {
            sum.answered += cell.answered;
            sum.right += cell.right;
        }
    }
    return sum;
}

void Summary::add(const Answer &answer)
{
    ++answers;
    if (answer.first) {
        Accuracy &cell = accuracy.at(qBound(0, answer.type, 3)).at(qBound(0, answer.level, 3));
        ++cell.answered;
        if (answer.right)
            ++cell.right;
        else
            wrong.prepend(answer);
    }

    const QDate day = answer.time.date();
    // A window left open past midnight moves its days on.
    if (today.isValid() && day > today) {
        // If the new day is two days after today, ahead is 2: places 2 to 29 move to 0 to 27, and
        // the two newest start at zero. A gap of Days or more copies nothing.
        const qint64 ahead = std::min<qint64>(today.daysTo(day), Days);
        std::array<int, Days> moved{};
        std::copy(perDay.begin() + ahead, perDay.end(), moved.begin());
        perDay = moved;
        today = day;
    }
    const qint64 back = day.daysTo(today);
    if (back >= 0 && back < Days)
        ++perDay.at(Days - 1 - back);
    // With a run of 4 ending on lastDay, an answer on the next day gives 5, one three days later
    // gives 1, and one on the same day or earlier leaves 4.
    if (!lastDay.isValid() || day > lastDay.addDays(1))
        run = 1;
    else if (day == lastDay.addDays(1))
        ++run;
    if (!lastDay.isValid() || day > lastDay)
        lastDay = day;
}

} // namespace Progress
