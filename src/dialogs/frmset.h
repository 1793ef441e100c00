#pragma once

#include <QDialog>

class FrmTestMain;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace ui {
class Label;
}

// The drawing rules dialog: level, type, question bank and the postgraduate bank. It shows the
// rules of AppState; "确定" stores the chosen ones and rewrites the practice window's rule line.
class frmset : public QDialog {
    Q_OBJECT
public:
    // Opened over the practice window whose rule line it rewrites.
    explicit frmset(FrmTestMain *practice);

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

private:
    void Form_Load();
    void CmdTrue_Click();

    FrmTestMain *m_practice;
};
