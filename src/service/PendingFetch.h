#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

namespace PublicFunc {

// The header that carries a request id.
inline constexpr char RequestIdHeader[] = "X-Pravolo-Request";
// A new id for one action of the student that the service must do once (a press of the draw
// button): 128 random bits as 32 hex digits. Its request carries it, and so does the same
// request when the network sends it again (Qt resends a GET whose connection dropped before its
// reply began), so that the service can tell a repeat from a new press.
QByteArray NewRequestId();

// One GET to an http(s) address under the program's rules for every request: one network
// manager, the time limit, the size limit (the body is cut off as it arrives), redirects only
// to http(s) on the same host and at most 5. It runs while the caller goes on; finished() comes
// once, also for an address that is refused at once (then from the event loop).
class PendingFetch : public QObject {
    Q_OBJECT
public:
    // A request id (see NewRequestId) and further header fields go with the request when it is
    // the practice service's.
    using Fields = QList<std::pair<QByteArray, QByteArray>>;
    PendingFetch(const QString &address, qint64 maxBytes, QObject *parent = nullptr,
                 const QByteArray &requestId = {}, const Fields &fields = {});
    ~PendingFetch() override;

    bool isFinished() const;
    // Finished without a body to use.
    bool failed() const;
    // The body, also of an HTTP error status below 500; throws ServiceError when no complete
    // reply came, and for a fault of the service itself (500 and up, the status as its code).
    // Only once finished.
    QByteArray body() const;
    // The reply's HTTP status (0 without one).
    int status() const;
    // A header of the reply (empty without it).
    QByteArray header(const QByteArray &name) const;

signals:
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace PublicFunc
