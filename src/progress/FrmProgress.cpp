/*
 * Draws the window of a student's practice figures: accuracy by type and level, answers per day,
 * wrong answers and the reviews due. The constructor builds the controls, fills them with empty
 * figures, connects the journal's signals and only then asks for a summary. Requests go to the
 * journal and its replies come back as signals, whose slots store a summary or a review plan and
 * redraw from that copy. A row chosen in either list leaves as showAgain, which the practice
 * window answers by showing the question. Placing is a job of its own: fitBeside sizes and places
 * the window, and keepInside holds it on the screen later.
 */
#include "FrmProgress.h"

#include "journal/Journal.h"
#include "journal/Review.h"
#include "progress/WrongAnswersModel.h"
#include "ui/BarChart.h"
#include "ui/Label.h"
#include "ui/Modal.h"
#include "ui/MsgBox.h"
#include "ui/Toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

using namespace Progress;

namespace {

// A share as a whole percentage, so 7 right of 9 gives "78%". With nothing answered there is no
// share to divide out, and a dash tells that apart from a true 0%.
QString percent(const Accuracy &cell)
{
    return cell.answered == 0 ? QStringLiteral("—")
                              : QString::number(100.0 * cell.right / cell.answered, 'f', 0) + u'%';
}

// A titled group box in the heading font. Child widgets inherit that font, so the constructor sets
// the plain one on them again once they are inside.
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
    // Holds only while the rows are equally tall; the accuracy table also counts on it when
    // showFigures computes its height from the number of rows.
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each column as wide as its heading and its widest text.
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Left on, the last column would swell to fill spare width instead of keeping to its contents.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
}

void nameScrollBars(QAbstractScrollArea *area, const QString &what)
{
    ui::describe(area->verticalScrollBar(), what + QStringLiteral("垂直滚动条"));
    ui::describe(area->horizontalScrollBar(), what + QStringLiteral("水平滚动条"));
}

} // namespace

// The order matters: describeControls and showFigures touch the controls of both columns and of
// the review page, so these must exist first, and the journal is connected last, when its replies
// have somewhere to go.
FrmProgress::FrmProgress(Journal *journal, QWidget *parent)
    : QWidget(parent, Qt::Window), m_journal(journal), m_wrong(new WrongAnswersModel(this))
{
    setObjectName(QStringLiteral("FrmProgress"));
    // Closing the window destroys it. Methods that wait for a dialog therefore hold a QPointer to
    // the window and look at it before they touch a member.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("学习记录"));
    setFont(ui::songTi(9));

    lblTotals = new ui::Label(QStringLiteral("正在读取学习记录…"), this);
    lblTotals->setObjectName(QStringLiteral("lblTotals"));
    lblStreak = new ui::Label(QString(), this);
    lblStreak->setObjectName(QStringLiteral("lblStreak"));
    lblStreak->setFont(ui::songTi(10.5, true));
    ui::setTextColor(lblStreak, QColor(0, 128, 0));
    lblJournalFailure = new ui::Label(QString(), this);
    lblJournalFailure->setObjectName(QStringLiteral("lblJournalFailure"));
    lblJournalFailure->setWordWrap(true);
    ui::setTextColor(lblJournalFailure, QColor(255, 0, 0));
    lblJournalFailure->hide();

    TblAccuracy = new QTreeWidget(this);
    TblAccuracy->setObjectName(QStringLiteral("TblAccuracy"));
    makeFlatList(TblAccuracy);
    TblAccuracy->setHeaderLabels({QStringLiteral("题型"), QStringLiteral("级别"), QStringLiteral("答题数"),
                                  QStringLiteral("答对"), QStringLiteral("正确率")});
    // Its height is its rows'; the chart under it takes the rest.
    TblAccuracy->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ChartAccuracy = buildAccuracyChart();

    ChartDays = buildDaysChart();

    LstWrong = new QTreeView(this);
    LstWrong->setObjectName(QStringLiteral("LstWrong"));
    makeFlatList(LstWrong);
    LstWrong->setModel(m_wrong);
    // Double clicks come through the signal below, but Return and Enter are caught in eventFilter;
    // both end in LstWrong_Activated.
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

    // Two columns, so that it fits a screen of 1280 x 720: accuracy on the left, its table over
    // its chart; the days and the wrong answers on the right.
    auto *heading = new QHBoxLayout;
    heading->addWidget(lblTotals, 1);
    heading->addWidget(lblStreak);
    QGroupBox *accuracy = frame(QStringLiteral("按题型和级别的正确率（首次作答）"), this);
    auto *accuracyColumn = new QVBoxLayout(accuracy);
    accuracyColumn->addWidget(TblAccuracy);
    accuracyColumn->addWidget(ChartAccuracy, 1);
    QGroupBox *days = frame(QStringLiteral("最近30天每天的答题数"), this);
    (new QVBoxLayout(days))->addWidget(ChartDays);
    // The wrong answers and the reviews share a place: side by side they would not fit 1280 x 720.
    TabLists = new QTabWidget(this);
    TabLists->setObjectName(QStringLiteral("TabLists"));
    TabLists->addTab(LstWrong, QStringLiteral("答错的题（回车或双击再次显示）"));
    TabLists->addTab(buildReviews(), QStringLiteral("错题复习"));
    // Adding the controls to the boxes' layouts has made them children of the boxes, so this must
    // come after that; before it, findChildren would not find them and they would keep the heading
    // font.
    for (QGroupBox *box : {accuracy, days}) {
        for (QWidget *inside : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            inside->setFont(ui::songTi(9));
    }
    auto *right = new QVBoxLayout;
    right->addWidget(days, 1);
    right->addWidget(TabLists, 1);
    auto *columns = new QHBoxLayout;
    columns->addWidget(accuracy);
    columns->addLayout(right, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CmdExport);
    buttons->addWidget(CmdClear);
    buttons->addWidget(CmdClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(lblJournalFailure);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);

    describeControls();
    // Empty figures until the journal's come: every control has its labels and the room they
    // take from the start, so that the window's size is known before it is placed.
    m_summary.today = QDate::currentDate();
    showFigures();
    // showFigures has just written that there are no answers, and a streak, from the empty
    // summary. Neither is known until the journal has replied, so both lines are put back to a
    // waiting state.
    lblTotals->setText(QStringLiteral("正在读取学习记录…"));
    lblStreak->clear();

    if (m_journal) {
        connect(m_journal, &Journal::summaryReady, this, &FrmProgress::Journal_SummaryReady);
        connect(m_journal, &Journal::recorded, this, &FrmProgress::Journal_Recorded);
        connect(m_journal, &Journal::exported, this, &FrmProgress::Journal_Exported);
        connect(m_journal, &Journal::cleared, this, &FrmProgress::Journal_Cleared);
        connect(m_journal, &Journal::reviewsReady, this, &FrmProgress::Journal_ReviewsReady);
        connect(m_journal, &Journal::writeFailed, this, &FrmProgress::showJournalFailure);
        connect(m_journal, &Journal::writtenAgain, this, &FrmProgress::showJournalFailure);
        // The two connections above tell only of changes from now on. A failure that began before
        // this window was opened has to be read from the journal once.
        showJournalFailure();
        // A verdict or a clear moves the reviews on; so does another client's answer (the summary
        // follows the file).
        const auto followReviews = [this] { m_journal->requestReviews(Review::dailyCap()); };
        connect(m_journal, &Journal::recorded, this, followReviews);
        // Needed besides summaryReady: Journal_Cleared calls Journal_SummaryReady as a plain
        // method, which emits no signal and so would not ask for new reviews.
        connect(m_journal, &Journal::cleared, this, followReviews);
        connect(m_journal, &Journal::summaryReady, this, followReviews);
        // Also brings the first review plan: the reply arrives as summaryReady, and followReviews
        // then asks for the reviews.
        m_journal->requestSummary();
    }
}

// Types are the categories and levels the series. showFigures relies on this order: level 1 to 3
// is written to series 0 to 2, each with its values for types 1 to 3.
ui::BarChart *FrmProgress::buildAccuracyChart()
{
    auto *chart = new ui::BarChart(this);
    chart->setObjectName(QStringLiteral("ChartAccuracy"));
    chart->setCategories({typeName(1), typeName(2), typeName(3)});
    // By level, as the rules dialog orders them.
    chart->setSeries({{levelName(1), QColor(0x20, 0x9f, 0xdf)},
                      {levelName(2), QColor(0x99, 0xca, 0x53)},
                      {levelName(3), QColor(0xf6, 0xa6, 0x25)}});
    chart->setFixedTop(100);
    chart->setValueSuffix(QStringLiteral("%"));
    return chart;
}

// Builds the page for the second tab. The chart gets no categories here, because its days depend
// on the plan's today and come with Journal_ReviewsReady.
QWidget *FrmProgress::buildReviews()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("PageReviews"));
    ChartReviews = new ui::BarChart(page);
    ChartReviews->setObjectName(QStringLiteral("ChartReviews"));
    ChartReviews->setSeries({{QStringLiteral("到期题数"), QColor(0xf6, 0xa6, 0x25)}});
    LstDue = new QTreeWidget(page);
    LstDue->setObjectName(QStringLiteral("LstDue"));
    makeFlatList(LstDue);
    LstDue->setHeaderLabels(
        {QStringLiteral("今日复习"), QStringLiteral("题型"), QStringLiteral("小题"), QStringLiteral("到期")});
    LstDue->installEventFilter(this);
    connect(LstDue, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { LstDue_Activated(LstDue->indexOfTopLevelItem(item)); });
    SpnDailyCap = new QSpinBox(page);
    SpnDailyCap->setObjectName(QStringLiteral("SpnDailyCap"));
    // Set before the value: a spin box starts with a range of 0 to 99, which would cut a stored
    // cap of 120 down to 99.
    SpnDailyCap->setRange(1, 500);
    // Set before valueChanged is connected, so that showing the stored cap does not store it again
    // and ask for reviews.
    SpnDailyCap->setValue(Review::dailyCap());
    connect(SpnDailyCap, &QSpinBox::valueChanged, this, &FrmProgress::SpnDailyCap_Change);
    auto *capLabel = new ui::Label(QStringLiteral("每天最多复习"), page);
    capLabel->setObjectName(QStringLiteral("lblDailyCap"));
    capLabel->setBuddy(SpnDailyCap);

    auto *cap = new QHBoxLayout;
    cap->addWidget(capLabel);
    cap->addWidget(SpnDailyCap);
    cap->addStretch(1);
    auto *list = new QVBoxLayout;
    list->addWidget(LstDue, 1);
    list->addLayout(cap);
    auto *row = new QHBoxLayout(page);
    row->addWidget(ChartReviews, 1);
    row->addLayout(list);
    return page;
}

// Leaves the categories out: they are the dates up to today, which showFigures sets again when the
// day has changed.
ui::BarChart *FrmProgress::buildDaysChart()
{
    auto *chart = new ui::BarChart(this);
    chart->setObjectName(QStringLiteral("ChartDays"));
    chart->setSeries({{QStringLiteral("答题数"), QColor(0x20, 0x9f, 0xdf)}});
    return chart;
}

// Gives the controls their names and descriptions. Those with a text of their own pass an empty
// name and only a description; tables, charts and lists have no such text and are named here.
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
    ui::describe(lblJournalFailure, QString(), QStringLiteral("学习记录无法保存时说明原因"));
    ui::describe(CmdExport, QString(), QStringLiteral("把学习记录保存为 CSV 文件"));
    ui::describe(CmdClear, QString(), QStringLiteral("删除全部学习记录"));
    nameScrollBars(TblAccuracy, QStringLiteral("正确率表"));
    nameScrollBars(LstWrong, QStringLiteral("答错的题"));
    ui::describe(TabLists, QStringLiteral("答错的题和错题复习"));
    ui::describe(ChartReviews, QStringLiteral("复习日程图表"),
                 QStringLiteral("今天和以后13天每天到期的复习题数"));
    ui::describe(LstDue, QStringLiteral("今日复习"),
                 QStringLiteral("今天要复习的题，按回车键或双击再次显示"));
    ui::describe(SpnDailyCap, QStringLiteral("每天最多复习的题数"));
    nameScrollBars(LstDue, QStringLiteral("今日复习"));
}

// Keeps the plan as well as drawing it: row n of LstDue is entry n of m_reviews.due, and
// LstDue_Activated looks it up by that number. The list must therefore stay in the plan's order,
// without sorting.
void FrmProgress::Journal_ReviewsReady(const ReviewPlan &plan)
{
    m_reviews = plan;
    QStringList days;
    QList<double> counts;
    // Entry 0 is today and the rest count forward from it: with a today of 30 May, i = 2 is
    // labelled "6/1".
    for (int i = 0; i < ReviewPlan::Ahead; ++i) {
        days << (i == 0 ? QStringLiteral("今天") : plan.today.addDays(i).toString(QStringLiteral("M/d")));
        counts << plan.ahead.at(i);
    }
    // The labels change only when the day does, while the counts change with every plan.
    if (ChartReviews->categories() != days)
        ChartReviews->setCategories(days);
    ChartReviews->setValues(0, counts);

    LstDue->clear();
    for (const DueReview &due : plan.due) {
        auto *item = new QTreeWidgetItem(LstDue);
        item->setText(0, QString::number(due.question));
        item->setText(1, typeName(due.type));
        item->setText(2, QStringLiteral("第%1题").arg(due.subQuestion));
        // A question to be repeated after a wrong answer is marked as such whatever its date.
        // Otherwise today's are marked as today's, and one with another due date shows that date.
        item->setText(3, due.again               ? QStringLiteral("今天（答错重练）")
                         : due.due == plan.today ? QStringLiteral("今天")
                                                 : due.due.toString(QStringLiteral("M/d")));
    }
    // Clearing the list left no current row, and eventFilter acts on Enter only when there is one.
    // As a result each new plan puts the selection back on the first row.
    if (LstDue->topLevelItemCount() > 0)
        LstDue->setCurrentItem(LstDue->topLevelItem(0));
    fitColumns();
}

// The range check also takes in the -1 that indexOfTopLevelItem gives for an item that is not a
// row of the list.
void FrmProgress::LstDue_Activated(int row)
{
    if (row >= 0 && row < m_reviews.due.size())
        emit showAgain(m_reviews.due.at(row).question, m_reviews.due.at(row).type,
                       m_reviews.due.at(row).subQuestion);
}

// Stores the cap first, since the request reads it back from Review. The shortened or lengthened
// list arrives through Journal_ReviewsReady. Typing 120 into an emptied box passes through 1, 12
// and 120, and each of them is stored and asked for.
void FrmProgress::SpnDailyCap_Change(int cap)
{
    Review::setDailyCap(cap);
    if (m_journal)
        m_journal->requestReviews(Review::dailyCap());
}

// Replaces the figures outright, dropping whatever was added to them since the last summary. It
// also sets m_loaded, from which point Journal_Recorded adds single answers itself.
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
    // Added to the copy held here, so the figures move at once without waiting for another
    // summary.
    m_summary.add(answer);
    // Only a wrong first attempt enters the list; a later wrong answer to the same sub-question
    // changes the figures but adds no row.
    if (answer.first && !answer.right)
        m_wrong->prepend(answer);
    showFigures();
}

// Serves both writeFailed and writtenAgain by asking the journal for its present state rather than
// using the signal's text. An empty line means no failure, and the label gives its space back.
void FrmProgress::showJournalFailure()
{
    const QString line = m_journal ? m_journal->failure() : QString();
    lblJournalFailure->setText(line);
    lblJournalFailure->setVisible(!line.isEmpty());
}

// Redraws totals, table and charts from m_summary alone, so it can be called after any change to
// it, and also before the journal has replied.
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
    // Index 0 stands for a type or level that is not known. With no answers the table has 3 x 3
    // rows and the total, 10 in all; one answer of type 2 without a level makes it 11.
    for (int type = 1; type <= 3; ++type) {
        for (int level : {1, 2, 3, 0}) {
            const Accuracy &cell = s.accuracy[type][level];
            if (level != 0 || cell.answered > 0)
                rows.append(std::make_tuple(typeName(type), levelName(level), cell));
        }
    }
    // Answers without a type are summed over their levels into a single row, which appears only
    // when there are some. The chart has no place for them, though the total counts them.
    Accuracy unknownType;
    for (const Accuracy &cell : s.accuracy[0]) {
        unknownType.answered += cell.answered;
        unknownType.right += cell.right;
    }
    if (unknownType.answered > 0)
        rows.append(std::make_tuple(typeName(0), QStringLiteral("—"), unknownType));
    rows.append(std::make_tuple(QStringLiteral("合计"), QStringLiteral("—"), total));
    // Rows are reused, with only the surplus dropped or the shortage added at the end. Clearing
    // the table instead would lose the student's current row after every answer.
    while (TblAccuracy->topLevelItemCount() > rows.size())
        delete TblAccuracy->takeTopLevelItem(TblAccuracy->topLevelItemCount() - 1);
    // One value for both the rows' size hints and the table's fixed height; if they differed, the
    // last rows would be cut off or leave a gap. A font 12 pixels high gives 18 a row, so 180 for
    // ten rows, plus heading and frame.
    const int rowHeight = fontMetrics().height() + 6;
    while (TblAccuracy->topLevelItemCount() < rows.size()) {
        auto *item = new QTreeWidgetItem(TblAccuracy);
        // Every cell of the row as tall, so that the rows are as tall as the table counts them.
        for (int column = 0; column < 5; ++column)
            item->setSizeHint(column, QSize(0, rowHeight));
        for (int column = 2; column < 5; ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Every row in sight, without scrolling.
    TblAccuracy->setFixedHeight(TblAccuracy->header()->sizeHint().height() + int(rows.size()) * rowHeight
                                + 2 * TblAccuracy->frameWidth());
    for (int row = 0; row < rows.size(); ++row) {
        const auto &[type, level, cell] = rows[row];
        const QString texts[] = {type, level, QString::number(cell.answered), QString::number(cell.right),
                                 percent(cell)};
        for (int column = 0; column < 5; ++column)
            TblAccuracy->topLevelItem(row)->setText(column, texts[column]);
    }
    fitColumns();

    for (int level = 1; level <= 3; ++level) {
        QList<double> rates;
        for (int type = 1; type <= 3; ++type) {
            const Accuracy &cell = s.accuracy[type][level];
            // Nothing answered is drawn as 0, where the table has a dash. The rate is not rounded
            // here: 2 of 3 is 66.67 in the chart and "67%" in the table.
            rates << (cell.answered == 0 ? 0 : 100.0 * cell.right / cell.answered);
        }
        ChartAccuracy->setValues(level - 1, rates);
    }

    QStringList dates;
    QList<double> counts;
    // Oldest day first and today last: the final i adds 0 days, and i = 0 goes back Days - 1,
    // which would be 29 if Days were 30. perDay has to run in the same order.
    for (int i = 0; i < Summary::Days; ++i) {
        dates << s.today.addDays(i - Summary::Days + 1).toString(QStringLiteral("M/d"));
        counts << s.perDay[i];
    }
    if (ChartDays->categories() != dates)
        ChartDays->setCategories(dates);
    ChartDays->setValues(0, counts);
}

// Sets least sizes, not actual ones. They pass through the layouts into the window's
// minimumSizeHint, from which fitBeside takes the smallest size it may choose, so call this after
// any change to the rows or their texts.
void FrmProgress::fitColumns()
{
    // Each column as wide as its heading and its widest text, so that no text is cut short.
    const auto wholeWidth = [](QTreeView *list, int scrollBar) {
        int width = 2 * list->frameWidth() + scrollBar;
        // The cast is there for access: QTreeView makes sizeHintForColumn protected, while its
        // base class has it public. The call is virtual, so the tree's own version still runs.
        for (int column = 0; column < list->header()->count(); ++column)
            width += std::max(list->header()->sectionSizeHint(column),
                              static_cast<QAbstractItemView *>(list)->sizeHintForColumn(column))
                     + 4;
        return width;
    };
    // No room for a vertical scroll bar, because showFigures makes the table tall enough for all
    // its rows.
    TblAccuracy->setMinimumWidth(wholeWidth(TblAccuracy, 0));
    // The wrong answers may be many: room for the scroll bar, and a few rows at least.
    LstWrong->setMinimumWidth(
        wholeWidth(LstWrong, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, LstWrong)));
    LstWrong->setMinimumHeight(LstWrong->header()->sizeHint().height() + 4 * (fontMetrics().height() + 6)
                               + 2 * LstWrong->frameWidth());
    LstDue->setMinimumWidth(
        wholeWidth(LstDue, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, LstDue)));
    LstDue->setMinimumHeight(LstDue->header()->sizeHint().height() + 3 * (fontMetrics().height() + 6)
                             + 2 * LstDue->frameWidth());
}

// Chooses the window's rectangle, frame included, in screen coordinates. On a screen 1280 wide
// with the practice window over x 0 to 799, the room on the right is 480. A least width of 400 and
// a wanted 1000 give 480 at x = 800; a least width of 600 does not fit, so the window goes to x =
// 680 and covers 120 pixels of the other.
QRect FrmProgress::frameBeside(const QRect &beside, const QRect &available, const QSize &least,
                               const QSize &wanted)
{
    // The least size is applied last and so wins over the screen: on a very small screen the
    // window may be larger than the space available, but its contents are not squeezed.
    QSize size = wanted.boundedTo(available.size()).expandedTo(least);
    // QRect::right() is the last pixel inside, not the edge after it. The difference of two such
    // values is the exact room, while the positions computed below need + 1.
    const int rightRoom = available.right() - beside.right();
    const int leftRoom = beside.left() - available.left();
    int x = 0;
    if (std::max(rightRoom, leftRoom) >= least.width()) {
        // Beside it on the roomier side, narrower than it asks if need be.
        size.setWidth(std::min(size.width(), std::max(rightRoom, leftRoom)));
        x = rightRoom >= leftRoom ? beside.right() + 1 : beside.left() - size.width();
    } else {
        // No room beside it: against the screen's edge on the roomier side, as narrow as it may
        // be, so that as much of the practice window as can be stays in sight.
        size.setWidth(std::max(least.width(), std::max(rightRoom, leftRoom)));
        x = rightRoom >= leftRoom ? available.right() + 1 - size.width() : available.left();
    }
    // Level with the other window, moved up as far as its bottom needs. The outer max comes last
    // so that a window too tall for the screen loses its bottom and not its title bar.
    const int y = std::max(available.top(), std::min(beside.top(), available.bottom() + 1 - size.height()));
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    return {QPoint(x, y), size};
}

// Works in sizes with the frame, because that is what must fit the screen. Before the first show
// the window system has not given this window a frame, so the caller passes the margins of its
// own.
void FrmProgress::fitBeside(const QRect &beside, const QRect &available, const QMargins &frame)
{
    // Set before the resize below, since keepInside reads both members and resizeEvent may call it
    // from within that resize.
    m_available = available;
    // A window on screen knows its own frame.
    m_frame = isVisible() ? QMargins(geometry().left() - frameGeometry().left(),
                                     geometry().top() - frameGeometry().top(),
                                     frameGeometry().right() - geometry().right(),
                                     frameGeometry().bottom() - geometry().bottom())
                          : frame;
    // Figures that came a moment ago may have grown what a control needs: each layout takes it
    // in, from the innermost out, before the least size is read.
    for (int depth = 0; depth < 4; ++depth)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // findChildren lists a layout ahead of those nested in it, so walking the list backwards
    // reaches the inner ones first. An outer layout activated too early would add up old sizes.
    const QList<QLayout *> layouts = findChildren<QLayout *>();
    for (auto inner = layouts.crbegin(); inner != layouts.crend(); ++inner)
        (*inner)->activate();
    layout()->activate();
    const QSize margins(m_frame.left() + m_frame.right(), m_frame.top() + m_frame.bottom());
    const QSize least = minimumSizeHint().expandedTo(minimumSize()) + margins;
    // 1000 x 640 is the size without the frame. With margins of 8, 31, 8 and 8 the wanted size
    // becomes 1016 x 679, and taking them off again for the resize gives 1000 x 640 if nothing was
    // cut.
    const QSize wanted = QSize(1000, 640).expandedTo(least - margins) + margins;
    const QRect placed = frameBeside(beside, available, least, wanted);
    // For a top-level window resize() takes the size without the frame, but move() takes the
    // position of the frame's corner; hence the margins come off only here.
    resize(placed.size() - margins);
    move(placed.topLeft());
    keepInside();
}

// Moves the window back onto the screen and never resizes it, so it cannot set off resizeEvent
// again. A frame 600 wide at x = 700 on a screen 1280 wide goes to 680. If it is larger than the
// screen, its top left corner stays in view.
void FrmProgress::keepInside()
{
    // Empty until fitBeside has run; a resize before that has no screen area to be held to.
    if (m_available.isEmpty())
        return;
    const QRect frame = geometry().marginsAdded(m_frame);
    const QPoint inside(
        std::max(m_available.left(), std::min(frame.left(), m_available.right() + 1 - frame.width())),
        std::max(m_available.top(), std::min(frame.top(), m_available.bottom() + 1 - frame.height())));
    if (inside != frame.topLeft())
        move(inside);
}

void FrmProgress::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Grown by its figures (a row more in the table), it stays on the screen it was fitted to.
    keepInside();
}

void FrmProgress::keyPressEvent(QKeyEvent *event)
{
    // A plain QWidget does not close on Escape as a QDialog does. With a modifier held the key is
    // passed on like the others.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The end of what CmdExport_Click began: the journal reports here once the file has been written
// or has failed.
void FrmProgress::Journal_Exported(const QString &file, bool ok)
{
    if (ok)
        ui::MsgBox(QStringLiteral("学习记录已导出到：\n") + QDir::toNativeSeparators(file),
                   ui::Icon::Information);
    else
        ui::MsgBox(QStringLiteral("导出失败，无法写入：\n") + QDir::toNativeSeparators(file),
                   ui::Icon::Critical);
}

// The summary that comes with the signal is shown whether or not the clearing worked. The box
// comes last because it waits for the student, who may close the window meanwhile; no member is
// touched after it.
void FrmProgress::Journal_Cleared(bool ok, const Summary &summary)
{
    Journal_SummaryReady(summary);
    if (!ok)
        ui::MsgBox(QStringLiteral("清除记录失败，学习记录没有变化。"), ui::Icon::Critical);
}

// The view shows m_wrong directly, with no sorting model between them, so a row of the view is a
// row of the model. A proxy put in between would need its rows mapped first.
void FrmProgress::LstWrong_Activated(int row)
{
    if (row >= 0 && row < m_wrong->rowCount())
        emit showAgain(m_wrong->answerAt(row).question, m_wrong->answerAt(row).type,
                       m_wrong->answerAt(row).subQuestion);
}

void FrmProgress::CmdExport_Click()
{
    if (!m_journal)
        return;
    // The window may be closed while the file dialog waits, and the dialog, being its child, goes
    // with it. Both are therefore checked through guarded pointers before anything is read.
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
    // Read before the dialog is deleted. Cancelling gives an empty list, and then nothing is
    // exported.
    const QStringList chosen =
        guarded->result() == QDialog::Accepted ? guarded->selectedFiles() : QStringList();
    delete guarded.data();
    if (!chosen.isEmpty() && m_journal)
        m_journal->exportCsv(chosen.first());
}

// The condition is evaluated in order: first the question, then whether the window outlived it,
// and only then the member m_journal, which must not be read once the window is gone. The outcome
// arrives in Journal_Cleared.
void FrmProgress::CmdClear_Click()
{
    const QPointer<FrmProgress> self(this);
    // Enter keeps the journal.
    if (ui::MsgBox(QStringLiteral("确定要清除全部学习记录吗？清除后不能恢复。"), ui::Icon::None,
                   ui::Buttons::YesNo, false, ui::Answer::No)
            != ui::Answer::Yes
        || !self || !m_journal)
        return;
    m_journal->clear();
}

bool FrmProgress::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == LstWrong || watched == LstDue) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The Enter key of the number pad carries KeypadModifier, which is masked out so that it
        // counts as plain Enter. With Ctrl, Shift or Alt the key goes on to the list.
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            auto *list = static_cast<QTreeView *>(watched);
            // A held key would show the same question again and again.
            if (!key->isAutoRepeat() && list->currentIndex().isValid()) {
                if (list == LstWrong)
                    LstWrong_Activated(list->currentIndex().row());
                else
                    LstDue_Activated(list->currentIndex().row());
            }
            // The key is used up even when it repeats or no row is current, so the list does not
            // react to it in a way of its own.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
