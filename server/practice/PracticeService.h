#pragma once

#include "RequestHandler.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>

class Protocol;
class SignIn;

// The students' side of the service: the requests under /testfr/, the question media under
// /media/ and the account pages under /newspage/. It turns web requests into the protocol's calls
// after signing the user in.
class PracticeService : public RequestHandler {
public:
    // Who may create an account on the account page: anyone, whoever has the class code, or
    // nobody (the teacher creates them).
    enum class SignUp { Open, Code, Off };
    struct Settings {
        std::array<int, 3> newUserAllowance{10, 10, 10};
        QStringList providers; // names that no account may take
        SignUp signUp = SignUp::Open;
        QByteArray classCodeDigest; // SHA-256 of the class code, with SignUp::Code
    };
    PracticeService(Protocol &protocol, SignIn &signIn, Settings settings);

    void handle(const WebRequest &request, Respond respond) override;

private:
    void serveRequest(const WebRequest &request, const QStringList &segments, Respond respond);
    WebResponse serveMedia(const QString &path) const;
    void servePage(const WebRequest &request, const QString &path, Respond respond);
    void createAccount(const WebRequest &request, Respond respond);
    // The sign-up form, with what became of the last try (a success when ok) and the name to show again.
    QString accountPage(const QString &notice, bool ok, const QString &name) const;
    bool isClassCode(const QString &typed) const;

    Protocol &m_protocol;
    SignIn &m_signIn;
    const Settings m_settings;
    QSet<QString> m_reservedNames;      // the providers' look-alike keys
    QHash<QString, QByteArray> m_media; // address path -> file, read once
};
