#include "FrmProgress.h"

#include "progress/Journal.h"
#include "progress/WrongAnswersModel.h"
#include "ui/Label.h"
#include "ui/Modal.h"
#include "ui/MsgBox.h"
#include "ui/Toolkit.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

using namespace Progress;

namespace {

QString percent(const Accuracy &cell)
{
    return cell.answered == 0 ? QStringLiteral("—")
                              : QString::number(100.0 * cell.right / cell.answered, 'f', 0) + u'%';
}

QGroupBox *frame(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setFont(ui::songTi(9, true));
    return box;
}

// A list of rows with column headings. A flat tree rather than a table view: a table view shows a
// screen reader a nameless corner cell even with its row numbers hidden.
void makeFlatList(QTreeView *list)
{
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setSectionResizeMode(QHeaderView::Stretch);
    list->header()->setSectionsMovable(false);
}

void nameScrollBars(QAbstractScrollArea *area, const QString &what)
{
    ui::describe(area->verticalScrollBar(), what + QStringLiteral("垂直滚动条"));
    ui::describe(area->horizontalScrollBar(), what + QStringLiteral("水平滚动条"));
}

} // namespace

FrmProgress::FrmProgress(Journal *journal, QWidget *parent)
    : QWidget(parent, Qt::Window), m_journal(journal), m_wrong(new WrongAnswersModel(this))
{
    setObjectName(QStringLiteral("FrmProgress"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("学习记录"));
    setFont(ui::songTi(9));
    resize(900, 800);

    lblTotals = new ui::Label(QStringLiteral("正在读取学习记录…"), this);
    lblTotals->setObjectName(QStringLiteral("lblTotals"));
    lblStreak = new ui::Label(QString(), this);
    lblStreak->setObjectName(QStringLiteral("lblStreak"));
    lblStreak->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lblStreak, QColor(0, 128, 0));

    TblAccuracy = new QTreeWidget(this);
    TblAccuracy->setObjectName(QStringLiteral("TblAccuracy"));
    makeFlatList(TblAccuracy);
    TblAccuracy->setHeaderLabels({QStringLiteral("题型"), QStringLiteral("级别"), QStringLiteral("答题数"),
                                  QStringLiteral("答对"), QStringLiteral("正确率")});
    TblAccuracy->setMinimumWidth(330);
    ChartAccuracy = buildAccuracyChart();

    ChartDays = buildDaysChart();

    LstWrong = new QTreeView(this);
    LstWrong->setObjectName(QStringLiteral("LstWrong"));
    makeFlatList(LstWrong);
    LstWrong->setModel(m_wrong);
    LstWrong->installEventFilter(this);
    connect(LstWrong, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &index) { LstWrong_Activated(index.row()); });

    CmdExport = new QPushButton(QStringLiteral("导出"), this);
    CmdExport->setObjectName(QStringLiteral("CmdExport"));
    CmdClear = new QPushButton(QStringLiteral("清除记录"), this);
    CmdClear->setObjectName(QStringLiteral("CmdClear"));
    CmdClose = new QPushButton(QStringLiteral("关闭"), this);
    CmdClose->setObjectName(QStringLiteral("CmdClose"));
    for (QPushButton *button : {CmdExport, CmdClear, CmdClose})
        button->setAutoDefault(false);
    connect(CmdExport, &QPushButton::clicked, this, &FrmProgress::CmdExport_Click);
    connect(CmdClear, &QPushButton::clicked, this, &FrmProgress::CmdClear_Click);
    connect(CmdClose, &QPushButton::clicked, this, &QWidget::close);

    auto *heading = new QHBoxLayout;
    heading->addWidget(lblTotals, 1);
    heading->addWidget(lblStreak);
    QGroupBox *accuracy = frame(QStringLiteral("按题型和级别的正确率（首次作答）"), this);
    auto *accuracyRow = new QHBoxLayout(accuracy);
    accuracyRow->addWidget(TblAccuracy);
    accuracyRow->addWidget(ChartAccuracy, 1);
    QGroupBox *days = frame(QStringLiteral("最近30天每天的答题数"), this);
    (new QVBoxLayout(days))->addWidget(ChartDays);
    QGroupBox *wrong = frame(QStringLiteral("答错的题（回车或双击再次显示）"), this);
    (new QVBoxLayout(wrong))->addWidget(LstWrong);
    for (QGroupBox *box : {accuracy, days, wrong}) {
        for (QWidget *inside : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            inside->setFont(ui::songTi(9));
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CmdExport);
    buttons->addWidget(CmdClear);
    buttons->addWidget(CmdClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(accuracy, 6);
    layout->addWidget(days, 4);
    layout->addWidget(wrong, 4);
    layout->addLayout(buttons);

    describeControls();
    ui::centerOnScreen(this);

    if (m_journal) {
        connect(m_journal, &Journal::summaryReady, this, &FrmProgress::Journal_SummaryReady);
        connect(m_journal, &Journal::recorded, this, &FrmProgress::Journal_Recorded);
        connect(m_journal, &Journal::exported, this, &FrmProgress::Journal_Exported);
        connect(m_journal, &Journal::cleared, this, &FrmProgress::Journal_Cleared);
        m_journal->requestSummary();
    }
}

QChartView *FrmProgress::buildAccuracyChart()
{
    auto *series = new QBarSeries;
    for (int level = 1; level <= 3; ++level) {
        m_levelSets[level - 1] = new QBarSet(levelName(level));
        m_levelSets[level - 1]->append({0, 0, 0});
        series->append(m_levelSets[level - 1]);
    }
    auto *chart = new QChart;
    chart->addSeries(series);
    auto *types = new QBarCategoryAxis;
    types->append({typeName(1), typeName(2), typeName(3)});
    chart->addAxis(types, Qt::AlignBottom);
    series->attachAxis(types);
    auto *rate = new QValueAxis;
    rate->setRange(0, 100);
    rate->setLabelFormat(QStringLiteral("%d%%"));
    rate->setTickCount(6);
    chart->addAxis(rate, Qt::AlignLeft);
    series->attachAxis(rate);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));

    auto *view = new QChartView(chart, this);
    view->setObjectName(QStringLiteral("ChartAccuracy"));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(200);
    return view;
}

QChartView *FrmProgress::buildDaysChart()
{
    auto *series = new QBarSeries;
    m_daySet = new QBarSet(QStringLiteral("答题数"));
    m_daySet->append(QList<qreal>(Summary::Days, 0));
    series->append(m_daySet);
    auto *chart = new QChart;
    chart->addSeries(series);
    m_dayAxis = new QBarCategoryAxis;
    m_dayAxis->setLabelsAngle(-90);
    chart->addAxis(m_dayAxis, Qt::AlignBottom);
    series->attachAxis(m_dayAxis);
    m_dayCounts = new QValueAxis;
    m_dayCounts->setLabelFormat(QStringLiteral("%d"));
    m_dayCounts->setRange(0, 5);
    chart->addAxis(m_dayCounts, Qt::AlignLeft);
    series->attachAxis(m_dayCounts);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));

    auto *view = new QChartView(chart, this);
    view->setObjectName(QStringLiteral("ChartDays"));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(180);
    return view;
}

void FrmProgress::describeControls()
{
    ui::describe(TblAccuracy, QStringLiteral("正确率表"),
                 QStringLiteral("每种题型和级别的答题数、答对数和正确率，只算每道小题的第一次作答"));
    ui::describe(ChartAccuracy, QStringLiteral("正确率图表"), QStringLiteral("与正确率表的数字相同"));
    ui::describe(ChartDays, QStringLiteral("每日答题数图表"),
                 QStringLiteral("最近30天每天的答题数，重做的也算"));
    ui::describe(LstWrong, QStringLiteral("答错的题"),
                 QStringLiteral("按回车键或双击，在练习窗口再次显示这道题"));
    ui::describe(lblStreak, QString(), QStringLiteral("连续练习天数"));
    ui::describe(lblTotals, QString(), QStringLiteral("答题总数"));
    ui::describe(CmdExport, QString(), QStringLiteral("把学习记录保存为 CSV 文件"));
    ui::describe(CmdClear, QString(), QStringLiteral("删除全部学习记录"));
    nameScrollBars(TblAccuracy, QStringLiteral("正确率表"));
    nameScrollBars(LstWrong, QStringLiteral("答错的题"));
    nameScrollBars(ChartAccuracy, QStringLiteral("正确率图表"));
    nameScrollBars(ChartDays, QStringLiteral("每日答题数图表"));
}

void FrmProgress::Journal_SummaryReady(const Summary &summary)
{
    m_summary = summary;
    m_wrong->setAnswers(summary.wrong);
    m_loaded = true;
    showFigures();
}

void FrmProgress::Journal_Recorded(const Answer &answer)
{
    // Until the journal's figures are here, they include this answer already.
    if (!m_loaded)
        return;
    m_summary.add(answer);
    if (answer.first && !answer.right)
        m_wrong->prepend(answer);
    showFigures();
}

void FrmProgress::showFigures()
{
    const Summary &s = m_summary;
    const Accuracy total = s.total();
    lblTotals->setText(s.answers == 0 ? QStringLiteral("还没有答题记录")
                                      : QStringLiteral("共作答 %1 次，其中首次作答 %2 题，答对 %3 题（%4）")
                                            .arg(s.answers)
                                            .arg(total.answered)
                                            .arg(total.right)
                                            .arg(percent(total)));
    lblStreak->setText(QStringLiteral("连续练习 %1 天").arg(s.streak()));

    // Every type and level, and a level not known only where there are answers of it.
    QList<std::tuple<QString, QString, Accuracy>> rows;
    for (int type = 1; type <= 3; ++type) {
        for (int level : {1, 2, 3, 0}) {
            const Accuracy &cell = s.accuracy[type][level];
            if (level != 0 || cell.answered > 0)
                rows.append(std::make_tuple(typeName(type), levelName(level), cell));
        }
    }
    Accuracy unknownType;
    for (const Accuracy &cell : s.accuracy[0]) {
        unknownType.answered += cell.answered;
        unknownType.right += cell.right;
    }
    if (unknownType.answered > 0)
        rows.append(std::make_tuple(typeName(0), QStringLiteral("—"), unknownType));
    rows.append(std::make_tuple(QStringLiteral("合计"), QStringLiteral("—"), total));
    while (TblAccuracy->topLevelItemCount() > rows.size())
        delete TblAccuracy->takeTopLevelItem(TblAccuracy->topLevelItemCount() - 1);
    const int rowHeight = fontMetrics().height() + 6;
    while (TblAccuracy->topLevelItemCount() < rows.size()) {
        auto *item = new QTreeWidgetItem(TblAccuracy);
        item->setSizeHint(0, QSize(0, rowHeight));
        for (int column = 2; column < 5; ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Every row in sight, without scrolling.
    TblAccuracy->setMinimumHeight(TblAccuracy->header()->sizeHint().height() + int(rows.size()) * rowHeight
                                  + 2 * TblAccuracy->frameWidth());
    for (int row = 0; row < rows.size(); ++row) {
        const auto &[type, level, cell] = rows[row];
        const QString texts[] = {type, level, QString::number(cell.answered), QString::number(cell.right),
                                 percent(cell)};
        for (int column = 0; column < 5; ++column)
            TblAccuracy->topLevelItem(row)->setText(column, texts[column]);
    }

    for (int level = 1; level <= 3; ++level) {
        for (int type = 1; type <= 3; ++type) {
            const Accuracy &cell = s.accuracy[type][level];
            m_levelSets[level - 1]->replace(type - 1,
                                            cell.answered == 0 ? 0 : 100.0 * cell.right / cell.answered);
        }
    }

    QStringList dates;
    int most = 0;
    for (int i = 0; i < Summary::Days; ++i) {
        dates << s.today.addDays(i - Summary::Days + 1).toString(QStringLiteral("M/d"));
        m_daySet->replace(i, s.perDay[i]);
        most = std::max(most, s.perDay[i]);
    }
    if (m_dayAxis->categories() != dates)
        m_dayAxis->setCategories(dates);
    // Whole numbers on the axis: a top that five steps divide.
    const int top = std::max(5, (most + 4) / 5 * 5);
    m_dayCounts->setRange(0, top);
    m_dayCounts->setTickCount(6);
}

void FrmProgress::Journal_Exported(const QString &file, bool ok)
{
    if (ok)
        ui::MsgBox(QStringLiteral("学习记录已导出到：\n") + QDir::toNativeSeparators(file),
                   ui::Icon::Information);
    else
        ui::MsgBox(QStringLiteral("导出失败，无法写入：\n") + QDir::toNativeSeparators(file),
                   ui::Icon::Critical);
}

void FrmProgress::Journal_Cleared(bool ok, const Summary &summary)
{
    Journal_SummaryReady(summary);
    if (!ok)
        ui::MsgBox(QStringLiteral("清除记录失败，学习记录没有变化。"), ui::Icon::Critical);
}

void FrmProgress::LstWrong_Activated(int row)
{
    if (row >= 0 && row < m_wrong->rowCount())
        emit showAgain(m_wrong->answerAt(row).question, m_wrong->answerAt(row).type);
}

void FrmProgress::CmdExport_Click()
{
    if (!m_journal)
        return;
    const QPointer<FrmProgress> self(this);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QDir(folder).exists())
        folder = QDir::homePath();
    auto *dialog = new QFileDialog(this, QStringLiteral("导出学习记录"),
                                   folder + QStringLiteral("/学习记录-")
                                       + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                                       + QStringLiteral(".csv"),
                                   QStringLiteral("CSV 文件 (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    const QPointer<QFileDialog> guarded(dialog);
    ui::ShowModal(dialog);
    if (!self || !guarded)
        return;
    const QStringList chosen =
        guarded->result() == QDialog::Accepted ? guarded->selectedFiles() : QStringList();
    delete guarded.data();
    if (!chosen.isEmpty() && m_journal)
        m_journal->exportCsv(chosen.first());
}

void FrmProgress::CmdClear_Click()
{
    const QPointer<FrmProgress> self(this);
    if (ui::MsgBox(QStringLiteral("确定要清除全部学习记录吗？清除后不能恢复。"), ui::Icon::None,
                   ui::Buttons::YesNo)
            != ui::Answer::Yes
        || !self || !m_journal)
        return;
    m_journal->clear();
}

bool FrmProgress::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == LstWrong && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A held key would show the same question again and again.
            if (!key->isAutoRepeat() && LstWrong->currentIndex().isValid())
                LstWrong_Activated(LstWrong->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
