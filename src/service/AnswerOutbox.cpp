#include "AnswerOutbox.h"

#include "AnswerReport.h"
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "PendingFetch.h"
#include "Requests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>

namespace PublicFunc {

namespace {

// The pause after a report that failed: 5 s, doubled each time, at most 5 min.
constexpr int FirstPauseMs = 5000;
constexpr int LongestPauseMs = 5 * 60 * 1000;
// Her answers from her other computers come back this often while she practises.
constexpr int BringBackMs = 3 * 60 * 1000;
// A report's reply is one line; a page of 500 answers is some 100 KB.
constexpr qint64 MaxReportReplyBytes = 4096;
constexpr qint64 MaxPageBytes = 4 * 1024 * 1024;
constexpr int MaxPageAnswers = 500;

// Journals of windows that closed, still sending, by file.
QHash<QString, QPointer<Progress::Journal>> kept;
// The service did not know the list of answers (one of an earlier version): not asked again in
// this run.
bool withoutList = false;

// One answer of a page of the list, or nothing when it is not one.
std::optional<Progress::Verdict> answerOfPage(const QHash<QString, QString> &fields, int i)
{
    const auto field = [&](const char *name) {
        return fields.value(QLatin1String(name) + QString::number(i));
    };
    bool ok = true;
    const auto number = [&](const char *name) {
        bool read = false;
        const qint64 value = field(name).toLongLong(&read);
        ok = ok && read;
        return value;
    };
    Progress::Verdict answer;
    answer.aid = field("aid").toLatin1();
    answer.question = number("tid");
    answer.subQuestion = int(number("no"));
    const QString letter = field("letter");
    answer.right = number("right") == 1;
    answer.time = QDateTime::fromMSecsSinceEpoch(number("at"));
    answer.points = field("score").toDouble();
    answer.type = int(qBound(qint64(0), number("type"), qint64(3)));
    answer.level = int(qBound(qint64(0), number("level"), qint64(3)));
    answer.review = number("review") == 1;
    answer.delivery = Progress::Delivery::Sent;
    if (!ok || answer.aid.isEmpty() || answer.aid.size() > 64 || answer.question <= 0
        || answer.subQuestion < 1 || answer.subQuestion > 3 || letter.size() != 1 || letter.at(0) < u'A'
        || letter.at(0) > u'D')
        return std::nullopt;
    answer.chosen = letter.at(0);
    return answer;
}

} // namespace

AnswerOutbox::AnswerOutbox(Progress::Journal *journal)
    : QObject(journal), m_journal(journal), m_nextPauseMs(FirstPauseMs)
{
    m_outboxTimer.setSingleShot(true);
    connect(&m_outboxTimer, &QTimer::timeout, this, &AnswerOutbox::TimerOutbox_Timer);
    m_bringBackTimer.setInterval(BringBackMs);
    connect(&m_bringBackTimer, &QTimer::timeout, this, &AnswerOutbox::TimerBringBack_Timer);
    // Kept first, then sent.
    connect(journal, &Progress::Journal::recorded, this, &AnswerOutbox::sendNext);
}

AnswerOutbox::~AnswerOutbox()
{
    delete m_report.data(); // aborted: sent again by the next journal of this file
    delete m_page.data();
}

AnswerOutbox *AnswerOutbox::of(Progress::Journal *journal)
{
    if (!journal)
        return nullptr;
    auto *outbox = journal->findChild<AnswerOutbox *>(QString(), Qt::FindDirectChildrenOnly);
    return outbox ? outbox : new AnswerOutbox(journal);
}

Progress::Journal *AnswerOutbox::open(const QString &service, const QString &account,
                                      const QString &formerAccount, QObject *parent)
{
    const bool inMemory = Progress::Journal::sharedComputer();
    if (const QPointer<Progress::Journal> earlier =
            kept.take(Progress::JournalStore::pathFor(service, account))) {
        // One in memory alone is all she has on this computer: it goes on. One on disk is opened
        // anew (the file may have changed: another name of hers to carry over, a disk that
        // cannot be written now), and sends what waits there.
        if (earlier->inMemory() && inMemory) {
            of(earlier)->disconnect(of(earlier), &AnswerOutbox::allSent, nullptr, nullptr);
            earlier->setParent(parent);
            return earlier;
        }
        delete earlier.data();
    }
    auto *journal = new Progress::Journal(service, account, formerAccount, inMemory, parent);
    new AnswerOutbox(journal);
    return journal;
}

void AnswerOutbox::keepSending(Progress::Journal *journal)
{
    if (!journal)
        return;
    // What is left when the program ends goes while its event loop still runs.
    static const bool endsWithTheProgram =
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { endKept(3000); });
    Q_UNUSED(endsWithTheProgram);
    AnswerOutbox *outbox = of(journal);
    journal->setParent(nullptr);
    outbox->m_bringBackTimer.stop();
    delete outbox->m_page.data();
    outbox->m_bringing = false;
    if ((outbox->m_reportsStopped && !journal->inMemory()) || outbox->m_credentials.user.isEmpty()) {
        journal->deleteLater();
        return;
    }
    kept.insert(journal->path(), journal);
    connect(outbox, &AnswerOutbox::allSent, journal, [journal] {
        kept.remove(journal->path());
        journal->deleteLater();
    });
    // Asked behind the answers still on their way to the journal's thread: it ends once it finds
    // nothing more to send.
    outbox->sendNext();
}

void AnswerOutbox::endKept(int flushMs)
{
    const QList<QPointer<Progress::Journal>> journals = kept.values();
    kept.clear();
    // One last chance for them all together, however many students signed out.
    const QDeadlineTimer deadline(flushMs);
    for (const QPointer<Progress::Journal> &journal : journals) {
        // One kept on disk waits there for her next sign-in; one in memory alone has this last chance.
        if (journal && journal->inMemory())
            of(journal)->flush(int(deadline.remainingTime()));
        delete journal.data();
    }
}

void AnswerOutbox::newRun() { withoutList = false; }

void AnswerOutbox::signedIn(const Credentials &credentials)
{
    m_credentials = credentials;
    m_reportsStopped = false;
    m_nextPauseMs = FirstPauseMs;
    m_outboxTimer.stop();
    sendNext();
    m_bringBackTimer.start();
    TimerBringBack_Timer();
}

void AnswerOutbox::TimerOutbox_Timer()
{
    m_outboxTimer.stop();
    sendNext();
}

void AnswerOutbox::sendNext()
{
    if (m_credentials.user.isEmpty() || m_reportsStopped || m_report || m_askingNext
        || m_outboxTimer.isActive())
        return;
    m_askingNext = true;
    m_journal->nextToSend(this, [this](const std::optional<Progress::Answer> &next) { send(next); });
}

void AnswerOutbox::send(const std::optional<Progress::Answer> &answer)
{
    m_askingNext = false;
    m_idle = !answer;
    if (!answer) {
        // An answer still on its way to the journal is not sent yet.
        if (m_journal->recording() == 0)
            emit allSent();
        return;
    }
    if (m_reportsStopped || m_credentials.user.isEmpty())
        return;
    // The same id on every try: the service keeps the answer once.
    auto *fetch = new PendingFetch(AnswerReportAddress(*answer, m_credentials), MaxReportReplyBytes, this,
                                   answer->aid, {{AnswerHeaderName, AnswerHeader(*answer)}});
    m_report = fetch;
    connect(fetch, &PendingFetch::finished, this,
            [this, fetch, aid = answer->aid] { Report_Finished(fetch, aid); });
}

void AnswerOutbox::Report_Finished(PendingFetch *fetch, const QByteArray &aid)
{
    fetch->deleteLater();
    m_report = nullptr;
    const ReportOutcome outcome = ReportOutcomeOf(*fetch);
    switch (outcome) {
    case ReportOutcome::Kept:
    case ReportOutcome::Refused: {
        m_nextPauseMs = FirstPauseMs;
        // Marked before the next is asked for: the journal's thread does both in this order.
        m_journal->deliver(aid, outcome == ReportOutcome::Kept ? Progress::Delivery::Sent
                                                               : Progress::Delivery::Refused);
        sendNext();
        return;
    }
    case ReportOutcome::TooMany:
        m_outboxTimer.start(RetryAfterMs(*fetch, m_nextPauseMs, LongestPauseMs));
        return;
    case ReportOutcome::Later:
        m_outboxTimer.start(m_nextPauseMs);
        m_nextPauseMs = qMin(2 * m_nextPauseMs, LongestPauseMs);
        return;
    case ReportOutcome::UnknownRequest:
        m_reportsStopped = true;
        // Kept after its window closed, it has nothing more to do in this run: what waits stays
        // in its file for her next sign-in (one in memory alone waits for it in memory).
        if (!m_journal->inMemory() && kept.value(m_journal->path()) == m_journal) {
            kept.remove(m_journal->path());
            m_journal->deleteLater();
        }
        return;
    }
}

void AnswerOutbox::flush(int ms)
{
    if (m_credentials.user.isEmpty() || m_reportsStopped)
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &AnswerOutbox::allSent, &loop, &QEventLoop::quit);
    // The last chance: no pause before it.
    m_outboxTimer.stop();
    sendNext();
    if (m_idle && !m_report && !m_askingNext)
        return;
    deadline.start(ms);
    loop.exec();
}

void AnswerOutbox::TimerBringBack_Timer()
{
    if (m_credentials.user.isEmpty() || m_bringing || withoutList)
        return;
    m_bringing = true;
    m_broughtAdded = 0;
    m_journal->cursor(this, [this, round = ++m_round](qint64 cursor) {
        // A round given up meanwhile (she signed out) goes no further.
        if (round == m_round && m_bringing)
            askPage(cursor);
    });
}

void AnswerOutbox::askPage(qint64 cursor)
{
    auto *fetch = new PendingFetch(Requests::Getanswerlist(cursor, m_credentials), MaxPageBytes, this);
    m_page = fetch;
    connect(fetch, &PendingFetch::finished, this, [this, fetch, cursor] { Page_Finished(fetch, cursor); });
}

void AnswerOutbox::Page_Finished(PendingFetch *fetch, qint64 cursor)
{
    fetch->deleteLater();
    m_page = nullptr;
    if (UnknownToTheService(*fetch)) {
        withoutList = true;
        m_bringing = false;
        return;
    }
    if (fetch->failed() || fetch->status() != 200) {
        m_bringing = false; // the next time round
        return;
    }
    const QHash<QString, QString> fields = ReplyFields(fetch->body());
    bool ok = false;
    const int count = fields.value(QStringLiteral("answercount")).toInt(&ok);
    bool cursorOk = false;
    const qint64 next = fields.value(QStringLiteral("nextcursor")).toLongLong(&cursorOk);
    if (!ok || !cursorOk || count < 0 || count > MaxPageAnswers || next < cursor) {
        m_bringing = false;
        return;
    }
    QList<Progress::Verdict> answers;
    for (int i = 1; i <= count; ++i) {
        if (const std::optional<Progress::Verdict> answer = answerOfPage(fields, i))
            answers << *answer;
    }
    const bool more = fields.value(QStringLiteral("more")) == u"1" && next > cursor;
    m_journal->merge(
        answers, next, !more, this,
        [this, round = m_round, next, more](int added, const std::optional<Progress::Summary> &summary) {
            if (round != m_round || !m_bringing)
                return;
            if (added < 0) {
                m_bringing = false;
                return;
            }
            m_broughtAdded += added;
            if (more) {
                askPage(next);
                return;
            }
            m_bringing = false;
            // The window, the wrong answers and the reviews follow what came.
            if (m_broughtAdded > 0 && summary)
                emit m_journal->summaryReady(*summary);
            emit broughtBack(m_broughtAdded);
        });
}

} // namespace PublicFunc
