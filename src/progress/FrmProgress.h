#pragma once

#include "progress/Answer.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QBarCategoryAxis;
class QBarSet;
class QChartView;
class QPushButton;
class QTreeView;
class QTreeWidget;
class QValueAxis;
class WrongAnswersModel;

namespace Progress {
class Journal;
}
namespace ui {
class Label;
}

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
    QTreeWidget *TblAccuracy;
    QChartView *ChartAccuracy;
    QChartView *ChartDays;
    QTreeView *LstWrong;
    QPushButton *CmdExport;
    QPushButton *CmdClear;
    QPushButton *CmdClose;

    // The journal's figures are on screen (they come from the journal's thread).
    bool loaded() const { return m_loaded; }
    const Progress::Summary &summary() const { return m_summary; }

signals:
    // The student asked to see this question (of this type, 0 when not known) again.
    void showAgain(qint64 question, int type);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QChartView *buildAccuracyChart();
    QChartView *buildDaysChart();
    void describeControls();

    void Journal_SummaryReady(const Progress::Summary &summary);
    void Journal_Recorded(const Progress::Answer &answer);
    void Journal_Exported(const QString &file, bool ok);
    void Journal_Cleared(bool ok, const Progress::Summary &summary);
    void LstWrong_Activated(int row);
    void CmdExport_Click();
    void CmdClear_Click();

    // Puts the summary's figures in the table, the charts and the labels.
    void showFigures();

    QPointer<Progress::Journal> m_journal;
    Progress::Summary m_summary;
    bool m_loaded = false;
    WrongAnswersModel *m_wrong;
    std::array<QBarSet *, 3> m_levelSets{}; // accuracy of each level, by type
    QBarSet *m_daySet = nullptr;
    QBarCategoryAxis *m_dayAxis = nullptr;
    QValueAxis *m_dayCounts = nullptr;
};
