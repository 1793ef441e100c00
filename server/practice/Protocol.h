#pragma once

#include "AnswerWriter.h"
#include "Bank.h"
#include "ReportRate.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct Store;
class Stores;

// The eleven requests of the practice service: a request's name and its segments in, the
// reply's key=value pieces out. It knows nothing of HTTP; the caller has signed the user in.
class Protocol {
public:
    // The client's version that the service expects.
    static constexpr const char *ClientVersion = "1.0";

    struct Reply {
        QList<std::pair<QString, QString>> pieces;
        bool malformed = false;
        qint64 retryAfter = 0; // seconds: turned away for now (429), to be sent again then
        QByteArray prepared;   // the whole text, written once for a reply that never changes
        void add(const QString &key, const QString &value) { pieces.append({key, value}); }
        // "Pravolo<br>key=value<br>...": an ignored first piece, then the pieces.
        QByteArray text() const;
    };

    Protocol(Stores &stores, const QList<BankQuestion> &questions, QString publicUrl);

    // Reads the questions again when the store's bank generation is not the one served (an import,
    // here or through another instance); true when it did. Cheap otherwise: one row is read.
    bool refreshBank();
    // A picture or clip that an import put into the store; nothing when it has none of that path.
    std::optional<QByteArray> storedMedia(const QString &path);
    // The look-alike keys of the names of the questions' providers, which no account may take.
    QSet<QString> providerKeys() const;

    // How many parameter segments come before the user name and password: -1 when the request
    // takes neither, nothing when there is no such request.
    static std::optional<int> parameterCount(const QString &name);
    // The answer to a request that takes no user, or a malformed one's.
    Reply answerPublic(const QString &name) const;
    // Given a function that gives the reply or raises the store's fault.
    using Answered = std::function<void(const std::function<Reply()> &reply)>;
    // Answers a signed-in user's request: at once, on this thread, but for a reported answer,
    // which is written with the others that arrive beside it and answered on the writer's thread.
    // A request id (the client's, for one action) makes a draw that answers its repeats with the
    // same question and charges once. A whole draw's reply carries the drawn question as GetTD gives
    // it, its explanations as getconfigcomment does and the counts after the charge as getuserconfig:
    // the question is on screen a round trip after the press. A reported answer's fields
    // (X-Pravolo-Answer) are logged with it; null: a client that sends none, whose reports are
    // logged as they arrive.
    void answer(const QString &name, const QStringList &parameters, qint64 user, const QByteArray &requestId,
                bool wholeDraw, Answered done, const QByteArray &answerFields = {});
    // What a client tells of an answer: "at=<ms>;type=<1..3>;level=<1..3>;review=<0|1>;
    // score=<points>;older=<0|1>", each once; nothing when one is missing, twice or out of range.
    static std::optional<AnswerStore::Given> given(const QByteArray &fields);
    // An answer's time may lie this far ahead of the service's clock at most.
    static constexpr qint64 MaxAheadMs = 24 * 3600 * 1000;
    // The most answers that one page of a student's log holds.
    static constexpr int AnswerPage = 500;
    // Whether this thread's connection reaches the database now.
    bool storeReachable();
    static Reply refused();
    static Reply malformed(const QString &name);

    // What one question's explanation reply shows: the bank's explanation, then the newest, at
    // most this many and this many bytes of text, the asking user's own among them.
    static constexpr int MaxShownExplanations = 20;
    static constexpr qsizetype MaxExplanationBytes = 128 * 1024;

private:
    // The reply; for a reported answer, the reply to give once *report is written.
    Reply answerNow(const QString &name, const QStringList &parameters, qint64 user,
                    const QByteArray &requestId, bool wholeDraw, const QByteArray &answerFields,
                    std::optional<AnswerStore::Report> *report);
    Reply answerList(const QString &cursor, qint64 user);

    // One question's explanations as most users see them, built once per change.
    struct Explanations {
        QStringList parts; // "【author】{n}text", in the order shown
        QList<qint64> users;
        QByteArray text;                // the whole reply, for a reader who has not written one
        QByteArray textWithOwn;         // for a reader among `users`
        std::pair<qint64, qint64> mark; // on a shared database, the question's mark it was built under
    };
    std::shared_ptr<const Explanations> explanations(qint64 question);
    QByteArray explanationReply(qint64 question, qint64 user);
    void addConfig(Reply &reply, qint64 user);
    // The rest of a whole draw's reply, after its tid.
    void addWholeDraw(Reply &reply, qint64 drawn, qint64 user);
    void addQuestion(Reply &reply, const BankQuestion &question) const;

    // The questions as last read, with each one's GetTD reply written once; replaced whole when
    // the bank changes, so a request holds one consistent version.
    struct Questions {
        QHash<qint64, BankQuestion> byId;
        QHash<qint64, QByteArray> texts;
        QSet<QString> providerKeys;
    };
    std::shared_ptr<const Questions> questions() const;
    void setQuestions(const QList<BankQuestion> &questions);
    // Whether the user drew the question; a question drawn stays drawn, so once seen here (drawn
    // here, or found in the store) it is never asked of the store again.
    bool hasDrawn(Store &store, qint64 user, qint64 question);
    void rememberDrawn(qint64 user, qint64 question);

    Stores &m_stores;
    mutable std::mutex m_questionsMutex;
    std::shared_ptr<const Questions> m_questions;
    std::mutex m_refreshMutex;          // one reload at a time
    std::optional<qint64> m_generation; // of the questions served; nothing until read from the store
    std::mutex m_explanationsMutex;
    QHash<qint64, std::shared_ptr<const Explanations>> m_explanations; // dropped when one is written
    quint64 m_explanationWrites = 0;
    std::mutex m_drawnMutex;
    QSet<std::pair<qint64, qint64>> m_drawn; // user and question
    const QString m_publicUrl;
    ReportRate m_reportRate;
    AnswerWriter m_answers; // last: its thread ends, its reports written, before the rest goes
};
