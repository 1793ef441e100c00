// A SQLite file's write-ahead log: copied back into the file beside the writers, so that it stays
// small under a steady load of writes and is cut back once they stop, and what the service
// acknowledged outlives a kill of the service in the midst of them.

#include "StoreFixture.h"
#include "TestServer.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

#include <csignal>

class tst_SqliteLog : public QObject {
    Q_OBJECT

    static qint64 logSize(const QString &database)
    {
        return QFileInfo(database + QStringLiteral("-wal")).size();
    }

private slots:
    // Each commit changes a row of the same page, a page of the log each: without copying the log
    // back, 20,000 of them would make it 80 MB, and checkpoints every 10,000 pages 40 MB.
    void theLogStaysSmallUnderSteadyWrites()
    {
        FreshStore fresh;
        QString error;
        bool skipped = false;
        QVERIFY2(fresh.open(QStringLiteral("sqlite"), &error, &skipped), qPrintable(error));
        const qint64 user = fresh.addUser(QStringLiteral("lin"));
        const QString database =
            fresh.store.database.rows("PRAGMA database_list", {}).value(0).value(2).toString();
        QVERIFY(QFileInfo::exists(database));
        constexpr qint64 Bound = 20 << 20;
        qint64 largest = 0;
        for (int i = 0; i < 20000; ++i) {
            fresh.store.database.writing([&] {
                fresh.store.database.execute("UPDATE users SET score = score + 1 WHERE id = ?", {user});
            });
            if (i % 50 == 0)
                largest = std::max(largest, logSize(database));
        }
        largest = std::max(largest, logSize(database));
        QVERIFY2(largest < Bound, qPrintable(QString::number(largest)));
        // Once the writes stop, the log is cut back to nothing; the file holds what it held.
        QTRY_COMPARE_WITH_TIMEOUT(logSize(database), 0, 20000);
        QCOMPARE(fresh.store.database.single("SELECT score FROM users WHERE id = ?", {user}),
                 std::optional<qint64>(20000));
    }

    // kill -9 of the service while it writes: every draw and explanation it acknowledged is there
    // when it starts again, and a draw sent again with its id gives the same question.
    void whatWasAcknowledgedOutlivesAKill()
    {
        TestServer server;
        QVERIFY(server.start());
        QNetworkAccessManager manager;
        const QString demo = QStringLiteral("demo/bonjour2024/N");
        const auto get = [&](const QString &path, const QByteArray &id = {}) {
            QNetworkRequest request(QUrl(server.base() + path));
            request.setTransferTimeout(20000);
            if (!id.isEmpty())
                request.setRawHeader("X-Pravolo-Request", id);
            return manager.get(request);
        };
        const auto body = [](QNetworkReply *reply) {
            if (!reply->isFinished())
                QTest::qWaitFor([&] { return reply->isFinished(); }, 25000);
            reply->deleteLater();
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
                       ? reply->readAll()
                       : QByteArray();
        };
        QCOMPARE(
            piecesOf(body(get(QStringLiteral("/testfr/checkuserlogin/") + demo))).value("allowuserlogin"),
            QStringLiteral("1"));
        // Sign-ins write all along, so that the log is being copied back when the kill comes.
        std::vector<QNetworkReply *> load;
        const auto keepWriting = [&] {
            for (int i = 0; i < 40; ++i)
                load.push_back(get(QStringLiteral("/testfr/checkuserlogin/") + demo));
        };
        keepWriting();
        QStringList ids, tids;
        for (int level = 1; level <= 3; ++level) {
            for (int type = 1; type <= 3; ++type) {
                const QByteArray id =
                    QByteArray("draw-") + QByteArray::number(level) + '-' + QByteArray::number(type);
                const QString tid =
                    piecesOf(
                        body(get(QStringLiteral("/testfr/GetRandTD/%1/%2/0/3/").arg(level).arg(type) + demo,
                                 id)))
                        .value("tid");
                QVERIFY2(tid.toInt() > 0, id.constData());
                QCOMPARE(
                    piecesOf(
                        body(
                            get(QStringLiteral("/testfr/writecomment/%1/Avis%20%2/").arg(tid).arg(tids.size())
                                + demo)))
                        .value("writecomment"),
                    QStringLiteral("1"));
                ids << QString::fromLatin1(id);
                tids << tid;
                keepWriting();
            }
        }
        QVERIFY(::kill(pid_t(server.processId()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!server.isRunning(), 10000);
        for (QNetworkReply *reply : load)
            reply->abort();
        QVERIFY(server.start());
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QString path =
                QStringLiteral("/testfr/GetRandTD/%1/%2/0/3/").arg(ids[i].at(5)).arg(ids[i].at(7)) + demo;
            QCOMPARE(piecesOf(body(get(path, ids[i].toLatin1()))).value("tid"), tids[i]);
            QVERIFY2(QString::fromUtf8(
                         body(get(QStringLiteral("/testfr/getconfigcomment/%1/").arg(tids[i]) + demo)))
                         .contains(QStringLiteral("Avis %1").arg(i)),
                     qPrintable(tids[i]));
        }
    }
};

QTEST_GUILESS_MAIN(tst_SqliteLog)
#include "tst_sqlitelog.moc"
