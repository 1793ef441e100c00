// Faults of the store, made real under a running service: a full disk, a read-only database
// file, a table gone. A request that meets one is answered 503 and logged with the database's
// words, changes nothing, and is served again as soon as the fault is gone, without a restart.

#include "TestServer.h"
#include "../support/ReadOnlyFile.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

enum class Fault { FullDisk, ReadOnlyFile, DroppedTable };
enum class Request { Draw, Confirm, SignUp, Explanation, Read };

const QString Demo = QStringLiteral("demo/bonjour2024");
const QString NewName = QStringLiteral("marguerite");
const QString NewPassword = QStringLiteral("mot-de-passe-9");
const QString Explanation = QStringLiteral("une explication qui reste secrète");

} // namespace

class tst_StoreFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    QNetworkAccessManager m_manager;
    // What is in place, so that cleanup() takes it away also after a failed check.
    std::optional<rlimit> m_fileLimit;
    bool m_readOnly = false;
    QString m_droppedTable;

    struct Answer {
        int status = 0;
        QByteArray body;
    };

    Answer fetch(const QString &path, const QByteArray &form = {})
    {
        QNetworkRequest request(QUrl(m_server->base() + path));
        QNetworkReply *reply = nullptr;
        if (form.isNull()) {
            reply = m_manager.get(request);
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArray("application/x-www-form-urlencoded"));
            reply = m_manager.post(request, form);
        }
        if (!reply->isFinished()) {
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                            reply->readAll()};
        reply->deleteLater();
        return answer;
    }

    Pieces ask(const QString &request)
    {
        return piecesOf(
            fetch(QStringLiteral("/testfr/") + request + u'/' + Demo + QStringLiteral("/N")).body);
    }

    // Demo's score, counts and history: what a request must leave as it was when it fails.
    Pieces state()
    {
        Pieces pieces = ask(QStringLiteral("getuserconfig"));
        pieces.insert(ask(QStringLiteral("Gethistorytidlist")));
        return pieces;
    }

    Answer send(Request request, const QString &tid)
    {
        switch (request) {
        case Request::Draw:
            return fetch(QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + Demo + QStringLiteral("/N"));
        case Request::Confirm:
            return fetch(QStringLiteral("/testfr/getopuserconfig/2/") + Demo + QStringLiteral("/N"));
        case Request::SignUp: {
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("name"), NewName);
            form.addQueryItem(QStringLiteral("password"), NewPassword);
            form.addQueryItem(QStringLiteral("confirm"), NewPassword);
            return fetch(QStringLiteral("/newspage/1/index.html"),
                         form.toString(QUrl::FullyEncoded).toUtf8());
        }
        case Request::Explanation:
            return fetch(QStringLiteral("/testfr/writecomment/%1/%2/")
                             .arg(tid, QString::fromLatin1(QUrl::toPercentEncoding(Explanation)))
                         + Demo + QStringLiteral("/N"));
        case Request::Read:
            return fetch(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"));
        }
        return {};
    }

    // The request as the access log names it.
    static QString logged(Request request, const QString &tid)
    {
        switch (request) {
        case Request::Draw:
            return QStringLiteral("GET GetRandTD/1/1/0/3");
        case Request::Confirm:
            return QStringLiteral("GET getopuserconfig/2");
        case Request::SignUp:
            return QStringLiteral("POST /newspage/1/index.html");
        case Request::Explanation:
            return QStringLiteral("GET writecomment/") + tid;
        case Request::Read:
            return QStringLiteral("GET getuserconfig");
        }
        return {};
    }

    // A table whose loss the request meets; where it can, after the request has written
    // something, so that the rollback shows.
    static QString tableOf(Request request)
    {
        switch (request) {
        case Request::Draw:
            return QStringLiteral("history");
        case Request::Confirm:
            return QStringLiteral("users"); // after the history row was marked confirmed
        case Request::SignUp:
            return QStringLiteral("allowances"); // after the user's row was written
        case Request::Explanation:
            return QStringLiteral("explanations");
        case Request::Read:
            return QStringLiteral("allowances");
        }
        return {};
    }

    // Renamed away and back: for the service's statements the table is gone, then back whole.
    bool renameTable(const QString &from, const QString &to)
    {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(m_server->databasePath());
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            ok = db.open() && QSqlQuery(db).exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        return ok;
    }

    // A full disk: no file of the service can grow (nor be written past its first byte), the
    // way a disk without a free block refuses, until the limit is lifted.
    bool limitFiles(bool on)
    {
        if (on) {
            rlimit limit{};
            if (::prlimit(pid_t(m_server->processId()), RLIMIT_FSIZE, nullptr, &limit) != 0)
                return false;
            m_fileLimit = limit;
            limit.rlim_cur = 1;
            return ::prlimit(pid_t(m_server->processId()), RLIMIT_FSIZE, &limit, nullptr) == 0;
        }
        const rlimit limit = *m_fileLimit;
        m_fileLimit.reset();
        return ::prlimit(pid_t(m_server->processId()), RLIMIT_FSIZE, &limit, nullptr) == 0;
    }

    // The file is made writable again as its owner would: with the log files that SQLite
    // created beside it meanwhile, which took its read-only mode.
    bool makeReadOnly(bool on)
    {
        const QString path = m_server->databasePath();
        m_readOnly = on;
        if (!setReadOnly(path, on))
            return false;
        for (const char *log : {"-wal", "-shm"}) {
            if (!on && QFile::exists(path + QLatin1String(log))
                && !QFile::setPermissions(path + QLatin1String(log),
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner))
                return false;
        }
        return true;
    }

    bool inject(Fault fault, Request request)
    {
        switch (fault) {
        case Fault::FullDisk:
            return limitFiles(true);
        case Fault::ReadOnlyFile:
            // Read-only when the service opens it, as after a restore with the wrong owner.
            m_server->stop();
            return makeReadOnly(true) && m_server->start();
        case Fault::DroppedTable:
            m_droppedTable = tableOf(request);
            return renameTable(m_droppedTable, m_droppedTable + QStringLiteral("_gone"));
        }
        return false;
    }

    bool lift()
    {
        bool ok = true;
        if (m_fileLimit)
            ok = limitFiles(false);
        if (m_readOnly)
            ok = makeReadOnly(false) && ok;
        if (!m_droppedTable.isEmpty()) {
            const QString table = std::exchange(m_droppedTable, QString());
            ok = renameTable(table + QStringLiteral("_gone"), table) && ok;
        }
        return ok;
    }

private slots:
    void init()
    {
        // One thread serves every request: the connection that met the fault is the one that
        // must serve again once it is gone.
        m_server = std::make_unique<TestServer>(QStringList{QStringLiteral("--threads"), QStringLiteral("1"),
                                                            QStringLiteral("--sign-in-delay-ms"),
                                                            QStringLiteral("200")});
        QVERIFY(m_server->start());
    }

    void cleanup()
    {
        lift();
        m_server.reset();
    }

    void aFaultOfTheStoreIsAnsweredAsOne_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("request");
        QTest::addColumn<bool>("meetsFault");
        const QList<std::pair<Fault, const char *>> faults = {
            {Fault::FullDisk, "a full disk"},
            {Fault::ReadOnlyFile, "a read-only database file"},
            {Fault::DroppedTable, "a table dropped"},
        };
        const QList<std::pair<Request, const char *>> requests = {
            {Request::Draw, "a draw"},      {Request::Confirm, "a confirm"},
            {Request::SignUp, "a sign-up"}, {Request::Explanation, "an explanation"},
            {Request::Read, "a read"},
        };
        for (const auto &[fault, faultName] : faults) {
            for (const auto &[request, requestName] : requests) {
                // A read needs neither space nor a writable file: it is answered, and truly.
                const bool meets = request != Request::Read || fault == Fault::DroppedTable;
                QTest::addRow("%s, %s", requestName, faultName) << int(fault) << int(request) << meets;
            }
        }
    }

    void aFaultOfTheStoreIsAnsweredAsOne()
    {
        QFETCH(int, fault);
        QFETCH(int, request);
        QFETCH(bool, meetsFault);
        const Request what = Request(request);

        // Demo signed in (the key derived, its tag kept), with a question drawn to confirm or explain.
        QCOMPARE(ask(QStringLiteral("checkuserlogin")).value("allowuserlogin"), QStringLiteral("1"));
        QString tid;
        if (what == Request::Confirm || what == Request::Explanation) {
            tid = ask(what == Request::Confirm ? QStringLiteral("GetRandTD/1/2/0/0")
                                               : QStringLiteral("GetRandTD/1/3/0/0"))
                      .value("tid");
            QVERIFY(tid.toInt() > 0);
        }
        const Pieces before = state();
        const Pieces config = ask(QStringLiteral("getuserconfig"));

        QVERIFY(inject(Fault(fault), what));
        const Answer answer = send(what, tid);
        const QString logName = logged(what, tid);
        if (meetsFault) {
            QCOMPARE(answer.status, 503);
            QVERIFY2(!answer.body.contains("<br>") && !answer.body.contains("=") && answer.body.size() < 100,
                     answer.body.constData());
            static const QRegularExpression words[] = {
                QRegularExpression(QStringLiteral("disk I/O error|database or disk is full")),
                QRegularExpression(QStringLiteral("attempt to write a readonly database")),
                QRegularExpression(QStringLiteral("no such table")),
            };
            const QString faultLine =
                QStringLiteral("pravolo-server: store fault in ") + logName.section(u' ', 1);
            QTRY_VERIFY_WITH_TIMEOUT(!m_server->errorLines().filter(faultLine).isEmpty(), 5000);
            QVERIFY2(m_server->errorLines().filter(faultLine).first().contains(words[fault]),
                     qPrintable(m_server->errorLines().filter(faultLine).first()));
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_server->logLines().filter(QStringLiteral(" %1 503 ").arg(logName)).isEmpty(), 5000);
        } else {
            QCOMPARE(answer.status, 200);
            QCOMPARE(piecesOf(answer.body), config);
            QVERIFY2(m_server->errorLines().filter(QStringLiteral("store fault")).isEmpty(),
                     qPrintable(m_server->errorLines().join(u'\n')));
        }

        QVERIFY(lift());
        QCOMPARE(state(), before); // nothing charged, nothing half-written

        // Served again, without a restart; what the failed request would have done, it does now.
        const Answer again = send(what, tid);
        QCOMPARE(again.status, 200);
        const Pieces after = state();
        switch (what) {
        case Request::Draw:
            QVERIFY(piecesOf(again.body).value("tid").toInt() > 0);
            QCOMPARE(after.value("part1allownum").toInt(), before.value("part1allownum").toInt() - 1);
            break;
        case Request::Confirm:
            QCOMPARE(after.value("userscore").toInt(), before.value("userscore").toInt() + 1);
            break;
        case Request::SignUp:
            QVERIFY2(again.body.contains("class=\"ok\""), again.body.constData()); // the name was not taken
            break;
        case Request::Explanation:
            QCOMPARE(piecesOf(again.body).value("writecomment"), QStringLiteral("1")); // none was kept
            QCOMPARE(after.value("userscore").toInt(), before.value("userscore").toInt() + 2);
            break;
        case Request::Read:
            QCOMPARE(piecesOf(again.body), config);
            // A write too, on the connection that only read while the file was read-only.
            QVERIFY(piecesOf(send(Request::Draw, tid).body).value("tid").toInt() > 0);
            break;
        }

        const QString logs = (m_server->logLines() + m_server->errorLines()).join(u'\n');
        for (const QString &secret : {QStringLiteral("demo"), QStringLiteral("bonjour2024"), NewName,
                                      NewPassword, QStringLiteral("explication")})
            QVERIFY2(!logs.contains(secret), qPrintable(secret));
    }
};

QTEST_GUILESS_MAIN(tst_StoreFaults)
#include "tst_store_faults.moc"
