#pragma once

#include "journal/Answer.h"

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class WrongAnswersModel;

namespace Progress {
class Journal;
}
namespace ui {
class BarChart;
class Label;
} // namespace ui

// "学习记录": the student's progress from her journal of answers, beside the practice window and
// not in its way. Accuracy by type and level as a table and as a bar chart, the answers of each
// of the last 30 days and the run of days with practice, and the questions answered wrong, which
// Enter or a double-click shows again in the practice window. It follows the journal: a verdict
// given while it is open shows at once.
class FrmProgress : public QWidget {
    Q_OBJECT
public:
    FrmProgress(Progress::Journal *journal, QWidget *parent);

    ui::Label *lblStreak;
    ui::Label *lblTotals;
    // Shown while answers cannot be written to the journal, with why.
    ui::Label *lblJournalFailure;
    QTreeWidget *TblAccuracy;
    ui::BarChart *ChartAccuracy;
    ui::BarChart *ChartDays;
    QTreeView *LstWrong;
    // Reviews: today's within the daily cap, the next 14 days, the cap.
    QTabWidget *TabLists;
    ui::BarChart *ChartReviews;
    QTreeWidget *LstDue;
    QSpinBox *SpnDailyCap;
    QPushButton *CmdExport;
    QPushButton *CmdClear;
    QPushButton *CmdClose;

    // The journal's figures are on screen (they come from the journal's thread).
    bool loaded() const { return m_loaded; }
    const Progress::Summary &summary() const { return m_summary; }
    const Progress::ReviewPlan &reviews() const { return m_reviews; }

    // Places the window beside the practice window (whose frame is `beside`) in the available
    // part of its screen, at a size that fits there; `frame` is what the window's frame adds.
    void fitBeside(const QRect &beside, const QRect &available, const QMargins &frame = QMargins());
    // Where fitBeside puts the frame of a window that needs `least` and asks for `wanted`: beside
    // the practice window on the roomier side, else against the screen's edge on that side.
    static QRect frameBeside(const QRect &beside, const QRect &available, const QSize &least,
                             const QSize &wanted);

signals:
    // The student asked to see this question (of this type, 0 when not known) again, on the tab
    // of this sub-question.
    void showAgain(qint64 question, int type, int subQuestion);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ui::BarChart *buildAccuracyChart();
    ui::BarChart *buildDaysChart();
    void describeControls();

    void Journal_SummaryReady(const Progress::Summary &summary);
    void Journal_Recorded(const Progress::Answer &answer);
    void showJournalFailure();
    void Journal_Exported(const QString &file, bool ok);
    void Journal_Cleared(bool ok, const Progress::Summary &summary);
    void LstWrong_Activated(int row);
    void Journal_ReviewsReady(const Progress::ReviewPlan &plan);
    void LstDue_Activated(int row);
    void SpnDailyCap_Change(int cap);
    QWidget *buildReviews();
    void CmdExport_Click();
    void CmdClear_Click();

    // Puts the summary's figures in the table, the charts and the labels.
    void showFigures();
    // Widens the lists to show every column whole.
    void fitColumns();
    // Moves the window back into the screen it was fitted to, where it reaches past its edge.
    void keepInside();

    QPointer<Progress::Journal> m_journal;
    Progress::Summary m_summary;
    Progress::ReviewPlan m_reviews;
    bool m_loaded = false;
    // Where fitBeside placed it, and the frame the window system adds.
    QRect m_available;
    QMargins m_frame;
    WrongAnswersModel *m_wrong;
};
