#pragma once

#include "ClassImports.h"
#include "Form.h"
#include "RequestHandler.h"
#include "WorkerPool.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class SignIn;
class Stores;
struct Store;

// The teachers' pages under /teacher/: her classes and their students, her banks, the banks each
// class draws from, and how each class answers. Plain HTML forms, in Chinese, without scripts.
//
// A teacher signs in with her own account (never a student's), through the students' throttle.
// Her browser then holds a session cookie (HttpOnly, SameSite=Strict, Secure over HTTPS, limited
// to /teacher/), a new random id at each sign-in, kept in the database only as its SHA-256 so
// that every instance knows it and a copy of the database signs nobody in; it ends after a
// while unused, or at sign-out. Every form that changes something carries a token derived from
// the session (a keyed hash of its id), which another site's page cannot know: a post without
// it changes nothing. Every text a teacher or a student wrote is escaped where it is shown.
class TeacherConsole {
public:
    struct Settings {
        std::chrono::minutes idle{30}; // a session unused this long has ended
        std::chrono::hours lifetime{12}; // and one that began this long ago, however used
        std::array<int, 3> newUserAllowance{10, 10, 10};
        QStringList providers; // names no student may take (the sample's)
        int questionsPerTeacher = 5000; // the questions of each teacher's banks together
    };
    TeacherConsole(Stores &stores, SignIn &signIn, QByteArray secret, Settings settings);
    ~TeacherConsole();

    // The lines a class's file may have: past them it is refused before anything is checked.
    static constexpr int MaxClassLines = 2000;

    static bool isConsolePath(const QString &path) { return path == u"/teacher" || path.startsWith(u"/teacher/"); }
    void handle(const WebRequest &request, const QString &path, RequestHandler::Respond respond);
    // An upload, from its line and fields, before its body is read: only a teacher's, with her
    // form's token in the address, and no more than MaxUploads of hers at once.
    RequestHandler::Admission admitUpload(const WebRequest &head, const QString &path);
    static constexpr int MaxUploads = 2;

private:
    struct Session {
        qint64 teacher = 0;
        QByteArray id; // the SHA-256 of the cookie
        QString name;
        QString token; // what its forms carry
    };
    using Respond = RequestHandler::Respond;
    struct Call;
    enum class Verb { Get, Post }; // a GET route answers HEAD too
    struct Route {
        Verb verb;
        QStringView path;
        const char *id; // the query's key of the id the address must carry, or nullptr
        void (*handle)(TeacherConsole &, Call &);
    };
    static const QList<Route> &routes();
    static QByteArray logNameOf(const QString &path);

    void route(const WebRequest &request, const QString &path, const Form &query, const Session &session,
               Respond &respond);
    std::optional<Session> sessionOf(const WebRequest &request, Store &store);
    QString tokenOf(const QByteArray &sessionId) const;
    static Form formOf(const WebRequest &request);

    void signIn(const WebRequest &request, Respond respond);
    WebResponse signInPage(const WebRequest &request, int status, const QString &message) const;
    QString signInTokenOf(const QByteArray &cookie) const;
    WebResponse signOut(const WebRequest &request, const Session &session, Store &store);
    WebResponse passwordPage(const Session &session, int status = 200, const QString &message = {},
                             bool ok = true) const;
    void changePassword(const WebRequest &request, const Session &session, const Form &form, Respond respond);

    WebResponse classesPage(const Session &session, Store &store, const QString &message = {}, bool ok = true);
    WebResponse createClass(const Session &session, Store &store, const Form &form);
    WebResponse classPage(const Session &session, Store &store, qint64 classId, const QString &message = {},
                          bool ok = true, const QStringList &faults = {}, int status = 200,
                          const QString &chosen = {});
    // The same with the progress of its file under way, read once.
    WebResponse classPageWith(const Session &session, Store &store, qint64 classId,
                              const std::optional<ClassImports::Progress> &progress,
                              const QString &message = {}, bool ok = true, const QStringList &faults = {},
                              int status = 200, const QString &chosen = {});
    void importStudents(const Session &session, qint64 classId, Form form, Respond respond);
    WebResponse importedPage(const Session &session, Store &store, qint64 classId, qint64 job);
    WebResponse stopImport(const Session &session, qint64 classId);
    WebResponse resetPassword(const Session &session, Store &store, qint64 classId, const Form &form);
    WebResponse setAllowance(const Session &session, Store &store, qint64 classId, const Form &form);

    WebResponse banksPage(const Session &session, Store &store, const QString &message = {}, bool ok = true,
                          int status = 200);
    void checkBank(const Session &session, Form form, Respond respond);
    void importBank(const Session &session, const Form &form, Respond respond);
    WebResponse bankPage(const Session &session, Store &store, qint64 bank, const QString &message = {});
    WebResponse exportBank(const Session &session, Store &store, qint64 bank);
    WebResponse deleteBank(const Session &session, Store &store, qint64 bank);

    WebResponse scopePage(const Session &session, Store &store, const QString &message = {});
    WebResponse setScope(const Session &session, Store &store, qint64 classId, const Form &form);

    WebResponse reportPage(const Session &session, Store &store, std::optional<qint64> classId);
    WebResponse reportCsv(const Session &session, Store &store, qint64 classId);

    // refresh: where the page goes again by itself in a moment, or empty.
    WebResponse page(const Session *session, int status, const QString &title, const QString &body,
                     const QString &message = {}, bool ok = true, const QString &refresh = {}) const;
    static WebResponse notFound(const Session &session, const QString &what);
    WebResponse storeFaultPage(const Session *session, const QString &what) const;
    QSet<QString> reservedNames(Store &store) const;

    Stores &m_stores;
    SignIn &m_signIn;
    const QByteArray m_secret;
    const Settings m_settings;
    // Each teacher's uploads in flight; held by the uploads' holds, which may outlive the console.
    struct UploadCounts {
        std::mutex mutex;
        QHash<qint64, int> byTeacher;
    };
    std::shared_ptr<UploadCounts> m_uploadCounts = std::make_shared<UploadCounts>();
    // Uploads are read, checked and imported here, away from the threads that serve the
    // students: a bank of thousands of questions takes seconds.
    WorkerPool m_uploads;
    // What became of the classes' files, by job, for the page that the import leads to.
    struct ImportResult {
        qint64 teacher = 0;
        qint64 classId = 0;
        QString message;
        bool ok = true;
        QStringList faults;
    };
    struct ImportResults {
        std::mutex mutex;
        std::map<qint64, ImportResult> byJob; // the latest few hundred
    };
    ImportResults m_importResults;
    static ImportResult importResultOf(qint64 teacher, qint64 classId, const QString &fileName,
                                       const QList<Accounts::ClassLine> &lines, const QStringList &faults,
                                       const ClassImports::Outcome &outcome);
    void keepImportResult(qint64 job, ImportResult result);
    // A class's accounts, their keys derived a few at a time, teachers in turn.
    ClassImports m_classImports;
};
