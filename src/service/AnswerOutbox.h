#pragma once

#include "journal/Answer.h"
#include "state/Credentials.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace Progress {
class Journal;
}

namespace PublicFunc {

class PendingFetch;

// The journal as an outbox: her answers go from it to the service, the oldest first, one at a
// time, each under its own id and marked sent only once the service has it, again after growing
// pauses while the program runs; and her answers from her other computers come back into it.
// Nothing of it waits the practice window or shows a box. It lives as a child of its journal.
class AnswerOutbox : public QObject {
    Q_OBJECT
public:
    explicit AnswerOutbox(Progress::Journal *journal);
    ~AnswerOutbox() override;

    // The outbox of a journal opened by open() (or made for it).
    static AnswerOutbox *of(Progress::Journal *journal);
    // The journal for a window that opens, with its outbox: the one of this account still sending
    // from an earlier sign-in in this run, or a new one (in memory alone when journal/shared is set).
    static Progress::Journal *open(const QString &service, const QString &account,
                                   const QString &formerAccount, QObject *parent);
    // The window is done with it: it goes on sending what waits and ends once all is sent, or
    // when the program ends (a journal in memory alone then sends for a few seconds more).
    static void keepSending(Progress::Journal *journal);
    // Ends what keepSending kept; for the end of the program, and for tests.
    static void endKept(int flushMs);
    // A run of its own: a service that did not know the list of answers is asked again.
    static void newRun();

    // She signed in: her answers go to the service as her, and her answers from other computers
    // come back now and every few minutes.
    void signedIn(const Credentials &credentials);
    // The pause after a report that failed is over: the timer calls it.
    void TimerOutbox_Timer();
    bool outboxPaused() const { return m_outboxTimer.isActive(); }
    int outboxPauseMs() const { return m_outboxTimer.interval(); }
    // A service of an earlier version: nothing more is sent until the next sign-in.
    bool reportsStopped() const { return m_reportsStopped; }
    // Brings her answers from the service; the timer calls it every few minutes.
    void TimerBringBack_Timer();
    bool bringingBack() const { return m_bringing; }
    // Waits, at most `ms`, while answers wait to be sent and the service takes them.
    void flush(int ms);

signals:
    // No answer waits to be sent (as far as the service could be reached).
    void allSent();
    // Her answers from the service are in: `added` of them were new here.
    void broughtBack(int added);

private:
    void sendNext();
    void send(const std::optional<Progress::Answer> &answer);
    void Report_Finished(PendingFetch *fetch, const QByteArray &aid);
    void askPage(qint64 cursor);
    void Page_Finished(PendingFetch *fetch, qint64 cursor);

    Progress::Journal *m_journal;
    Credentials m_credentials;
    // One report on its way at a time, a pause that grows after each failure.
    QPointer<PendingFetch> m_report;
    bool m_askingNext = false;
    bool m_idle = true;
    bool m_reportsStopped = false;
    QTimer m_outboxTimer;
    int m_nextPauseMs;
    // Bringing her answers back: one page on its way at a time.
    QPointer<PendingFetch> m_page;
    bool m_bringing = false;
    int m_round = 0;
    int m_broughtAdded = 0;
    QTimer m_bringBackTimer;
};

} // namespace PublicFunc
