#pragma once

#include "state/DrawRules.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace ui {
class Label;
}

// The drawing rules dialog: level, type, question bank and the postgraduate bank. It shows the
// rules it is given; "确定" gives the chosen ones, "取消" and the close box give nothing.
class frmset : public QDialog {
    Q_OBJECT
public:
    explicit frmset(const PublicFunc::DrawRules &current, QWidget *parent = nullptr);

    // Shows the dialog modally over parent with the current rules, and gives the rules chosen
    // with "确定"; nothing when the dialog was closed without them.
    static std::optional<PublicFunc::DrawRules> Choose(QWidget *parent, const PublicFunc::DrawRules &current);

    QGroupBox *Frame3;
    QRadioButton *Oplevel[3];
    QGroupBox *Frame1;
    QRadioButton *OpType[3];
    QGroupBox *Frame4;
    QRadioButton *OpFreeFlag[3];
    QCheckBox *Checkkaoyan;
    QGroupBox *Frame2;
    ui::Label *Label1;
    QPushButton *CmdTrue;
    QPushButton *CmdCancel;

signals:
    // "确定" was pressed with these rules; the dialog closes right after.
    void RulesChosen(const PublicFunc::DrawRules &rules);

private:
    void Form_Load();
    void CmdTrue_Click();

    // The rules shown when the dialog opened: a group with no option chosen keeps its rule.
    PublicFunc::DrawRules m_current;
};
