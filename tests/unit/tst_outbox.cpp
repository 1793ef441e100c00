// The journal as an outbox: every answer reaches the service once, in the order given, whatever
// the network does meanwhile; and her answers from other computers come back into it.

#include "FakeService.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "journal/Review.h"
#include "service/AnswerOutbox.h"
#include "service/AnswerReport.h"
#include "service/HttpText.h"
#include "service/PendingFetch.h"
#include "state/AppState.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Progress;
using B = FakeService::Behaviour;

namespace {

const QByteArray Kept = "Pravolo<br>writeanswer=1";

FakeService::Reply withHeaders(FakeService::Reply reply, QList<std::pair<QByteArray, QByteArray>> headers)
{
    reply.headers = std::move(headers);
    return reply;
}

// The service's "I do not know this request", as pravolo-server says it.
FakeService::Reply unknownRequest()
{
    return withHeaders({"Pravolo<br>founderr=1", 400}, {{"Server", "pravolo-server"}});
}

// One fault the service (or what stands before it) plays on a report, and whether the service
// kept the answer before the fault hid its reply.
struct Fault {
    FakeService::Reply reply;
    bool keptFirst = false;
};

// A service that keeps each answer once by its id, playing the scripted faults on the first
// reports. It tells each fault to the order: a report must be for the oldest answer not yet
// taken, and never for one whose taking reached the client.
class Ledger : public QObject {
public:
    explicit Ledger(FakeService &service) : m_service(service)
    {
        connect(&service, &FakeService::requested, this, &Ledger::Service_Requested);
    }

    QList<Fault> faults;
    // Answers the service refuses for good, by their place in the order given (0 first), and how.
    QSet<int> refuse;
    FakeService::Reply refusal{"Pravolo<br>writeanswer=0<br>reason=letter"};
    // The journal's answers, in the order given.
    QList<QByteArray> given;
    // What the service keeps, in the order it kept it.
    QList<QByteArray> kept;
    int reports = 0;
    // The id and the answer header of each report, in the order they came.
    QList<QByteArray> ids;
    QList<QByteArray> headers;

    // Reports that came out of order, or again after their reply reached the client.
    QStringList wrong() const
    {
        QStringList found;
        for (const auto &[aid, done] : m_reports) {
            if (m_answered.indexOf(aid) >= 0 && m_answered.indexOf(aid) < done)
                found << QStringLiteral("%1 again after its reply").arg(QString::fromLatin1(aid));
            else if (given.indexOf(aid) != done)
                found << QStringLiteral("%1 out of order").arg(QString::fromLatin1(aid));
        }
        return found;
    }

    // Answers that the client knows to be taken (kept or refused).
    qsizetype done() const { return m_answered.size(); }

private:
    void Service_Requested(const QString &path)
    {
        if (!path.contains(QLatin1String("/writeanswer/")))
            return;
        ++reports;
        const QByteArray aid = m_service.requestIds().last();
        ids << aid;
        headers << m_service.answerHeaders().last();
        m_reports << std::pair(aid, m_answered.size());
        const bool refused = refuse.contains(int(given.indexOf(aid)));
        const auto keep = [&] {
            if (!refused && !kept.contains(aid))
                kept << aid;
        };
        if (!faults.isEmpty()) {
            const Fault fault = faults.takeFirst();
            if (fault.keptFirst)
                keep();
            m_service.on(QStringLiteral("writeanswer"), fault.reply);
            return;
        }
        keep();
        m_answered << aid;
        m_service.on(QStringLiteral("writeanswer"), refused ? refusal : FakeService::Reply(Kept));
    }

    FakeService &m_service;
    QList<QByteArray> m_answered;
    QList<std::pair<QByteArray, qsizetype>> m_reports;
};

Verdict verdict(qint64 question, int sub, QChar letter, bool right, const QDateTime &time = {})
{
    Verdict v;
    v.time = time.isValid() ? time : QDateTime::currentDateTime();
    v.question = question;
    v.type = 2;
    v.level = 1;
    v.subQuestion = sub;
    v.chosen = letter;
    v.right = right;
    v.points = 2;
    return v;
}

const PublicFunc::Credentials Marie{QStringLiteral("marie"), QStringLiteral("pw")};

// The outbox of a journal, made the first time it is asked for.
PublicFunc::AnswerOutbox &outbox(Journal &journal) { return *PublicFunc::AnswerOutbox::of(&journal); }

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(FakeService::Reply)

class tst_Outbox : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    int m_accounts = 0;

    QString newAccount() { return QStringLiteral("student%1").arg(++m_accounts); }

    // Plays the pauses as their timer would, until every answer is taken or `limit` pauses have
    // passed; gives the pauses.
    static QList<int> drive(Journal &journal, const Ledger &ledger, int limit = 20)
    {
        QList<int> pauses;
        while (ledger.done() < ledger.given.size() && pauses.size() < limit) {
            if (!QTest::qWaitFor(
                    [&] { return outbox(journal).outboxPaused() || ledger.done() == ledger.given.size(); },
                    10000))
                break;
            if (ledger.done() == ledger.given.size())
                break;
            pauses << outbox(journal).outboxPauseMs();
            outbox(journal).TimerOutbox_Timer();
        }
        return pauses;
    }

    static QList<Answer> answersOf(const QString &path)
    {
        JournalStore store(path);
        return store.answers().value_or(QList<Answer>{});
    }

    static void give(Journal &journal, Ledger &ledger, const QList<Verdict> &verdicts)
    {
        QSignalSpy recorded(&journal, &Journal::recorded);
        for (const Verdict &v : verdicts)
            journal.record(v);
        QTRY_COMPARE(recorded.size(), verdicts.size());
        for (const QList<QVariant> &signal : recorded)
            ledger.given << signal.at(0).value<Answer>().aid;
    }

private slots:
    void initTestCase() { qputenv("XDG_DATA_HOME", m_data.path().toUtf8()); }

    void init()
    {
        PublicFunc::AppState = {};
        PublicFunc::AnswerOutbox::newRun();
        PublicFunc::SetRequestTimeoutMs(30000);
    }

    // Whatever fails on the way, each answer arrives once, in order, and the pause before the
    // next try grows from 5 s, doubling, to 5 min; the service's own "too many" asks for its
    // own pause.
    void everyAnswerArrivesOnce_data()
    {
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<bool>("dropsTheConnection");
        const auto times = [](int n, const Fault &fault) { return QList<Fault>(n, fault); };
        QTest::newRow("no fault") << QList<Fault>{} << QList<int>{} << false;
        QTest::newRow("a proxy's 404")
            << times(1, {{QByteArray("<html>Not Found</html>"), 404}}) << QList<int>{5000} << false;
        QTest::newRow("a proxy's 502, then the service's 500")
            << QList<Fault>{{{QByteArray(), 502}}, {{QByteArray("oops"), 500}}} << QList<int>{5000, 10000}
            << false;
        QTest::newRow("a dropped connection")
            << times(2, {{Kept, 200, 0, B::Reset}}) << QList<int>{5000} << true;
        QTest::newRow("closed without a byte")
            << times(2, {{Kept, 200, 0, B::CloseAtOnce}}) << QList<int>{5000, 10000} << true;
        QTest::newRow("cut off in the body")
            << times(1, {{Kept + QByteArray(4096, ' '), 200, 0, B::ResetMidBody}}) << QList<int>{5000}
            << false;
        QTest::newRow("a time-out") << times(1, {{Kept, 200, 0, B::Stall}}) << QList<int>{5000} << false;
        QTest::newRow("a body it cannot read")
            << times(1, {{QByteArray("<html>portal</html>")}}) << QList<int>{5000} << false;
        QTest::newRow("a 400 that is not the service's")
            << times(1, {{QByteArray("x<br>founderr=1"), 400}}) << QList<int>{5000} << false;
        QTest::newRow("down for a while, then up")
            << times(16, {{Kept, 200, 0, B::Reset}})
            << QList<int>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000} << true;
        QTest::newRow("too many a second")
            << times(2, {withHeaders({QByteArray(), 429}, {{"Retry-After", "7"}})}) << QList<int>{7000, 7000}
            << false;
        QTest::newRow("kept, and the reply lost")
            << QList<Fault>{{{Kept, 200, 0, B::Reset}, true},
                            {{Kept, 200, 0, B::CloseAtOnce}, true},
                            {{Kept + QByteArray(4096, ' '), 200, 0, B::ResetMidBody}, true}}
            << QList<int>{5000, 10000} << true;
    }
    void everyAnswerArrivesOnce()
    {
        QFETCH(QList<Fault>, faults);
        QFETCH(QList<int>, pauses);
        QFETCH(bool, dropsTheConnection);
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        PublicFunc::SetRequestTimeoutMs(300); // for the time-out
        Ledger ledger(service);
        ledger.faults = faults;
        const QString account = newAccount();
        Journal journal(service.base(), account);
        outbox(journal).signedIn(Marie);
        give(journal, ledger,
             {verdict(101, 1, u'A', true), verdict(101, 2, u'B', false), verdict(102, 1, u'C', true)});

        // Qt sends a GET once more by itself when its connection closes before the reply begins,
        // not always: a fault of that kind makes a failed try or none.
        const QList<int> paused = drive(journal, ledger);
        if (dropsTheConnection) {
            QList<int> growth{5000, 10000, 20000, 40000, 80000, 160000};
            growth.resize(faults.size(), 300000);
            QVERIFY(!paused.isEmpty());
            QVERIFY(paused.size() <= faults.size());
            QCOMPARE(paused, growth.mid(0, paused.size()));
        } else {
            QCOMPARE(paused, pauses);
        }
        QCOMPARE(ledger.kept, ledger.given);
        QCOMPARE(ledger.wrong(), QStringList());
        // Marked sent in the journal: nothing goes again, also after a restart.
        const auto allSent = [&] {
            const QList<Answer> answers = answersOf(JournalStore::pathFor(service.base(), account));
            return answers.size() == 3 && std::all_of(answers.begin(), answers.end(), [](const Answer &a) {
                       return a.delivery == Delivery::Sent;
                   });
        };
        QTRY_VERIFY(allSent());
        const int reports = ledger.reports;
        Journal again(service.base(), account);
        outbox(again).signedIn(Marie);
        QCOMPARE(PublicFunc::FetchBytes(service.base() + QStringLiteral("/probe"), 100), QByteArray());
        QCOMPARE(ledger.reports, reports);
    }

    // The header tells the service what the address does not; the same id goes on every try.
    void theReportSaysWhatWasAnswered()
    {
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        Ledger ledger(service);
        ledger.faults = {{{QByteArray(), 503}}};
        Journal journal(service.base(), newAccount());
        outbox(journal).signedIn(Marie);
        Verdict v = verdict(734, 3, u'D', false, QDateTime::fromMSecsSinceEpoch(1'760'000'000'123));
        v.type = 3;
        v.level = 2;
        v.points = 3;
        v.review = true;
        give(journal, ledger, {v});
        QCOMPARE(drive(journal, ledger), QList<int>{5000});
        QCOMPARE(service.paths().filter(QStringLiteral("writeanswer")),
                 QStringList(2, QStringLiteral("/testfr/writeanswer/734/3/D/0/marie/pw/N")));
        QCOMPARE(ledger.headers,
                 QList<QByteArray>(2, "at=1760000000123;type=3;level=2;review=1;score=3;older=0"));
        QCOMPARE(ledger.ids, QList<QByteArray>(2, ledger.given.first()));
        QCOMPARE(ledger.given.first().size(), 32);
    }

    // Refused for good: kept in the journal as refused, never sent again, and the next goes. Also
    // when the service's refusal comes as a 400 beside founderr: that answer is refused, not the
    // request unknown, which would hold back every answer after it.
    void aRefusedAnswerIsNotSentAgain_data()
    {
        QTest::addColumn<FakeService::Reply>("refusal");
        QTest::newRow("writeanswer=0") << FakeService::Reply("Pravolo<br>writeanswer=0<br>reason=letter");
        QTest::newRow("400 with writeanswer=0")
            << withHeaders({"Pravolo<br>founderr=1<br>writeanswer=0", 400}, {{"Server", "pravolo-server"}});
    }
    void aRefusedAnswerIsNotSentAgain()
    {
        QFETCH(FakeService::Reply, refusal);
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        Ledger ledger(service);
        ledger.refuse = {1};
        ledger.refusal = refusal;
        const QString account = newAccount();
        Journal journal(service.base(), account);
        // Signed in once the ledger knows which answer is the one refused: before, the second
        // could be sent before the journal had told it of the three.
        give(journal, ledger,
             {verdict(101, 1, u'A', true), verdict(101, 2, u'B', false), verdict(102, 1, u'C', true)});
        outbox(journal).signedIn(Marie);
        QCOMPARE(drive(journal, ledger), QList<int>{});
        QCOMPARE(ledger.kept, (QList<QByteArray>{ledger.given[0], ledger.given[2]}));
        QCOMPARE(ledger.wrong(), QStringList());
        const auto deliveries = [&] {
            QList<int> states;
            for (const Answer &a : answersOf(JournalStore::pathFor(service.base(), account)))
                states << int(a.delivery);
            return states;
        };
        QTRY_COMPARE(deliveries(), (QList<int>{1, 2, 1}));
    }

    // A service of an earlier version says it does not know the request: nothing more is sent in
    // this sign-in, however the pauses go; the next sign-in sends everything, once.
    void anUnknownRequestWaitsForTheNextSignIn()
    {
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        Ledger ledger(service);
        ledger.faults = {{unknownRequest()}};
        Journal journal(service.base(), newAccount());
        outbox(journal).signedIn(Marie);
        give(journal, ledger, {verdict(101, 1, u'A', true), verdict(102, 1, u'B', true)});
        QTRY_VERIFY(outbox(journal).reportsStopped());
        QVERIFY(!outbox(journal).outboxPaused());
        outbox(journal).TimerOutbox_Timer();
        journal.record(verdict(103, 1, u'C', true));
        QCOMPARE(PublicFunc::FetchBytes(service.base() + QStringLiteral("/probe"), 100), QByteArray());
        QCOMPARE(ledger.reports, 1);

        QSignalSpy recorded(&journal, &Journal::recorded);
        outbox(journal).signedIn(Marie);
        QCOMPARE(drive(journal, ledger), QList<int>{});
        QTRY_COMPARE(ledger.kept.size(), 3);
        QCOMPARE(ledger.kept.mid(0, 2), ledger.given);
        QCOMPARE(ledger.wrong().size(), 1); // the third was not in `given` when it went
    }

    // Quitting with answers unsent, one of them on its way: the next run sends them all after
    // the sign-in, once, in order.
    void quittingLeavesNothingUnsent()
    {
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        Ledger ledger(service);
        const QString account = newAccount();
        ledger.faults = {{{QByteArray(), 502}}, {{Kept, 200, 0, B::Hold}, true}};
        {
            Journal journal(service.base(), account);
            outbox(journal).signedIn(Marie);
            give(journal, ledger,
                 {verdict(101, 1, u'A', true), verdict(101, 2, u'B', false), verdict(102, 1, u'C', true)});
            QTRY_VERIFY(outbox(journal).outboxPaused());
            outbox(journal).TimerOutbox_Timer();
            QTRY_COMPARE(service.held(), 1); // kept by the service, its reply not back yet
        }
        service.release();
        QCOMPARE(ledger.kept, QList<QByteArray>{ledger.given.first()});
        Journal journal(service.base(), account);
        QCOMPARE(PublicFunc::FetchBytes(service.base() + QStringLiteral("/probe"), 100), QByteArray());
        QCOMPARE(ledger.reports, 2); // nothing before she signs in
        outbox(journal).signedIn(Marie);
        QCOMPARE(drive(journal, ledger), QList<int>{});
        QCOMPARE(ledger.kept, ledger.given);
        QCOMPARE(ledger.wrong(), QStringList());
    }

    // The window closes as an answer is handed to its journal, on a computer that students
    // share: the journal in memory goes on until the answer has arrived, then ends.
    void anAnswerJustGivenOutlivesItsWindow()
    {
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        Ledger ledger(service);
        auto *journal = new Journal(service.base(), newAccount(), QString(), true);
        const QPointer<Journal> guard(journal);
        outbox(*journal).signedIn(Marie);
        journal->record(verdict(101, 1, u'A', true));
        PublicFunc::AnswerOutbox::keepSending(journal);
        QTRY_VERIFY(!guard);
        QCOMPARE(ledger.kept.size(), 1);
        QCOMPARE(ledger.reports, 1);
    }

    // A journal of an earlier version: each of its answers gets an id when it is opened, and
    // goes once, marked older.
    void anOlderJournalSendsItsAnswersOnce()
    {
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        const QString account = newAccount();
        const QString path = JournalStore::pathFor(service.base(), account);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char *statement :
                 {"CREATE TABLE answers (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, day TEXT NOT NULL, "
                  "question INTEGER NOT NULL, type INTEGER NOT NULL, level INTEGER NOT NULL, sub INTEGER NOT "
                  "NULL, "
                  "chosen TEXT NOT NULL, correct INTEGER NOT NULL, points REAL NOT NULL, first INTEGER NOT "
                  "NULL)",
                  "CREATE TABLE reviews (question INTEGER NOT NULL, sub INTEGER NOT NULL, due TEXT NOT NULL, "
                  "last TEXT NOT NULL, stability REAL NOT NULL, difficulty REAL NOT NULL, reviews INTEGER "
                  "NOT NULL, "
                  "lapses INTEGER NOT NULL, again INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (question, sub))",
                  "INSERT INTO answers VALUES (1, 1700000000000, '2023-11-14', 201, 1, 2, 1, 'A', 1, 3, 1)",
                  "INSERT INTO answers VALUES (2, 1700000060000, '2023-11-14', 202, 2, 3, 2, 'B', 0, 1, 1)",
                  "PRAGMA user_version = 2"})
                QVERIFY2(q.exec(QString::fromLatin1(statement)), statement);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));

        Ledger ledger(service);
        {
            const QList<Answer> brought = answersOf(path);
            QCOMPARE(brought.size(), 2);
            for (const Answer &a : brought) {
                QCOMPARE(a.aid.size(), 32);
                QVERIFY(a.older);
                ledger.given << a.aid;
            }
            QVERIFY(brought[0].aid != brought[1].aid);
        }
        Journal journal(service.base(), account);
        outbox(journal).signedIn(Marie);
        QCOMPARE(drive(journal, ledger), QList<int>{});
        QCOMPARE(ledger.kept, ledger.given);
        QCOMPARE(ledger.headers,
                 (QList<QByteArray>{"at=1700000000000;type=1;level=2;review=0;score=3;older=1",
                                    "at=1700000060000;type=2;level=3;review=0;score=1;older=1"}));
        // The ids stay what they were made once.
        QTRY_VERIFY(answersOf(path).value(1).delivery == Delivery::Sent);
        QCOMPARE(answersOf(path).value(0).aid, ledger.given[0]);
    }

    // Her answers from her other computers come back page by page, each once by its id: her own
    // answers already in the journal are not doubled, and those of hers still waiting here are
    // sent no more.
    void herAnswersComeBack()
    {
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        service.on(QStringLiteral("writeanswer"), FakeService::Reply(QByteArray(), 503));
        const QString account = newAccount();
        Journal journal(service.base(), account);
        QSignalSpy recorded(&journal, &Journal::recorded);
        journal.record(verdict(101, 1, u'A', true, QDateTime::currentDateTime().addSecs(-30)));
        QTRY_COMPARE(recorded.size(), 1);
        const QByteArray own = recorded.first().at(0).value<Answer>().aid;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto item = [](int i, const QByteArray &aid, int tid, int no, char letter, int right,
                             qint64 at) {
            const QByteArray n = QByteArray::number(i);
            return "<br>aid" + n + "=" + aid + "<br>tid" + n + "=" + QByteArray::number(tid) + "<br>no" + n
                   + "=" + QByteArray::number(no) + "<br>letter" + n + "=" + letter + "<br>right" + n + "="
                   + QByteArray::number(right) + "<br>at" + n + "=" + QByteArray::number(at) + "<br>score" + n
                   + "=2<br>type" + n + "=2<br>level" + n + "=1<br>review" + n + "=0";
        };
        service.reply(QStringLiteral("/testfr/Getanswerlist/0/marie/pw/N"),
                      QString::fromLatin1("Pravolo<br>answercount=2<br>nextcursor=7<br>more=1"
                                          + item(1, own, 101, 1, 'A', 1, now - 30000)
                                          + item(2, "elsewhere-1", 102, 1, 'B', 0, now - 20000)));
        service.reply(QStringLiteral("/testfr/Getanswerlist/7/marie/pw/N"),
                      QString::fromLatin1("Pravolo<br>answercount=2<br>nextcursor=9<br>more=0"
                                          + item(1, "elsewhere-2", 103, 2, 'C', 0, now - 10000)
                                          + item(2, "not one", 0, 9, 'Z', 0, now)));
        service.reply(QStringLiteral("/testfr/Getanswerlist/9/marie/pw/N"),
                      QStringLiteral("Pravolo<br>answercount=0<br>nextcursor=9<br>more=0"));
        QSignalSpy summaries(&journal, &Journal::summaryReady);
        QSignalSpy brought(&outbox(journal), &PublicFunc::AnswerOutbox::broughtBack);
        outbox(journal).signedIn(Marie);
        QTRY_COMPARE(brought.size(), 1);
        QCOMPARE(brought.first().at(0).toInt(), 2);
        QTRY_COMPARE(summaries.size(), 1);
        const Summary summary = summaries.first().at(0).value<Summary>();
        QCOMPARE(summary.answers, 3);
        QCOMPARE(summary.wrong.size(), 2);
        QCOMPARE(summary.wrong.first().question, qint64(103)); // the newest first
        QCOMPARE(summary.total().answered, 3);

        // Her own answer is known to the service: not sent again, once the pause is over.
        outbox(journal).TimerOutbox_Timer();
        QCOMPARE(PublicFunc::FetchBytes(service.base() + QStringLiteral("/probe"), 100), QByteArray());
        QTRY_VERIFY(answersOf(journal.path()).value(0).delivery == Delivery::Sent);
        // From the cursor kept in the journal, also after a restart.
        outbox(journal).TimerBringBack_Timer();
        QTRY_COMPARE(brought.size(), 2);
        QCOMPARE(brought.last().at(0).toInt(), 0);
        QCOMPARE(service.paths().filter(QStringLiteral("Getanswerlist")),
                 (QStringList{QStringLiteral("/testfr/Getanswerlist/0/marie/pw/N"),
                              QStringLiteral("/testfr/Getanswerlist/7/marie/pw/N"),
                              QStringLiteral("/testfr/Getanswerlist/9/marie/pw/N")}));
        QCOMPARE(answersOf(journal.path()).size(), 3);
    }

    // A service that does not know the list is not asked again in this run; a proxy's 404 is
    // no such answer.
    void aServiceWithoutTheListIsNotAskedAgain_data()
    {
        QTest::addColumn<FakeService::Reply>("reply");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("the service's own") << unknownRequest() << false;
        QTest::newRow("a proxy's 404") << FakeService::Reply(QByteArray(), 404) << true;
        QTest::newRow("a 400 without the service's name")
            << FakeService::Reply(QByteArray("Pravolo<br>founderr=1"), 400) << true;
    }
    void aServiceWithoutTheListIsNotAskedAgain()
    {
        QFETCH(FakeService::Reply, reply);
        QFETCH(bool, askedAgain);
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        service.on(QStringLiteral("Getanswerlist"), reply);
        Journal journal(service.base(), newAccount());
        outbox(journal).signedIn(Marie);
        QTRY_COMPARE(service.names().count(QStringLiteral("Getanswerlist")), 1);
        QTRY_VERIFY(!outbox(journal).bringingBack());
        outbox(journal).TimerBringBack_Timer();
        Journal another(service.base(), newAccount());
        outbox(another).signedIn(Marie);
        if (askedAgain)
            QTRY_COMPARE(service.names().count(QStringLiteral("Getanswerlist")), 3);
        QCOMPARE(PublicFunc::FetchBytes(service.base() + QStringLiteral("/probe"), 100), QByteArray());
        QCOMPARE(service.names().count(QStringLiteral("Getanswerlist")), askedAgain ? 3 : 1);
    }

    // Two computers agree on what is due without sending schedules: a journal that takes in
    // the answers of another has the summary and the reviews of the one that gave them.
    void twoComputersAgreeOnTheReviews()
    {
        const QDate today = QDate::currentDate();
        const QDateTime start = QDateTime(today.addDays(-20), QTime(10, 0));
        // Days of practice: a wrong answer, its retries, its reviews right and wrong, a review
        // answered wrong and then right while still on screen (which is not its coming back).
        QList<Verdict> given;
        const QList<std::tuple<int, qint64, int, char, bool>> plan = {
            {0, 301, 1, 'B', false}, {0, 301, 1, 'A', true},   {0, 302, 1, 'A', true},
            {0, 302, 2, 'C', false}, {1, 301, 1, 'A', true},   {1, 303, 1, 'D', false},
            {2, 302, 2, 'C', false}, {2, 302, 2, 'B', true},   {4, 303, 1, 'A', true},
            {9, 301, 1, 'C', false}, {9, 304, 1, 'A', true},   {9, 304, 1, 'B', false},
            {19, 302, 2, 'B', true}, {20, 303, 1, 'D', false}, {20, 301, 1, 'B', false},
            {20, 301, 1, 'A', true}};
        int minute = 0;
        for (const auto &[day, question, sub, letter, right] : plan) {
            Verdict v =
                verdict(question, sub, QChar(letter), right, start.addDays(day).addSecs(60 * ++minute));
            given << v;
        }
        QTemporaryDir folder;
        JournalStore here(folder.filePath(QStringLiteral("here.sqlite")));
        QList<Verdict> sent;
        std::optional<qint64> previous;
        for (Verdict v : given) {
            // As the window tells them: another answer while the question stays on screen.
            v.retry = previous == v.question && std::any_of(sent.begin(), sent.end(), [&](const Verdict &s) {
                          return s.question == v.question && s.subQuestion == v.subQuestion
                                 && s.time.date() == v.time.date() && s.time.secsTo(v.time) < 300;
                      });
            previous = v.question;
            const std::optional<Answer> kept = here.record(v);
            QVERIFY(kept);
            v.aid = kept->aid;
            sent << v;
        }
        JournalStore there(folder.filePath(QStringLiteral("there.sqlite")));
        // Another computer takes them in two pages, in the order the service has them.
        QCOMPARE(there.merge(sent.mid(0, 6), 6), 6);
        QCOMPARE(there.merge(sent.mid(6), 16), int(sent.size()) - 6);
        QCOMPARE(there.merge(sent.mid(3, 4), 16), 0); // again: nothing doubled
        QCOMPARE(there.cursor(), qint64(16));

        const Summary a = here.summary(today), b = there.summary(today);
        QCOMPARE(b.answers, a.answers);
        QCOMPARE(b.total().answered, a.total().answered);
        QCOMPARE(b.total().right, a.total().right);
        QCOMPARE(b.perDay, a.perDay);
        QList<qint64> wrongHere, wrongThere;
        for (const Answer &w : a.wrong)
            wrongHere << w.question * 10 + w.subQuestion;
        for (const Answer &w : b.wrong)
            wrongThere << w.question * 10 + w.subQuestion;
        QCOMPARE(wrongThere, wrongHere);
        for (const QDate &day : {today, today.addDays(3), today.addDays(30)}) {
            const ReviewPlan x = here.reviews(day, 20), y = there.reviews(day, 20);
            QCOMPARE(y.ahead, x.ahead);
            QCOMPARE(y.doneToday, x.doneToday);
            QCOMPARE(y.due.size(), x.due.size());
            for (qsizetype i = 0; i < x.due.size(); ++i) {
                QCOMPARE(y.due[i].question, x.due[i].question);
                QCOMPARE(y.due[i].due, x.due[i].due);
                QCOMPARE(y.due[i].again, x.due[i].again);
            }
        }
        // Nothing to send there: the service gave them.
        QVERIFY(!there.nextToSend());
        QVERIFY(here.nextToSend());
    }

    // A fresh data folder: 5,000 answers of hers come back, and the progress window's figures
    // count them all. Prints the time from sign-in to the summary, on loopback and with 80 ms
    // before each reply.
    void aNewComputerGetsFiveThousandAnswers_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("loopback") << 0;
        QTest::newRow("80 ms round trips") << 80;
    }
    void aNewComputerGetsFiveThousandAnswers()
    {
        QFETCH(int, delayMs);
        FakeService service;
        PublicFunc::AppState.DomainUrl = service.base();
        const int total = 5000;
        const qint64 first = QDateTime::currentMSecsSinceEpoch() - qint64(total) * 60000;
        for (int page = 0; page * 500 < total; ++page) {
            QByteArray body =
                "Pravolo<br>answercount=500<br>nextcursor=" + QByteArray::number((page + 1) * 500)
                + "<br>more=" + ((page + 1) * 500 < total ? "1" : "0");
            for (int i = 1; i <= 500; ++i) {
                const int k = page * 500 + i;
                const QByteArray n = QByteArray::number(i);
                body += "<br>aid" + n + "=a" + QByteArray::number(k) + "<br>tid" + n + "="
                        + QByteArray::number(1000 + k % 900) + "<br>no" + n + "="
                        + QByteArray::number(1 + k % 3) + "<br>letter" + n + "=" + char('A' + k % 4)
                        + "<br>right" + n + "=" + (k % 3 ? "1" : "0") + "<br>at" + n + "="
                        + QByteArray::number(first + qint64(k) * 60000) + "<br>score" + n + "=2<br>type" + n
                        + "=" + QByteArray::number(1 + k % 3) + "<br>level" + n + "=1<br>review" + n + "=0";
            }
            service.on(QStringLiteral("/testfr/Getanswerlist/%1/marie/pw/N").arg(page * 500),
                       FakeService::Reply(body, 200, delayMs));
        }
        Journal journal(service.base(), newAccount());
        QSignalSpy summaries(&journal, &Journal::summaryReady);
        QElapsedTimer clock;
        clock.start();
        outbox(journal).signedIn(Marie);
        QTRY_VERIFY_WITH_TIMEOUT(!summaries.isEmpty(), 60000);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(summaries.last().at(0).value<Summary>().answers, total);
        qInfo("5000 answers brought back, %d ms before each reply: %lld ms from sign-in to the summary",
              delayMs, elapsed);
    }
};

QTEST_GUILESS_MAIN(tst_Outbox)
#include "tst_outbox.moc"
