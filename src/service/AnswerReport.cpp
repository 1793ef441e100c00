#include "AnswerReport.h"

#include "PendingFetch.h"

#include <QCoreApplication>
#include <QPointer>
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
    QPointer<PendingFetch> onItsWay;
    QQueue<QString> waiting;
};
Reports reports;

void sendNext()
{
    if (reports.unknownToTheService || reports.waiting.isEmpty())
        return;
    // Its own request id: a report that the network sends twice is counted once.
    auto *fetch = new PendingFetch(reports.waiting.dequeue(), MaxReplyBytes, QCoreApplication::instance(),
                                   NewRequestId());
    reports.onItsWay = fetch;
    QObject::connect(fetch, &PendingFetch::finished, fetch, [fetch] {
        reports.onItsWay = nullptr;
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
    // Whatever is left when the program ends is dropped while the event loop still runs, rather
    // than aborted with the application and its network manager.
    static const bool stopsAtTheEnd =
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, StopAnswerReports);
    Q_UNUSED(stopsAtTheEnd);
    // One at a time, in order: the service keeps the first answer to a sub-question, so a later
    // answer must not overtake it on another connection.
    reports.waiting.enqueue(address);
    if (!reports.onItsWay)
        sendNext();
}

void StopAnswerReports()
{
    reports.waiting.clear();
    delete reports.onItsWay.data(); // aborted
}

bool AnswerReportsGo() { return !reports.unknownToTheService; }

void ResetAnswerReports()
{
    StopAnswerReports();
    reports.unknownToTheService = false;
}

} // namespace PublicFunc
