#pragma once

#include "RequestHandler.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>

class Protocol;
class SignIn;
class TeacherConsole;

// The practice service's site: the eleven requests under /testfr/, the question media under
// /media/, the account pages under /newspage/ and the teachers' pages under /teacher/. It turns web requests into the protocol's
// calls after signing the user in.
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
    // console: the teachers' pages under /teacher/, or none.
    PracticeService(Protocol &protocol, SignIn &signIn, Settings settings, TeacherConsole *console = nullptr);

    void handle(const WebRequest &request, Respond respond) override;
    Admission admitUpload(const WebRequest &head) override;

private:
    void serveRequest(const WebRequest &request, const QStringList &segments, Respond respond);
    WebResponse serveMedia(const QString &path) const;
    void servePage(const WebRequest &request, const QString &path, Respond respond);
    void createAccount(const WebRequest &request, Respond respond);
    QString accountPage(const QString &notice, const QString &name) const;
    bool isClassCode(const QString &typed) const;

    Protocol &m_protocol;
    SignIn &m_signIn;
    const Settings m_settings;
    TeacherConsole *m_console;
    QSet<QString> m_reservedNames;      // the providers' look-alike keys
    QHash<QString, QByteArray> m_media; // address path -> file, read once
};
