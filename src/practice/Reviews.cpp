// FrmTestMain: reviews of the sub-questions the student missed ("复习"). A due question comes back
// through the history tree's own way in: shown again, never drawn, so nothing is charged and the
// counts of questions left stay as they are.

#include "FrmTestMain.h"

#include "journal/Journal.h"
#include "journal/Review.h"
#include "ui/Controls.h"
#include "ui/Label.h"
#include "ui/Toolkit.h"

#include <QGroupBox> // Frame6
#include <QPushButton>

void FrmTestMain::buildReviews()
{
    // Beside the draw button, under the rules line: what is due today and the way to it.
    ui::moveTo(lblpara, 1200, 90);
    lblReview =
        ui::makeLabel(Frame6, "lblReview", QStringLiteral("今日复习 0 题"), 1200, 330, 2970, 180, true);
    lblReview->setFont(ui::songTi(9, true));
    ui::setTextColor(lblReview, QColor(0, 0, 160));
    CmdReview = ui::makeButton(Frame6, "CmdReview", QStringLiteral("复习"), 4230, 150, 855, 375);
    connect(CmdReview, &QPushButton::clicked, this, &FrmTestMain::CmdReview_Click);
    showReviews({});

    if (!m_journal)
        return;
    connect(m_journal, &Progress::Journal::reviewsReady, this, &FrmTestMain::showReviews);
    // An answer moves its review on at once; a clear, or another client's answers, too.
    const auto follow = [this] { m_journal->requestReviews(Progress::Review::dailyCap()); };
    connect(m_journal, &Progress::Journal::recorded, this, follow);
    connect(m_journal, &Progress::Journal::cleared, this, follow);
    connect(m_journal, &Progress::Journal::summaryReady, this, follow);
    m_journal->requestReviews(Progress::Review::dailyCap());
}

void FrmTestMain::showReviews(const Progress::ReviewPlan &plan)
{
    m_reviews = plan;
    m_reviewDay = plan.today.isValid() ? plan.today : QDate::currentDate();
    const int due = int(plan.due.size());
    lblReview->setCaption(QStringLiteral("今日复习 %1 题").arg(due));
    CmdReview->setEnabled(due > 0);
    // The key is named also while nothing is due, so that it is known once something is.
    const QString says = due > 0 ? QStringLiteral("复习今天到期的错题（快捷键：V）")
                                 : QStringLiteral("今天没有要复习的题（有题到期时，快捷键：V）");
    CmdReview->setToolTip(says);
    ui::describe(CmdReview, QString(), says);
}

void FrmTestMain::followReviewDay()
{
    // Past midnight the reviews due tomorrow are today's.
    if (m_journal && m_reviewDay.isValid() && QDate::currentDate() != m_reviewDay) {
        m_reviewDay = QDate::currentDate();
        m_journal->requestReviews(Progress::Review::dailyCap());
    }
}

void FrmTestMain::CmdReview_Click()
{
    if (m_reviews.due.isEmpty())
        return;
    const Progress::DueReview next = m_reviews.due.first();
    FrmProgress_ShowAgain(next.question, next.type, next.subQuestion);
}
