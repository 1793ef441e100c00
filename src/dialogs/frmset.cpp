#include "frmset.h"

#include "practice/FrmTestMain.h"
#include "state/AppState.h"
#include "ui/Controls.h"
#include "ui/Label.h"
#include "ui/Toolkit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

using namespace PublicFunc;

namespace {

// One option of a group: what it stores in its rule field, and its piece of the rule line.
struct Choice {
    const char *caption;
    int value;
    const char *piece;
};

// The bank codes 3, 0, 1 do not follow the order of the options, and the bank pieces differ
// from the option captions.
constexpr Choice Levels[] = {{"初级", 1, "初级"}, {"中级", 2, "中级"}, {"高级", 3, "高级"}};
constexpr Choice Types[] = {{"听力", 1, "听力"}, {"语法", 2, "语法"}, {"阅读", 3, "阅读"}};
constexpr Choice Banks[] = {
    {"全部", 3, " [全部题库]"}, {"练习题库", 0, " [练习题库]"}, {"自由练习资料", 1, " [自由练习库]"}};

// Builds a frame of three options, placed as the layout table gives them.
QGroupBox *makeGroup(QWidget *parent, const char *frameName, const char *caption, int top, const char *name,
                     const Choice (&choices)[3], const int (&widths)[3], const int (&heights)[3],
                     QRadioButton *(&options)[3])
{
    QGroupBox *frame = ui::makeFrame(parent, frameName, QString::fromUtf8(caption), 120, top, 4215, 855);
    const int lefts[] = {240, 1200, 2400};
    for (int i = 0; i < 3; ++i) {
        options[i] = new QRadioButton(QString::fromUtf8(choices[i].caption), frame);
        options[i]->setObjectName(QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i));
        ui::place(options[i], lefts[i], 360, widths[i], heights[i]);
    }
    return frame;
}

void choose(QRadioButton *const (&options)[3], const Choice (&choices)[3], int value)
{
    for (int i = 0; i < 3; ++i)
        options[i]->setChecked(choices[i].value == value);
}

// The chosen option's value goes into the field; gives its piece of the rule line.
QString store(QRadioButton *const (&options)[3], const Choice (&choices)[3], int &field)
{
    for (int i = 0; i < 3; ++i) {
        if (options[i]->isChecked()) {
            field = choices[i].value;
            return QString::fromUtf8(choices[i].piece);
        }
    }
    return QString();
}

} // namespace

frmset::frmset(FrmTestMain *practice)
    : QDialog(practice,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_practice(practice)
{
    setObjectName(QStringLiteral("frmset"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("练习设置"));
    setFont(ui::songTi(9));
    ui::setClientSize(this, 4440, 4395);

    Frame3 = makeGroup(this, "Frame3", "练习级别", 120, "Oplevel", Levels, {735, 735, 855}, {255, 255, 255},
                       Oplevel);
    Frame1 = makeGroup(this, "Frame1", "试题类型", 1080, "OpType", Types, {855, 855, 735}, {255, 255, 255},
                       OpType);
    Frame4 = makeGroup(this, "Frame4", "练习题库", 2040, "OpFreeFlag", Banks, {975, 1335, 1695},
                       {180, 255, 255}, OpFreeFlag);

    Checkkaoyan = new QCheckBox(QStringLiteral("仅限二外考研题库"), this);
    Checkkaoyan->setObjectName(QStringLiteral("Checkkaoyan"));
    ui::place(Checkkaoyan, 120, 3000, 2415, 255);

    Frame2 = ui::makeFrame(this, "Frame2", QString(), 120, 3240, 4215, 615);
    Label1 = ui::makeLabel(Frame2, "Label1", QStringLiteral("注意：设置会影响每次的抽取试题类型及级别"), 240,
                           240, 3600, 180, true);

    CmdTrue = ui::makeButton(this, "CmdTrue", QStringLiteral("确定"), 2040, 3960, 1095, 375);
    CmdCancel = ui::makeButton(this, "CmdCancel", QStringLiteral("取消"), 3240, 3960, 975, 375);
    // Enter keeps the choices wherever the focus is (Esc gives them up): an auto-default
    // "取消" would take Enter as soon as it had held the focus once.
    CmdTrue->setAutoDefault(false);
    CmdCancel->setAutoDefault(false);
    CmdTrue->setDefault(true);

    // "确定" comes first, so that it holds the focus when the dialog opens.
    QWidget *order[] = {CmdTrue, CmdCancel, Oplevel[0], OpType[0], OpFreeFlag[0], Checkkaoyan};
    for (int i = 1; i < int(std::size(order)); ++i)
        setTabOrder(order[i - 1], order[i]);
    CmdTrue->setFocus();

    ui::describe(Frame2, QStringLiteral("注意"));
    connect(CmdTrue, &QPushButton::clicked, this, &frmset::CmdTrue_Click);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::close);
    ui::centerOnScreen(this);
    Form_Load();
}

void frmset::Form_Load()
{
    choose(OpType, Types, AppState.RuleType);
    choose(Oplevel, Levels, AppState.RuleLevel);
    choose(OpFreeFlag, Banks, AppState.RuleFreeFlag);
    Checkkaoyan->setChecked(AppState.RuleKaoyan == 1);
}

void frmset::CmdTrue_Click()
{
    const QString type = store(OpType, Types, AppState.RuleType);
    const QString level = store(Oplevel, Levels, AppState.RuleLevel);
    const QString bank = store(OpFreeFlag, Banks, AppState.RuleFreeFlag);
    AppState.RuleKaoyan = Checkkaoyan->isChecked() ? 1 : 0;
    const QString kaoyan = Checkkaoyan->isChecked() ? QStringLiteral(" [限考研]") : QString();
    m_practice->lblpara->setCaption(QStringLiteral("当前:") + level + QStringLiteral("->") + type + bank
                                    + kaoyan);
    close();
}
