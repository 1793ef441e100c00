#pragma once

#include "Bank.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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
        QByteArray prepared; // the whole text, written once for a reply that never changes
        void add(const QString &key, const QString &value) { pieces.append({key, value}); }
        // "Pravolo<br>key=value<br>...": an ignored first piece, then the pieces.
        QByteArray text() const;
    };

    Protocol(Stores &stores, const QList<BankQuestion> &questions, QString publicUrl);

    // How many parameter segments come before the user name and password: -1 when the request
    // takes neither, nothing when there is no such request.
    static std::optional<int> parameterCount(const QString &name);
    // The answer to a request that takes no user, or a malformed one's.
    Reply answerPublic(const QString &name) const;
    Reply answer(const QString &name, const QStringList &parameters, qint64 user);
    static Reply refused();
    static Reply malformed(const QString &name);

private:
    void addConfig(Reply &reply, qint64 user);
    void addQuestion(Reply &reply, const BankQuestion &question) const;

    Stores &m_stores;
    QHash<qint64, BankQuestion> m_questions;   // the bank does not change while the service runs
    QHash<qint64, QByteArray> m_questionTexts; // so each question's GetTD reply is written once
    const QString m_publicUrl;
};
