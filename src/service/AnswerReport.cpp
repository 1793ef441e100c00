#include "AnswerReport.h"

#include "PendingFetch.h"

#include <QCoreApplication>
#include <QQueue>

namespace PublicFunc {

namespace {

// The reply is one line; anything longer is no answer to this request.
constexpr qint64 MaxReplyBytes = 4096;
// Reports waiting behind the one on its way; past this many (a service that has stopped
// answering) the newest are dropped.
constexpr qsizetype MaxWaiting = 100;

struct Reports {
    bool unknownToTheService = false;
    bool onItsWay = false;
    QQueue<QString> waiting;
};
Reports reports;

void sendNext()
{
    if (reports.unknownToTheService || reports.waiting.isEmpty())
        return;
    reports.onItsWay = true;
    // Its own request id: a report that the network sends twice is counted once.
    auto *fetch = new PendingFetch(reports.waiting.dequeue(), MaxReplyBytes, QCoreApplication::instance(),
                                   NewRequestId());
    QObject::connect(fetch, &PendingFetch::finished, fetch, [fetch] {
        reports.onItsWay = false;
        if (fetch->status() == 404) {
            reports.unknownToTheService = true;
            reports.waiting.clear();
        }
        fetch->deleteLater();
        sendNext();
    });
}

} // namespace

void ReportAnswer(const QString &address)
{
    if (reports.unknownToTheService || reports.waiting.size() >= MaxWaiting)
        return;
    // One at a time, in order: the service keeps the first answer to a sub-question, so a later
    // answer must not overtake it on another connection.
    reports.waiting.enqueue(address);
    if (!reports.onItsWay)
        sendNext();
}

bool AnswerReportsGo() { return !reports.unknownToTheService; }

void ResetAnswerReports() { reports = {}; }

} // namespace PublicFunc
