#include "frmset.h"

#include "ui/Controls.h"
#include "ui/Label.h"
#include "ui/Modal.h"
#include "ui/Toolkit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

using namespace PublicFunc;

namespace {

// One option of a group and the code it stands for.
struct Choice {
    const char *caption;
    int value;
};

// The bank codes 3, 0, 1 do not follow the order of the options.
constexpr Choice Levels[] = {{"初级", 1}, {"中级", 2}, {"高级", 3}};
constexpr Choice Types[] = {{"听力", 1}, {"语法", 2}, {"阅读", 3}};
constexpr Choice Banks[] = {{"全部", 3}, {"练习题库", 0}, {"自由练习资料", 1}};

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

// The chosen option's code goes into the rule; with none chosen the rule stays.
void store(QRadioButton *const (&options)[3], const Choice (&choices)[3], int &rule)
{
    for (int i = 0; i < 3; ++i) {
        if (options[i]->isChecked())
            rule = choices[i].value;
    }
}

} // namespace

frmset::frmset(const DrawRules &current, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_current(current)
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

std::optional<DrawRules> frmset::Choose(QWidget *parent, const DrawRules &current)
{
    std::optional<DrawRules> chosen;
    auto *dialog = new frmset(current, parent);
    // The dialog deletes itself as it closes; what it gave is kept here.
    connect(dialog, &frmset::RulesChosen, dialog, [&chosen](const DrawRules &rules) { chosen = rules; });
    ui::ShowModal(dialog);
    return chosen;
}

void frmset::Form_Load()
{
    choose(OpType, Types, m_current.type);
    choose(Oplevel, Levels, m_current.level);
    choose(OpFreeFlag, Banks, m_current.bank);
    Checkkaoyan->setChecked(m_current.postgraduate == 1);
}

void frmset::CmdTrue_Click()
{
    DrawRules rules = m_current;
    store(OpType, Types, rules.type);
    store(Oplevel, Levels, rules.level);
    store(OpFreeFlag, Banks, rules.bank);
    rules.postgraduate = Checkkaoyan->isChecked() ? 1 : 0;
    emit RulesChosen(rules);
    close();
}
