#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// What the service sees of an HTTP request and gives back, whichever library carries it.
struct WebRequest {
    enum class Method { Get, Head, Post, Other };
    Method method = Method::Get;
    std::string target; // as sent: percent-encoding intact, so an encoded "/" splits nothing
    QByteArray body;
    QString client;    // the client's address
    QByteArray device; // the client's device token, or empty; never logged
    // The client's id of one action (a draw), the same when the network sends it again; or empty
    QByteArray requestId;
    // What the client told of a reported answer (X-Pravolo-Answer), as sent; null when not sent
    QByteArray answerFields;
    bool wholeDraw = false; // a draw's reply is to carry the drawn question, its explanations and the counts
    QByteArray session;     // the teachers' session cookie, if it was sent well-formed; never logged
    QByteArray door;        // a teacher's browser's door cookie, the same way
    QByteArray contentType; // as sent, for a form's body
    bool secure = false;    // came over HTTPS (here, or to a trusted proxy that said so)
};

struct WebResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;                    // shared, not copied: media stay in memory once
    QByteArray allow;                   // the methods a 405 names
    qint64 retryAfter = 0;              // seconds a 429 asks the client to wait
    std::chrono::milliseconds delay{0}; // written no sooner than this after the request
    QByteArray logName;                 // the request as the access log shows it, with nothing secret
    bool keyDerived = false;            // a password's key was derived for it: the log says so
    QList<std::pair<QByteArray, QByteArray>> headers; // further fields: cookies, redirects, caching
};

// The service behind the HTTP layer.
class RequestHandler {
public:
    using Respond = std::function<void(WebResponse)>;
    virtual ~RequestHandler() = default;
    // Answers through respond exactly once: at once, or later from another thread.
    virtual void handle(const WebRequest &request, Respond respond) = 0;

    // A request that carries a file (a teacher's bank or class), seen from its line and fields
    // before any of its body is read (its body is empty): a refusal, answered at once and the body
    // never read, or a hold that the layer keeps until the request is answered.
    struct Admission {
        std::optional<WebResponse> refusal;
        std::shared_ptr<void> hold;
    };
    virtual Admission admitUpload(const WebRequest &) { return {}; }
};
