#include "AnswerReport.h"

#include "PendingFetch.h"
#include "Requests.h"

namespace PublicFunc {

QString AnswerReportAddress(const Progress::Answer &answer, const Credentials &credentials)
{
    return Requests::writeanswer(QString::number(answer.question), answer.subQuestion, answer.chosen,
                                 answer.right, credentials);
}

QByteArray AnswerHeader(const Progress::Answer &answer)
{
    // A type or level the window did not know (0) is sent as it is: the service refuses the
    // report rather than keep a guess. The service counts points in whole numbers.
    return "at=" + QByteArray::number(answer.time.toMSecsSinceEpoch())
           + ";type=" + QByteArray::number(answer.type) + ";level=" + QByteArray::number(answer.level)
           + ";review=" + (answer.review ? "1" : "0")
           + ";score=" + QByteArray::number(qRound64(answer.points)) + ";older=" + (answer.older ? "1" : "0");
}

QHash<QString, QString> ReplyFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QString &piece : QString::fromUtf8(body).split(QStringLiteral("<br>"))) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals > 0 && !fields.contains(piece.left(equals).trimmed()))
            fields.insert(piece.left(equals).trimmed(), piece.mid(equals + 1).trimmed());
    }
    return fields;
}

bool UnknownToTheService(const PendingFetch &fetch)
{
    if (!fetch.isFinished() || fetch.failed() || fetch.status() != 400
        || fetch.header("Server").trimmed() != "pravolo-server")
        return false;
    return ReplyFields(fetch.body()).value(QStringLiteral("founderr")) == u"1";
}

ReportOutcome ReportOutcomeOf(const PendingFetch &fetch)
{
    if (!fetch.isFinished() || fetch.failed())
        return ReportOutcome::Later;
    if (fetch.status() == 429)
        return ReportOutcome::TooMany;
    // The service's own refusal of this answer, whatever the status it came with: refused for
    // good, never a reason to hold back the answers after it.
    if (fetch.status() == 200 || fetch.status() == 400) {
        if (ReplyFields(fetch.body()).value(QStringLiteral("writeanswer")) == u"0"
            && (fetch.status() == 200 || fetch.header("Server").trimmed() == "pravolo-server"))
            return ReportOutcome::Refused;
    }
    if (UnknownToTheService(fetch))
        return ReportOutcome::UnknownRequest;
    if (fetch.status() != 200)
        return ReportOutcome::Later;
    const QString kept = ReplyFields(fetch.body()).value(QStringLiteral("writeanswer"));
    if (kept == u"1")
        return ReportOutcome::Kept;
    if (kept == u"0")
        return ReportOutcome::Refused;
    return ReportOutcome::Later;
}

int RetryAfterMs(const PendingFetch &fetch, int fallbackMs, int maxMs)
{
    bool ok = false;
    const qint64 seconds = fetch.header("Retry-After").trimmed().toLongLong(&ok);
    if (!ok || seconds < 0)
        return fallbackMs;
    return int(qBound(qint64(1000), seconds * 1000, qint64(maxMs)));
}

} // namespace PublicFunc
