#pragma once

#include <QDialog>

class FrmTestMain;
class QPlainTextEdit;
class QPushButton;

// The explanation dialog: the user writes an explanation of the question on screen and sends it.
class FrmComment : public QDialog {
    Q_OBJECT
public:
    // Opened over the practice window, whose explanation box shows what was written.
    explicit FrmComment(FrmTestMain *practice);

    QPlainTextEdit *TextComment;
    QPushButton *Cmdsave;
    QPushButton *Cmdcancel;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Cmdsave_Click();

    FrmTestMain *m_practice;
    bool m_busy = false;
};
