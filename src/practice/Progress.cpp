// FrmTestMain: the journal of the student's answers and the progress window ("学习记录") that shows
// it; a question the student got wrong comes back through the history tree's own way in.

#include "FrmTestMain.h"

#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "progress/FrmProgress.h"
#include "service/AnswerOutbox.h"
#include "state/AppState.h"
#include "ui/Controls.h"
#include "ui/KeyedTree.h"
#include "ui/MsgBox.h"
#include "ui/TabStrip.h"
#include "ui/Toolkit.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidgetItem>

#include <algorithm>

using namespace PublicFunc;

void FrmTestMain::buildProgress()
{
    // On the question frame's information row, between the information line (never longer than
    // "Type: Grammar   Photo:Y   Audio:Y   Free:N ") and the provider, which grows to the right.
    CmdProgress =
        ui::makeButton(FrmMainFrame, "CmdProgress", QStringLiteral("学习记录"), 5100, 3880, 1275, 375);
    ui::describe(CmdProgress, QString(), QStringLiteral("打开学习记录：正确率、每天的答题数和答错的题"));
    connect(CmdProgress, &QPushButton::clicked, this, &FrmTestMain::CmdProgress_Click);

    // A journal for the signed-in account on this service, whatever the case its name was typed
    // in; one kept under the typed name, before the service named the account, comes along.
    // Nothing is kept for no one.
    if (!AppState.UserName.isEmpty()) {
        m_journal = AnswerOutbox::open(AppState.DomainUrl,
                                       Progress::JournalStore::accountOf(AppState.UserUid, AppState.UserName),
                                       AppState.UserName, this);
        connect(m_journal, &Progress::Journal::writeFailed, this, &FrmTestMain::Journal_WriteFailed);
        // Her answers that wait go to the service, and those of her other computers come back.
        AnswerOutbox::of(m_journal)->signedIn(AppState.credentials());
    }
    buildReviews();
}

FrmTestMain::~FrmTestMain()
{
    // Not deleted with the window: what it has not sent yet goes on to the service.
    AnswerOutbox::keepSending(m_journal);
    m_journal = nullptr;
}

void FrmTestMain::Journal_WriteFailed(const QString &line)
{
    // Once a run; the progress window says it for as long as it lasts.
    if (AppState.JournalFailureTold)
        return;
    AppState.JournalFailureTold = true;
    ui::MsgBox(line, ui::Icon::Critical);
}

void FrmTestMain::recordVerdict(QChar letter, bool right)
{
    const auto question = qint64(ReadNumber(m_shown.id));
    if (!m_journal || question <= 0)
        return;
    // A sub-question answered again while it stays on screen is a retry: it says nothing of
    // memory (the review of one answered wrong comes back only once it is shown anew).
    if (m_answeredShown != m_shownCount) {
        m_answeredShown = m_shownCount;
        m_answeredSubQuestions = 0;
    }
    const unsigned bit = 1u << qBound(0, m_subQuestion, 31);
    const bool retry = (m_answeredSubQuestions & bit) != 0;
    m_answeredSubQuestions |= bit;
    // Handed to the journal's thread: the verdict is on screen already and waits for nothing.
    const bool review =
        std::any_of(m_reviews.due.begin(), m_reviews.due.end(), [&](const Progress::DueReview &due) {
            return due.question == question && due.subQuestion == m_subQuestion;
        });
    Progress::Verdict verdict{QDateTime::currentDateTime(),
                              question,
                              m_shown.type,
                              m_shown.level,
                              m_subQuestion,
                              letter,
                              right,
                              ReadNumber(AppState.CurrentScore),
                              retry};
    verdict.review = review;
    // Kept, then sent to the service from the journal, for the teachers' reports.
    m_journal->record(verdict);
}

void FrmTestMain::CmdProgress_Click()
{
    if (!m_journal)
        return;
    if (!m_progress) {
        m_progress = new FrmProgress(m_journal, this);
        connect(m_progress, &FrmProgress::showAgain, this, &FrmTestMain::FrmProgress_ShowAgain);
        // Beside this window, not over it; the frame the window system adds is this window's.
        const QRect frame = frameGeometry();
        const QRect inside = geometry();
        const QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
        m_progress->fitBeside(frame, where ? where->availableGeometry() : frame,
                              QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                                       frame.right() - inside.right(), frame.bottom() - inside.bottom()));
    }
    m_progress->show();
    m_progress->raise();
    m_progress->activateWindow();
}

void FrmTestMain::FrmProgress_ShowAgain(qint64 question, int type, int subQuestion)
{
    // One question is fetched at a time, and the tree keeps pointing at the one on screen: a
    // question chosen meanwhile is shown once the fetch is over.
    if (m_questionBusy) {
        m_showAgainLater = std::tuple{question, type, subQuestion};
        return;
    }
    const QString id = QString::number(question);
    // A question missing from the tree (the service's history forgot it) gets its node first.
    if (!TreeView->node(QStringLiteral("key_") + id))
        SetNodeData(id, QString::number(type));
    QTreeWidgetItem *node = TreeView->node(QStringLiteral("key_") + id);
    if (!node)
        return;
    raise();
    activateWindow();
    TreeView->setCurrentItem(node);
    const QPointer<FrmTestMain> self(this);
    TreeView_NodeClick(node);
    // On the tab of the sub-question answered wrong, once the question is on screen.
    if (self && m_shown.id == id && FrmMainArea->isVisible() && subQuestion >= 1
        && subQuestion <= TabStripQ->count())
        TabStripQ->choose(subQuestion - 1);
}

void FrmTestMain::questionActionOver()
{
    if (m_deleteWhenIdle) {
        if (!m_questionBusy)
            deleteLater();
        return;
    }
    if (!m_showAgainLater || m_questionBusy || !isVisible())
        return;
    const auto [question, type, subQuestion] = *m_showAgainLater;
    m_showAgainLater.reset();
    FrmProgress_ShowAgain(question, type, subQuestion);
}
