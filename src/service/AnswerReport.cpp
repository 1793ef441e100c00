#include "AnswerReport.h"

#include "PendingFetch.h"

#include <QCoreApplication>

namespace PublicFunc {

namespace {

bool unknownToTheService = false;
// The reply is one line; anything longer is no answer to this request.
constexpr qint64 MaxReplyBytes = 4096;

} // namespace

void ReportAnswer(const QString &address)
{
    if (unknownToTheService)
        return;
    // Its own request id: a report that the network sends twice is counted once.
    auto *fetch = new PendingFetch(address, MaxReplyBytes, QCoreApplication::instance(), NewRequestId());
    QObject::connect(fetch, &PendingFetch::finished, fetch, [fetch] {
        if (fetch->status() == 404)
            unknownToTheService = true;
        fetch->deleteLater();
    });
}

bool AnswerReportsGo() { return !unknownToTheService; }

void ResetAnswerReports() { unknownToTheService = false; }

} // namespace PublicFunc
